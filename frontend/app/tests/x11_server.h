#pragma once
// The private X server of the X11 window tests.

#include <string>

// Empty when the server runs; otherwise why the X11 tests are skipped.
const std::string& xServerProblem();
// The server's display, such as ":3".
const std::string& xServerDisplay();
