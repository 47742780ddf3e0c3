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
    Mml,        // --mml TEXT: a PLAY string
    Rtttl,      // --rtttl TEXT: an RTTTL ringtone
    Beep,       // --beep OPTIONS...: beep's command line
    Midi,       // FILE.mid, --midi FILE: a MIDI file (midi_arguments.h)
};

struct Command {
    Action action = Action::Play;
    bool playCheckTone = false;  // --check-speaker --play
    Notation notation = Notation::NoteCodes;
    std::string option;                  // the notation's option as written ("--mml"), for messages
    std::vector<std::string> arguments;  // the words after it (the note codes: every word)
    MidiRequest midi;                    // Midi: the file, its notes chosen, -o
};

// Reads argv (argc words, argv[0] the program). A failure is a command line that is none, to be
// answered with its line and status 2 before anything plays.
Result<Command> parseCommandLine(int argc, const char* const* argv);

// What --help prints.
const char* usageText();

}  // namespace notica
