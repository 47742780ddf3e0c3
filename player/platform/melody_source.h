#pragma once
// The melody that a command line names, read and checked whole before anything sounds or any file is
// written: note codes, a notation's words or standard input, or a file by the end of its name.

#include "beep_notation.h"
#include "command_line.h"
#include "melody.h"
#include "result.h"
#include "text_input.h"

#include <optional>

namespace notica {

// A melody as read, and where its keys come from: standard input's terminal, or the controlling
// terminal when standard input held the text.
struct ReadMelody {
    Melody melody;
    std::optional<ControllingTerminal> terminal;
    bool overflowed = false;  // the note codes hold a frequency that does not fit
    BeepOptions beep;         // beep's other options, for --beep
};

// Reads the melody `command` names. The failure's line names the notation's option or the file; a
// BASIC program's warnings go to stderr as they are found.
Result<ReadMelody> readMelody(const Command& command);

}  // namespace notica
