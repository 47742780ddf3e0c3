// The command line as the player reads it: which action, which notation, and the words left for it.

#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using notica::Action;
using notica::Notation;

TEST(CommandLine, ReadsTheActionTheNotationAndItsWords)
{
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
        // Only the forms above are actions: anything more is a melody's text.
        {{"--help", "31"}, Action::Play, false, Notation::NoteCodes, "", {"--help", "31"}},
        {{"--check-speaker", "31"}, Action::Play, false, Notation::NoteCodes, "", {"--check-speaker", "31"}},
        {{"--mml", "T120", "CDE"}, Action::Play, false, Notation::Mml, "--mml", {"T120", "CDE"}},
        {{"--mml", "-"}, Action::Play, false, Notation::Mml, "--mml", {"-"}},
        {{"--rtttl", "x:d=4:c"}, Action::Play, false, Notation::Rtttl, "--rtttl", {"x:d=4:c"}},
        {{"--beep", "-f", "440", "-n"}, Action::Play, false, Notation::Beep, "--beep", {"-f", "440", "-n"}},
        {{"--beep"}, Action::Play, false, Notation::Beep, "--beep", {}},
        {{"31", "--mml"}, Action::Play, false, Notation::NoteCodes, "", {"31", "--mml"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"notica"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const std::string shown = testing::PrintToString(c.arguments) + " from " + std::to_string(c.argv.size()) + " words";
        const notica::Result<notica::Command> command = notica::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(command) << shown << ": " << command.error();
        EXPECT_EQ(command->action, c.action) << shown;
        EXPECT_EQ(command->playCheckTone, c.playCheckTone) << shown;
        EXPECT_EQ(command->notation, c.notation) << shown;
        EXPECT_EQ(command->option, c.option) << shown;
        EXPECT_EQ(command->arguments, c.arguments) << shown;
    }
}

TEST(CommandLine, ReadsAMidiFileWithItsChoicesBeforeOrAfterIt)
{
    struct Case {
        std::vector<const char*> argv;
        std::string path;
        int channel, track;
        bool chords;
        std::optional<std::string> output;
    };
    const std::vector<Case> cases = {
        {{"song.mid"}, "song.mid", 0, 0, false, std::nullopt},
        {{"Song.MIDI", "--chords"}, "Song.MIDI", 0, 0, true, std::nullopt},
        {{"--channel", "16", "song.mid", "--track", "3"}, "song.mid", 16, 3, false, std::nullopt},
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
        EXPECT_EQ(command->midi.choice.channel, c.channel) << c.path;
        EXPECT_EQ(command->midi.choice.track, c.track) << c.path;
        EXPECT_EQ(command->midi.choice.chords, c.chords) << c.path;
        EXPECT_EQ(command->midi.output, c.output) << c.path;
    }
}

}  // namespace
