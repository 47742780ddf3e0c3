// The command line as the player reads it: which action, which notation, and the words left for it.

#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using notica::Action;
using notica::Notation;

// Each row of the table goes through parseCommandLine on its own, and the fields of the resulting
// command are compared with the row one by one. The output name is left out of the table and
// checked once at the end.
TEST(CommandLine, ReadsTheActionTheNotationAndItsWords)
{
    // `option` is expected to hold whatever chose the notation: the option as typed, such as
    // --mml, or the file's name when its ending decided. It is empty when the words are note codes
    // or the action is not Play.
    struct Case {
        std::vector<const char*> argv;  // after the program's name
        Action action;
        bool playCheckTone;
        Notation notation;
        std::string option;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {{"314151"}, Action::Play, false, Notation::NoteCodes, "", {"314151"}},
        {{"31", "41"}, Action::Play, false, Notation::NoteCodes, "", {"31", "41"}},
        {{}, Action::Play, false, Notation::NoteCodes, "", {}},
        {{"--help"}, Action::Help, false, Notation::NoteCodes, "", {}},
        {{"--version"}, Action::Version, false, Notation::NoteCodes, "", {}},
        {{"--check-speaker"}, Action::CheckSpeaker, false, Notation::NoteCodes, "", {}},
        {{"--check-speaker", "--play"}, Action::CheckSpeaker, true, Notation::NoteCodes, "", {}},
        {{"-h"}, Action::Help, false, Notation::NoteCodes, "", {}},
        {{"--mml", "T120", "CDE"}, Action::Play, false, Notation::Mml, "--mml", {"T120", "CDE"}},
        {{"--mml", "-"}, Action::Play, false, Notation::Mml, "--mml", {"-"}},
        {{"--rtttl", "x:d=4:c"}, Action::Play, false, Notation::Rtttl, "--rtttl", {"x:d=4:c"}},
        {{"--beep", "-f", "440", "-n"}, Action::Play, false, Notation::Beep, "--beep", {"-f", "440", "-n"}},
        {{"--beep"}, Action::Play, false, Notation::Beep, "--beep", {}},
        // Files by the end of their name; a note code string never holds a dot.
        {{"tunes.rtttl"}, Action::Play, false, Notation::Rtttl, "tunes.rtttl", {}},
        {{"A.RTX"}, Action::Play, false, Notation::Rtttl, "A.RTX", {}},
        {{"dir/x.mml"}, Action::Play, false, Notation::Mml, "dir/x.mml", {}},
        {{"gorilla.bas"}, Action::Play, false, Notation::Basic, "gorilla.bas", {}},
        {{"x.txt"}, Action::Play, false, Notation::NoteCodes, "", {"x.txt"}},
        // -o FILE anywhere before --beep; after it, beep's own.
        {{"-o", "x.wav", "31"}, Action::Play, false, Notation::NoteCodes, "", {"31"}},
        {{"--mml", "C", "--output", "x.wav"}, Action::Play, false, Notation::Mml, "--mml", {"C"}},
        {{"--beep", "-o", "x"}, Action::Play, false, Notation::Beep, "--beep", {"-o", "x"}},
    };
    for (const Case& c : cases) {
        // The program's name comes first, as in main, because the parser looks at it too. No null
        // pointer ends the array, so the parser has to go by the count alone.
        std::vector<const char*> argv = {"notica"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // The count leaves out the program's name: the --mml T120 CDE row is shown as 3 words,
        // while the parser is given 4.
        const std::string shown = testing::PrintToString(c.arguments) + " from " + std::to_string(c.argv.size()) + " words";
        const notica::Result<notica::Command> command = notica::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        // A failed parse ends the test here, since the checks below read through the result.
        ASSERT_TRUE(command) << shown << ": " << command.error();
        EXPECT_EQ(command->action, c.action) << shown;
        EXPECT_EQ(command->playCheckTone, c.playCheckTone) << shown;
        EXPECT_EQ(command->notation, c.notation) << shown;
        EXPECT_EQ(command->option, c.option) << shown;
        EXPECT_EQ(command->arguments, c.arguments) << shown;
        // For tunes.rtttl both option and file are the name; for --mml, or with no option at all,
        // file stays empty.
        EXPECT_EQ(command->file, c.option.starts_with("--") ? "" : c.option) << shown;  // a file's option is its name
    }
    // Here -o follows the note codes, whereas the table has it in front of them. The 4 counts the
    // program's name as well.
    const char* withOutput[] = {"notica", "31", "-o", "out.flac"};
    EXPECT_EQ(notica::parseCommandLine(4, withOutput)->output, "out.flac");
}

// Under this name no --beep is needed, and every word after the name belongs to beep.
TEST(CommandLine, StartedAsBeepTakesBeepsCommandLine)
{
    // The directory part must not matter, only the last part of the path.
    for (const char* program : {"beep", "/usr/local/bin/beep", "./beep"}) {
        // For notica, -h would ask for help and a last -o would lack its file name; here both must
        // come through untouched as arguments.
        const char* argv[] = {program, "-f", "440", "-h", "-o"};
        const notica::Result<notica::Command> command = notica::parseCommandLine(5, argv);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->notation, Notation::Beep) << program;
        // Without the dashes, unlike the "--beep" that the option itself leaves.
        EXPECT_EQ(command->option, "beep");
        EXPECT_EQ(command->arguments, (std::vector<std::string>{"-f", "440", "-h", "-o"}));
        EXPECT_EQ(command->output, "");
    }
    // A name that merely begins with beep does not count, so -f is refused as it would be for
    // notica.
    const char* notBeep[] = {"beeper", "-f"};
    EXPECT_FALSE(notica::parseCommandLine(2, notBeep));
}

TEST(CommandLine, WhatIsNoCommandLineIsRefusedWithItsLine)
{
    struct Case {
        std::vector<const char*> argv;
        std::string error;
    };
    // Options are matched by case, and a notation option is known only ahead of the words: after
    // 31, --mml is refused. The message quotes the offending word, and for a missing file name the
    // spelling used, -o or --output.
    const std::vector<Case> cases = {
        {{"--rttl", "x::c"}, "unknown option '--rttl' (see notica --help)"},
        {{"-x"}, "unknown option '-x' (see notica --help)"},
        {{"31", "--mml"}, "unknown option '--mml' (see notica --help)"},
        {{"--HELP"}, "unknown option '--HELP' (see notica --help)"},
        {{"--help", "31"}, "'--help' takes nothing after it (see notica --help)"},
        {{"--check-speaker", "31"}, "unknown option '31' (see notica --help)"},
        {{"--rtttl", "x::c", "--verbose"}, "unknown option '--verbose' (see notica --help)"},
        {{"-o"}, "-o needs a file name (see notica --help)"},
        {{"31", "--output", ""}, "--output needs a file name (see notica --help)"},
        {{"a.rtttl", "b.bas"}, "one file at a time, not 'b.bas' as well (see notica --help)"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"notica"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const notica::Result<notica::Command> command = notica::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(command) << c.error;
        // The whole text is compared, so a change of wording in the parser needs the same change
        // in the table.
        EXPECT_EQ(command.error(), c.error);
    }
}

TEST(CommandLine, ReadsAMidiFileWithItsChoicesBeforeOrAfterIt)
{
    // A channel or track of 0 stands for one that was not given, as an empty output does.
    struct Case {
        std::vector<const char*> argv;
        std::string path;
        int channel, track;
        bool chords;
        std::string output;
    };
    // A .mid or .midi ending is enough in either case; --midi is for names without one, such as
    // tune, and for "-". In the last row x.mid.wav belongs to --output and must not be taken for
    // the song.
    const std::vector<Case> cases = {
        {{"song.mid"}, "song.mid", 0, 0, false, ""},
        {{"Song.MIDI", "--chords"}, "Song.MIDI", 0, 0, true, ""},
        {{"--channel", "16", "song.mid", "--track", "3"}, "song.mid", 16, 3, false, ""},
        {{"--midi", "-", "-o", "out.wav"}, "-", 0, 0, false, "out.wav"},
        {{"--output", "x.mid.wav", "--midi", "tune"}, "tune", 0, 0, false, "x.mid.wav"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"notica"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const notica::Result<notica::Command> command = notica::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(command) << c.path << ": " << command.error();
        EXPECT_EQ(command->notation, Notation::Midi) << c.path;
        EXPECT_EQ(command->midi.path, c.path);
        // The number is kept as typed: --channel 16 gives 16, not 15.
        EXPECT_EQ(command->midi.choice.channel, c.channel) << c.path;
        EXPECT_EQ(command->midi.choice.track, c.track) << c.path;
        EXPECT_EQ(command->midi.choice.chords, c.chords) << c.path;
        EXPECT_EQ(command->output, c.output) << c.path;
    }
}

}  // namespace
