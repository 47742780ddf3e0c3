#pragma once
// Command lines of the beep program (1.4): -f, -l, -r, -d, -D and -n, read into a melody on the timer's
// timeline, so that a beep line plays here as it would there.

#include "notation_melody.h"

#include <string>
#include <vector>

namespace notica {

// Reads beep's options, one to an element (a value may also follow its option at once: "-f440").
// Returns true with `melody` filled, or false with one line in `error` naming the argument, counted
// from 1 ("argument 3: unknown option '-s'"); `melody` is then empty.
bool parseBeep(const std::vector<std::string>& arguments, Melody& melody, std::string& error);

}  // namespace notica
