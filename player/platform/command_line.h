#pragma once
// The player's command line: what it asks for, read before anything is set up.

#include "midi_arguments.h"
#include "result.h"

#include <string>
#include <vector>

namespace notica {

enum class Action {
    Play,          // a melody
    Help,          // --help
    Version,       // --version
    CheckSpeaker,  // --check-speaker [--play]
};

enum class Notation {
    NoteCodes,  // notica CODES: the note code string
    Mml,        // --mml TEXT: a PLAY string; NAME.mml
    Rtttl,      // --rtttl TEXT: RTTTL ringtones, one a line; NAME.rtttl, NAME.rtx
    Beep,       // --beep OPTIONS...: beep's command line; every argument when started as beep
    Basic,      // NAME.bas: a BASIC program's PLAY statements
    Midi,       // FILE.mid, --midi FILE: a MIDI file (midi_arguments.h)
};

struct Command {
    Action action = Action::Play;
    bool playCheckTone = false;  // --check-speaker --play
    Notation notation = Notation::NoteCodes;
    std::string option;                  // the notation's option as written ("--mml"), the file, "beep"
    std::vector<std::string> arguments;  // the words after it (the note codes: every word)
    std::string file;                    // a file named on the command line, read as `notation`
    std::string output;                  // -o FILE, --output FILE (before --beep); empty: NOTICA_OUTPUT
    MidiRequest midi;                    // Midi: the file ("-": standard input) and its notes chosen
};

// The notation of a file by the end of its name, either case: .rtttl and .rtx ringtones, .mml a PLAY
// string, .bas a BASIC program; NoteCodes for any other name.
Notation notationOfFile(const std::string& path);

// Reads argv (argc words, argv[0] the program; started as `beep`, every word is beep's). A failure
// is a command line that is none (an unknown option such as `--rttl`, -o without a file), to be
// answered with its line ("unknown option '--rttl' (see notica --help)") and status 2 before
// anything plays.
Result<Command> parseCommandLine(int argc, const char* const* argv);

// What --help prints.
const char* usageText();
// What beep -h prints.
const char* beepUsageText();

}  // namespace notica
