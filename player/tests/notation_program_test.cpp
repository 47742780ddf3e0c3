// The melody notations through the whole program: notica --mml, --rtttl and --beep writing the file
// that NOTICA_OUTPUT names, the text taken from its words or from standard input, and the texts it
// refuses before any sound or file.

#include "beep_notation.h"
#include "child_process.h"
#include "program_output.h"
#include "mml_notation.h"
#include "notation_melody.h"
#include "render_melody.h"
#include "rtttl_notation.h"
#include "square_wave.h"
#include "temp_folder.h"
#include "test_support.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;

using Arguments = std::vector<std::string>;

std::string fileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// What the program's arguments after the option should give: the melody parsed here, in this process,
// and rendered as the audio file renders it, as 16-bit frames.
std::vector<std::int16_t> renderedHere(const Arguments& args)
{
    const std::string& option = args.at(0);
    const Arguments rest(args.begin() + 1, args.end());
    std::string text;
    for (std::size_t i = 0; i < rest.size(); ++i)
        text += (i > 0 ? " " : "") + rest[i];
    notica::Melody melody;
    std::string error;
    const bool read = option == "--mml"     ? notica::parseMml(text, melody, error)
                      : option == "--rtttl" ? notica::parseRtttl(text, melody, error)
                                            : notica::parseBeep(rest, melody, error);
    EXPECT_TRUE(read) << error;
    const notica::Timeline timeline(melody);
    const notica::SquareWave wave(timeline);
    VectorSink sink;
    EXPECT_EQ(notica::renderMelody(wave, sink), notica::RenderEnd::Finished);
    EXPECT_EQ(sink.frames.size(), static_cast<std::size_t>(timeline.total(48000)));
    return pcm16Of(sink.frames);
}

class NotationProgram : public ::testing::Test {
protected:
    // Runs notica with NOTICA_OUTPUT set to `output` and, when `input` is given, standard input read
    // from that file.
    ChildResult run(const Arguments& args, const fs::path& output, const fs::path& input = {})
    {
        return runWritingFile(noticaPath, args, output, input);
    }

    fs::path writeInput(const std::string& name, const std::string& text) const
    {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }

    std::size_t entryCount() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    TempFolder temp{"notica-notation-test"};
    const fs::path folder{temp.path()};
};

TEST_F(NotationProgram, EachNotationWritesTheFramesItRendersInProcess)
{
    const std::vector<Arguments> melodies = {
        {"--mml", "T160 L8 O3 CDEF G4 MS C P8 ML E> C<"},
        {"--rtttl", "Scale:d=8,o=5,b=140:c,d,e,f,g,p,4c6."},
        {"--beep", "-f", "523.25", "-l", "120", "-n", "-f", "659.25", "-l", "90", "-r", "2", "-D", "40"},
    };
    for (const Arguments& args : melodies) {
        SCOPED_TRACE(args[0]);
        const fs::path output = folder / "melody.wav";
        const ChildResult result = run(args, output);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        const std::vector<std::int16_t> expected = renderedHere(args);
        ASSERT_FALSE(expected.empty());
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 6000);  // not a melody of silence
        EXPECT_TRUE(sameFrames(pcmOfFile(output), expected));
        fs::remove(output);
    }
}

TEST_F(NotationProgram, TheTextComesAlikeFromOneWordManyWordsOrStandardInput)
{
    struct Case {
        Arguments whole;  // the option and the text in one word
        Arguments words;  // the same text in words, joined by single blanks
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"--mml", "O3 L8 C E G>C"}, {"--mml", "O3", "L8", "C", "E", "G>C"}, "O3 L8\nC E G>C\n"},
        {{"--rtttl", "x:d=8,b=120:c,e,g,2c7"}, {"--rtttl", "x:d=8,b=120:c,", "e,g,", "2c7"}, "x:d=8,b=120:c,e,g,2c7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whole[0]);
        ASSERT_EQ(run(c.whole, folder / "whole.wav").status, 0);
        const ChildResult words = run(c.words, folder / "words.wav");
        ASSERT_EQ(words.status, 0) << words.err;
        const ChildResult piped = run({c.whole[0], "-"}, folder / "input.wav", writeInput("input.txt", c.input));
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        const std::string whole = fileBytes(folder / "whole.wav");
        EXPECT_GT(whole.size(), 48000u);
        EXPECT_EQ(fileBytes(folder / "words.wav"), whole);
        EXPECT_EQ(fileBytes(folder / "input.wav"), whole);
    }
}

TEST_F(NotationProgram, StandardInputIsReadUpToOneMebibyte)
{
    // One mebibyte holding a single note after blanks plays; one byte more is refused before it is read.
    const std::size_t mebibyte = 1 << 20;
    for (const std::string option : {"--mml", "--rtttl"}) {
        SCOPED_TRACE(option);
        const std::string note = option == "--mml" ? "O3 C" : "x::c";
        const std::string blanks(mebibyte - note.size(), ' ');
        const std::string full = option == "--mml" ? blanks + note : note + blanks;

        const ChildResult taken = run({option, "-"}, folder / "full.wav", writeInput("full.txt", full));
        ASSERT_EQ(taken.status, 0) << taken.err;
        EXPECT_TRUE(sameFrames(pcmOfFile(folder / "full.wav"), renderedHere({option, note})));

        const ChildResult refused = run({option, "-"}, folder / "over.wav", writeInput("over.txt", full + " "));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "notica: " + option + ": standard input holds more than 1 MiB\n");
        EXPECT_FALSE(fs::exists(folder / "over.wav"));
        for (const char* name : {"full.wav", "full.txt", "over.txt"})
            fs::remove(folder / name);
    }
}

TEST_F(NotationProgram, ATextThatCannotBeReadFailsWithOneLineAndWritesNoFile)
{
    struct Case {
        Arguments args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--mml", "CDX"}, "notica: --mml: column 3: unknown command 'X'"},
        {{"--mml", "O3 C T300"}, "notica: --mml: column 7: tempo 300 out of range 32-255"},
        {{"--mml", "L1", "6", "C"}, "notica: --mml: column 4: number 6 without a command"},  // "L1 6", not "L16"
        {{"--rtttl", "x:d=3:c"}, "notica: --rtttl: column 5: duration 3 is not 1, 2, 4, 8, 16 or 32"},
        {{"--rtttl", "x::c,3e"}, "notica: --rtttl: column 6: duration 3 is not 1, 2, 4, 8, 16 or 32"},
        {{"--beep", "-f", "440", "-x"}, "notica: --beep: argument 3: unknown option '-x'"},
        {{"--beep", "-l", "100", "-f", "18.2"},
         "notica: --beep: argument 4: frequency 18.2 Hz is below 18.21 Hz, whose timer divisor does not fit 16 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ChildResult result = run(c.args, folder / "melody.wav");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.line + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entryCount(), 0u) << "neither the file nor a temporary one";
    }
}

TEST_F(NotationProgram, AnEmptyMelodyWritesAValidEmptyFile)
{
    for (const Arguments& args : {Arguments{"--mml", ""}, Arguments{"--rtttl", "empty::"}, Arguments{"--beep", "-r", "0"}}) {
        SCOPED_TRACE(args[0]);
        const fs::path output = folder / "empty.wav";
        const ChildResult result = run(args, output);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const AudioFile audio = readAudioFile(output.string());
        EXPECT_EQ(audio.majorFormat, SF_FORMAT_WAV);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.frames.size(), 0u);
        fs::remove(output);
    }
}

}  // namespace
