#pragma once
// BASIC programs (GW-BASIC, QBasic, saved as text), played as if they ran straight through once: their
// PLAY statements in the order in which they stand in the file, on one melody, each string's tempo,
// octave, length and articulation carried over to the next, as BASIC carries them.
//
// What this reading takes:
// - A PLAY's argument: a string literal, a string variable assigned earlier in the file (`A$ = "..."`,
//   `LET A$ = A$ + "..."`), or a `+` of those. A PLAY whose argument is anything else (a function, an
//   input, a variable never assigned such a string) is passed over with a warning naming its line.
// - Line numbers, `'` and REM comments, `:` between statements, keywords and names in either case. A
//   literal may end at the end of its line, as BASIC lets it. `IF ... THEN a ELSE b` reads both a and
//   b, as a run through once meets them in the file. Every other statement is passed over.
// - A program line is named by its line number, or (without one) by its line in the file.
// - At most 1 MiB of program, 1 MiB a string, 1 MiB of PLAY strings played in all, and 16 MiB of
//   strings worked out in all (so that a program of copies cannot take hours or all memory).
// - A tokenised (binary) GW-BASIC file, whose first byte is 0xFF (0xFE when protected), is refused.

#include "notation_melody.h"

#include <string>
#include <string_view>
#include <vector>

namespace notica {

// Reads a whole program. Returns true with `melody` filled and one line in `warnings` for each PLAY
// passed over, or false with one line in `error` ("line 120, PLAY string column 6: unknown command
// 'X'", "no PLAY statement with a string to play"); `melody` is then empty, and `warnings` holds the
// PLAY statements passed over before it.
bool parseBasicProgram(std::string_view text, Melody& melody, std::string& error, std::vector<std::string>& warnings);

}  // namespace notica
