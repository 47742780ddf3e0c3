#pragma once
// notica's command line read into what it asks for, before anything is opened or played. No I/O.

#include <string>
#include <string_view>
#include <vector>

namespace notica {

// The kinds of melody text, by option or by the end of a file's name.
enum class MelodyKind { NoteCodes, Mml, Rtttl, Beep, Basic };

struct CommandLine {
    enum class Action { Play, Help, Version, CheckSpeaker };
    Action action = Action::Play;
    bool playCheckTone = false;      // --check-speaker --play
    MelodyKind kind = MelodyKind::NoteCodes;
    std::vector<std::string> words;  // note codes, the words of a text ("-": standard input), beep's arguments
    std::string file;                // a file named on the command line, read as `kind`
    bool startedAsBeep = false;      // started under the name beep: all arguments are beep's
    std::string output;              // -o FILE / --output FILE, anywhere before --beep; empty: NOTICA_OUTPUT decides
};

// The file types notica reads by name: .rtttl and .rtx ringtones, .mml PLAY strings, .bas programs
// (either case); false for any other name.
bool melodyKindOfFile(std::string_view path, MelodyKind& kind);

// Reads the arguments after the program's name; started as `beep` (the last part of `programName`),
// all of them are beep's. False with one line in `error` for a command line that is none (an unknown
// option, a missing value): "unknown option '--rttl' (see notica --help)".
bool parseCommandLine(std::string_view programName, const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& error);

}  // namespace notica
