#pragma once
// PLAY strings in GW-BASIC's dialect (the music macro language): notes A-G with sharps, flats, their
// own lengths and dots, N notes, P rests, L lengths, O octaves, > and <, T tempo and the MN, ML, MS
// articulations, read into a melody on the timer's timeline.
//
// Where the dialect leaves room, this reading:
// - Case does not matter. Blanks (space, tab, CR, LF) and ';' are skipped anywhere except inside a
//   number: "C 8 ." is "C8.", and "L1 6" is L1 and then a number without a command (an error).
// - A note's own length counts for that note only; dots follow it (or the note), each one multiplying
//   the length by 3/2, as GW-BASIC does ("C4.." lasts 9/16). At most 16 dots (656 times the length).
//   Dots stand only after a note, N or P: "L4." is an error.
// - N0 is a rest of the current length, dotted like any rest and never shortened.
// - > at octave 6 and < at octave 0 change nothing. A sharp or flat that leaves O0 C to O6 B is an error.
// - X (a substring) is an unknown command like any other letter outside the dialect.

#include "notation_melody.h"

#include <string>
#include <string_view>

namespace notica {

// What one PLAY string leaves to the next one in a program: its octave, length, tempo and articulation.
struct PlaySettings {
    enum class Articulation { Normal, Legato, Staccato };
    int octave = 4;
    int length = 4;
    int tempo = 120;
    Articulation articulation = Articulation::Normal;
};

// Reads one PLAY string onto `builder` (not finished), from `settings` on, which it leaves as the
// string ends. False with one line in `error` naming the column; `builder` then holds the notes
// before the fault.
bool readPlayString(std::string_view text, PlaySettings& settings, MelodyBuilder& builder, std::string& error);

// Reads a whole PLAY string. Returns true with `melody` filled, or false with one line in `error`
// naming the place ("column 6: unknown command 'X'"); `melody` is then empty.
bool parseMml(std::string_view text, Melody& melody, std::string& error);

}  // namespace notica
