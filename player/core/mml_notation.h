#pragma once
// PLAY strings in GW-BASIC's dialect (the music macro language): notes A-G with sharps, flats, their
// own lengths and dots, N notes, P rests, L lengths, O octaves, > and <, T tempo and the MN, ML, MS
// articulations, read into a melody on the timer's timeline.

#include "notation_melody.h"

#include <string>
#include <string_view>

namespace notica {

// Reads a whole PLAY string. Returns true with `melody` filled, or false with one line in `error`
// naming the place ("column 6: unknown command 'X'"); `melody` is then empty.
bool parseMml(std::string_view text, Melody& melody, std::string& error);

}  // namespace notica
