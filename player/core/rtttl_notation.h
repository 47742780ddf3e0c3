#pragma once
// RTTTL ringtones (name:settings:notes, as Nokia phones and many ringtone collections write them),
// read into a melody on the timer's timeline. Each note sounds for 9/10 of its length and is silent
// for the last tenth, so that repeated notes are heard apart; every boundary lies on the period
// nearest its exact time.
//
// A text may hold several ringtones, one a line: they play in order, one second (583 periods) of
// silence between two, each a part of the melody named after the ringtone. Blank lines (and the CR of
// CR LF) are passed over, so a ringtone no longer stands across lines. An error then names its line
// as well ("line 3, column 14: ...").
//
// Where the format leaves room, this reading:
// - The last two colons end the name and the settings, so a name may hold colons and blanks.
// - Settings and notes ignore case ("D=8", "A#5"); blanks (space, tab, CR, LF) may stand around each
//   setting, its '=' and each note, but not inside a note ("8 a" is an error: likely a lost comma).
// - One comma may end the settings or the notes; an empty item elsewhere is an error. No notes at all
//   is an empty melody. Keys other than d, o and b are passed over, whatever their value.
// - d and a note's duration: 1, 2, 4, 8, 16, 32 or 64; o and a note's octave: 1-8 (c1 is 32.70 Hz);
//   b: 1-900 (the format's fastest, whose 64th note still lasts 2.4 periods).
// - One dot, before or after the octave. Any note may take a sharp, '#' or '_' (e# is f, b#4 is c5);
//   a rest takes none, and an octave (1-8) after a rest changes nothing. h is b.
// - Columns count characters (UTF-8), so a name with an "é" moves them by one.

#include "notation_melody.h"

#include <string>
#include <string_view>

namespace notica {

// Reads a whole text of one or more ringtones. Returns true with `melody` filled, or false with one
// line in `error` naming the place ("column 14: duration 3 is not 1, 2, 4, 8, 16, 32 or 64"); `melody` is then empty.
bool parseRtttl(std::string_view text, Melody& melody, std::string& error);

}  // namespace notica
