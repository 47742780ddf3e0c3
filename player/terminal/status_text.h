#pragma once
// The text of the player's status line: the melody's notes in the letter notation, a progress bar,
// the time heard and the whole time, and "Esc: stop", fitted to a terminal's width. No terminal I/O.

#include "decoder.h"
#include "melody.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

// The notation for one pair of the command text: "c", "+c", "#c", "#+c" for second digits 1 to 4,
// upper case for 5 to 8, "p" for the rest code "80". Any other pair (or a lone last character) comes
// back as its characters in brackets, "[87]", with bytes outside printable ASCII written as '?'.
std::string noteName(std::string_view pair);

// One name per pair of the command text, in order; the n-th belongs to tone n.
NoteNames noteNames(std::string_view commandText);

// A time as m:ss.s, rounded to the nearest tenth (a half up: 0.85 s is 0:00.9); below 0 as 0:00.0.
std::string formatTime(std::int64_t nanoseconds);

// What one drawing of the line shows.
struct StatusView {
    int currentNote = 0;      // the note the line is centred on, from 1; 0 for the first
    bool sounding = false;    // the current note is shown in inverse video
    std::int64_t elapsedNanoseconds = 0;
    std::int64_t totalNanoseconds = 0;
    bool ended = false;       // the line as it stays after the end: no "Esc: stop", which no longer works
    std::string part;         // the part of the melody the note belongs to ("2/161 Mario"); "" for none
};

inline constexpr int statusBarCells = 20;  // the bar's inside at full width

// The line for a terminal `columns` wide, at most columns - 1 visible characters (the last column is
// left free so that the terminal never wraps). As the width shrinks, the notes give way first (a part
// around the current note, marked "..", then none), then the bar (narrower, then none), then
// "Esc: stop" (shown only while playing); a part's name stands first and goes with the bar; the time
// stays longest and is cut only when nothing else
// is left. The sounding note is
// wrapped in SGR 7 and SGR 27, which take no columns. columns < 1 counts as 80.
std::string statusText(const NoteNames& notes, const StatusView& view, int columns);

// The columns that a status text takes on the terminal (its SGR sequences take none).
int visibleWidth(std::string_view text);

}  // namespace notica
