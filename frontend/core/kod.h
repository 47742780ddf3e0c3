#pragma once
// The note notation encoder.

#include <string>
#include <string_view>

// The note code string of a note text: two digits per note or rest, in order. Characters outside the
// notation are passed over; never fails. Holds every note of the text, however many.
std::string EncodeNotes(std::string_view noteText);
