#pragma once
// RTTTL ringtones (name:settings:notes, as Nokia phones and many ringtone collections write them),
// read into a melody on the timer's timeline.
//
// Where the format leaves room, this reading:
// - The last two colons end the name and the settings, so a name may hold colons and blanks.
// - Settings and notes ignore case ("D=8", "A#5"); blanks (space, tab, CR, LF) may stand around each
//   setting, its '=' and each note, but not inside a note ("8 a" is an error: likely a lost comma).
// - One comma may end the settings or the notes; an empty item elsewhere is an error. No notes at all
//   is an empty melody. Keys other than d, o and b are passed over, whatever their value.
// - d and a note's duration: 1, 2, 4, 8, 16 or 32; o and a note's octave: 3-8; b: 1-900 (the format's
//   fastest, whose 32nd note still lasts 4.9 periods).
// - One dot, before or after the octave. Any note may take a sharp (e# is f, b#4 is c5); a rest takes
//   none, and an octave (3-8) after a rest changes nothing. h is b.

#include "notation_melody.h"

#include <string>
#include <string_view>

namespace notica {

// Reads a whole ringtone. Returns true with `melody` filled, or false with one line in `error` naming
// the place ("column 14: duration 3 is not 1, 2, 4, 8, 16 or 32"); `melody` is then empty.
bool parseRtttl(std::string_view text, Melody& melody, std::string& error);

}  // namespace notica
