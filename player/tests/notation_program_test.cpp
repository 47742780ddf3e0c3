// The melody notations through the whole program: notica --mml, --rtttl and --beep writing the file
// that NOTICA_OUTPUT names, the text taken from its words or from standard input, and the texts it
// refuses before any sound or file.

#include "basic_program.h"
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

// Runs the built program as a child process and checks the file it writes against the samples this
// process gets by parsing and rendering the same text. The expected side comes from renderedHere;
// the actual side comes from the fixture's run and runPlain, or from runChild directly where a
// test needs its own working directory, program name or standard input. Refused input is checked
// by exit status and the exact error text: 1 where a melody or file cannot be used, 2 where
// notica's own command line is wrong. The tests work in a temporary folder, so a stray file left
// after a refusal can be counted there.
const std::string noticaPath = NOTICA_PATH;
const fs::path corpus = NOTICA_CORPUS_DIR;  // a small corpus of our own: ringtones, a program, a beep script

using Arguments = std::vector<std::string>;

// A file that cannot be opened gives an empty string, not an error. Callers that compare two files
// must therefore also check the size, or two missing files would count as equal.
std::string fileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// What the program's arguments after the option should give (--bas: a BASIC program's text): the
// melody parsed here, in this process,
// and rendered as the audio file renders it, as 16-bit frames.
std::vector<std::int16_t> renderedHere(const Arguments& args)
{
    // The option must be there: at() throws on an empty list, while the iterator arithmetic on the
    // next line would have no defined result.
    const std::string& option = args.at(0);
    const Arguments rest(args.begin() + 1, args.end());
    std::string text;
    // Words are joined with one blank between them, so {"L1", "6", "C"} becomes "L1 6 C" and the 1
    // and the 6 stay separate numbers.
    for (std::size_t i = 0; i < rest.size(); ++i)
        text += (i > 0 ? " " : "") + rest[i];
    notica::Melody melody;
    std::string error;
    std::vector<std::string> warnings;
    // An option that is none of the three named here falls through to the beep parser. That one
    // takes the words unjoined, since its errors count arguments and not columns.
    const bool read = option == "--mml"     ? notica::parseMml(text, melody, error)
                      : option == "--rtttl" ? notica::parseRtttl(text, melody, error)
                      : option == "--bas"   ? notica::parseBasicProgram(text, melody, error, warnings)
                                            : notica::parseBeep(rest, melody, error);
    // A fatal ASSERT cannot be used in a function that returns a value, so after a failed parse
    // the rendering goes on with whatever the melody holds. The failure is still recorded against
    // the calling test.
    EXPECT_TRUE(read) << error;
    const notica::Timeline timeline(melody);
    const notica::SquareWave wave(timeline);
    VectorSink sink;
    EXPECT_EQ(notica::renderMelody(wave, sink), notica::RenderEnd::Finished);
    // The render must end on exactly the frame where the timeline ends at 48000 frames a second,
    // the rate of the files.
    EXPECT_EQ(sink.frames.size(), static_cast<std::size_t>(timeline.total(48000)));
    return pcm16Of(sink.frames);
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files. Within
// one test the folder is shared by the loop's rounds, which is why many loops remove what they
// wrote.
class NotationProgram : public ::testing::Test {
protected:
    // Runs notica with NOTICA_OUTPUT set to `output` and, when `input` is given, standard input read
    // from that file.
    ChildResult run(const Arguments& args, const fs::path& output, const fs::path& input = {})
    {
        return runWritingFile(noticaPath, args, output, input);
    }

    // Runs notica with `args` alone deciding the output: NOTICA_OUTPUT unset.
    ChildResult runPlain(const Arguments& args, const std::map<std::string, std::string>& extraEnv = {})
    {
        // No SDL driver has this name, so a run that tries to open a sound device fails instead of
        // playing.
        std::map<std::string, std::string> env = {{"NOTICA_OUTPUT", ""}, {"SDL_AUDIODRIVER", "nonexistent"}};
        // insert keeps entries that are already in the map, so extraEnv can add variables but
        // cannot change the two set above.
        env.insert(extraEnv.begin(), extraEnv.end());
        return runChild(noticaPath, args, env, 20);
    }

    fs::path writeInput(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // in the file before a child can be started to read it. Binary mode keeps line ends as
        // given.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }

    std::size_t entryCount() const
    {
        // Counts folders as well as files, and names that begin with a dot, but does not look
        // inside subfolders.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Must be declared before folder, which is initialised from its path; members are built in the
    // order of their declaration.
    TempFolder temp{"notica-notation-test"};
    const fs::path folder{temp.path()};
};

TEST_F(NotationProgram, EachNotationWritesTheFramesItRendersInProcess)
{
    // The beep line holds two tones: 523.25 Hz for 120 ms and, after -n, 659.25 Hz for 90 ms
    // played twice with a delay of 40 ms.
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
        // Needed before the next check, which dereferences the result of max_element: on an empty
        // vector that would be the end iterator.
        ASSERT_FALSE(expected.empty());
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 6000);  // not a melody of silence
        EXPECT_TRUE(sameFrames(pcmOfFile(output), expected));
        // Without this a later round that wrote nothing could be compared with the file of the
        // round before.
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
    // The joined RTTTL words read "x:d=8,b=120:c, e,g, 2c7", with blanks that the whole text
    // lacks, and the MML input has a line break in place of a blank. Neither may change a byte of
    // the file.
    const std::vector<Case> cases = {
        {{"--mml", "O3 L8 C E G>C"}, {"--mml", "O3", "L8", "C", "E", "G>C"}, "O3 L8\nC E G>C\n"},
        {{"--rtttl", "x:d=8,b=120:c,e,g,2c7"}, {"--rtttl", "x:d=8,b=120:c,", "e,g,", "2c7"}, "x:d=8,b=120:c,e,g,2c7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whole[0]);
        ASSERT_EQ(run(c.whole, folder / "whole.wav").status, 0);
        const ChildResult words = run(c.words, folder / "words.wav");
        ASSERT_EQ(words.status, 0) << words.err;
        // A lone "-" in the place of the text makes the program read standard input.
        const ChildResult piped = run({c.whole[0], "-"}, folder / "input.wav", writeInput("input.txt", c.input));
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        const std::string whole = fileBytes(folder / "whole.wav");
        // Guards the two comparisons below, which empty strings would pass. In mono 16-bit samples
        // 48000 bytes are half a second of sound.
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
        // Both notes are 4 bytes long, so 1048572 blanks bring the text to exactly 1048576 bytes.
        const std::string blanks(mebibyte - note.size(), ' ');
        // In the MML text the note is the last thing in the input, so it sounds only if the text
        // is read to its end.
        const std::string full = option == "--mml" ? blanks + note : note + blanks;

        const ChildResult taken = run({option, "-"}, folder / "full.wav", writeInput("full.txt", full));
        ASSERT_EQ(taken.status, 0) << taken.err;
        // The expected frames come from the note alone, so the blanks must add neither sound nor
        // silence.
        EXPECT_TRUE(sameFrames(pcmOfFile(folder / "full.wav"), renderedHere({option, note})));

        const ChildResult refused = run({option, "-"}, folder / "over.wav", writeInput("over.txt", full + " "));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "notica: " + option + ": standard input holds more than 1 MiB\n");
        EXPECT_FALSE(fs::exists(folder / "over.wav"));
        // The second option uses the same names. over.wav is not in the list because it has just
        // been shown not to exist.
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
    // Columns count from 1 in the joined text and point at the value, not at its command: in "O3 C
    // T300" the T is column 6 and the number column 7. They count characters, not bytes: the é
    // before b=0 is two bytes long, yet the 0 is reported at column 8, not 9. For beep the count
    // is of arguments after --beep, so 20000.5 is argument 4.
    const std::vector<Case> cases = {
        {{"--mml", "CDX"}, "notica: --mml: column 3: unknown command 'X'"},
        {{"--mml", "O3 C T300"}, "notica: --mml: column 7: tempo 300 out of range 32-255"},
        {{"--mml", "L1", "6", "C"}, "notica: --mml: column 4: number 6 without a command"},  // "L1 6", not "L16"
        {{"--rtttl", "x:d=3:c"}, "notica: --rtttl: column 5: duration 3 is not 1, 2, 4, 8, 16, 32 or 64"},
        {{"--rtttl", "x::c,3e"}, "notica: --rtttl: column 6: duration 3 is not 1, 2, 4, 8, 16, 32 or 64"},
        {{"--rtttl", "Caf\xC3\xA9:b=0:c"}, "notica: --rtttl: column 8: tempo 0 out of range 1-900"},
        {{"--rtttl", "a::c\nb::c,q"}, "notica: --rtttl: line 2, column 6: expected a note c, d, e, f, g, a, b, h or p, not 'q'"},
        {{"--beep", "-f", "440", "-x"}, "notica: --beep: argument 3: unknown option '-x'"},
        {{"--beep", "-l", "100", "-f", "20000.5"}, "notica: --beep: argument 4: frequency 20000.5 Hz is above 20000 Hz"},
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
    // Three ways to have no notes: an empty text, a ringtone with a name but nothing after its
    // second colon, and a beep repeated zero times.
    for (const Arguments& args : {Arguments{"--mml", ""}, Arguments{"--rtttl", "empty::"}, Arguments{"--beep", "-r", "0"}}) {
        SCOPED_TRACE(args[0]);
        const fs::path output = folder / "empty.wav";
        const ChildResult result = run(args, output);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The file must still open as audio with its type and rate, so a file of zero bytes would
        // not pass.
        const AudioFile audio = readAudioFile(output.string());
        EXPECT_EQ(audio.majorFormat, SF_FORMAT_WAV);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.frames.size(), 0u);
        fs::remove(output);
    }
}

TEST_F(NotationProgram, FilesPlayByTheEndOfTheirName)
{
    const std::string ringtones = fileBytes(corpus / "twenty.rtttl");
    const std::string program = fileBytes(corpus / "program.bas");
    // At T180 a sixteenth lasts 83.3 ms and a quarter 333.3 ms. Fourteen sixteenths and the final
    // quarter make 1.5 s, about 72000 frames, which is well above the 48000 asked for below.
    const std::string play = "T180 O3 L16 CDEFGAB>C<BAGFEDC4";
    struct Case {
        std::string name;
        std::string text;
        Arguments asRead;  // the same melody read here
        std::string err;
    };
    // The ending alone picks the parser, in capitals or small letters. "--bas" only tells
    // renderedHere which parser to use; the program itself is given nothing but the file name.
    const std::vector<Case> cases = {
        {"twenty.rtttl", ringtones, {"--rtttl", ringtones}, ""},
        {"TWENTY.RTX", ringtones, {"--rtttl", ringtones}, ""},
        {"scale.mml", play, {"--mml", play}, ""},
        {"Scale.Mml", play, {"--mml", play}, ""},
        {"program.bas", program, {"--bas", program},
         "notica: program.bas: line 130: PLAY passed over: its argument is not a string of the program\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeInput(c.name, c.text);
        // Run from the folder, so that the error names the file as given.
        const ChildResult named = runChild(noticaPath, {c.name}, {{"NOTICA_OUTPUT", (folder / "named.wav").string()}},
                                           20, [dir = folder.string()] {
                                               // This runs in the child, so the working directory
                                               // of the test process stays as it was. A failed
                                               // chdir ends the child with status 126, which the
                                               // status check below reports.
                                               if (chdir(dir.c_str()) != 0)
                                                   _exit(126);
                                           });
        // A PLAY statement that is passed over is only a warning: the .bas case must still end
        // with status 0 and play the rest, with the warning on standard error.
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(named.err, c.err);
        EXPECT_EQ(named.out, "");
        const std::vector<std::int16_t> expected = renderedHere(c.asRead);
        EXPECT_GT(expected.size(), 48000u);
        EXPECT_TRUE(sameFrames(pcmOfFile(folder / "named.wav"), expected));
        fs::remove(folder / "named.wav");
        fs::remove(folder / c.name);
    }
}

TEST_F(NotationProgram, TheTwentyRingtonesPlayInOrderASecondApart)
{
    // Each ringtone of the file alone, then the whole file: the same frames, with 583 periods of
    // silence between two.
    std::ifstream file(corpus / "twenty.rtttl", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (line.find(':') != std::string::npos)
            lines.push_back(line);
    // Lines without a colon were skipped as holding no ringtone; the count makes sure that neither
    // too few nor too many were taken.
    ASSERT_EQ(lines.size(), 20u);
    notica::Melody all;
    int notes = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        notica::Melody melody;
        std::string error;
        ASSERT_TRUE(notica::parseRtttl(lines[k], melody, error)) << lines[k] << ": " << error;
        if (k > 0) {
            // The rest takes a note number and a name of its own, so that the numbers keep
            // matching the places in noteNames. As 165 periods last 0.283 s, 583 last very nearly
            // one second.
            all.tones.push_back({0, 583, ++notes});
            all.noteNames.push_back("p");
        }
        for (notica::MelodyTone tone : melody.tones) {
            // Each ringtone numbers its notes from its own start, so they are moved past those
            // already joined. After a first ringtone of 10 notes the rest is note 11, and the next
            // ringtone's note 1 becomes 12.
            tone.note += notes;
            all.tones.push_back(tone);
        }
        for (std::size_t n = 0; n < melody.noteNames.size(); ++n)
            all.noteNames.push_back(melody.noteNames[n]);
        notes += static_cast<int>(melody.noteNames.size());
    }
    const notica::Timeline timeline(all);
    const notica::SquareWave wave(timeline);
    VectorSink sink;
    ASSERT_EQ(notica::renderMelody(wave, sink), notica::RenderEnd::Finished);

    const ChildResult result = runPlain({"-o", (folder / "all.wav").string(), (corpus / "twenty.rtttl").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Each ringtone starts from the period nearest its exact start, so a ringtone's frames may move
    // by one period against its own start: compare the lengths, and the frames of the first one.
    const std::vector<std::int16_t> got = pcmOfFile(folder / "all.wav");
    const std::vector<std::int16_t> alone = pcm16Of(sink.frames);
    // A period is a little over 82 frames, so 83 for each of the 20 ringtones allows every one to
    // move by a whole period.
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(alone.size()), 20 * 83.0);
    notica::Melody first;
    std::string error;
    ASSERT_TRUE(notica::parseRtttl(lines[0], first, error));
    const std::vector<std::int16_t> firstFrames = renderedHere({"--rtttl", lines[0]});
    // The slice below takes this many frames from got and would run past its end if the file were
    // shorter.
    ASSERT_LT(firstFrames.size(), got.size());
    EXPECT_TRUE(sameFrames(std::vector<std::int16_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(firstFrames.size())),
                           firstFrames));
    // A second of silence follows it.
    const auto gap = got.begin() + static_cast<std::ptrdiff_t>(firstFrames.size());
    // The silence is about 48000 frames long. Leaving out the first 100 and roughly the last 1000
    // keeps the check clear of both edges, even when the next ringtone starts a period early.
    EXPECT_TRUE(std::all_of(gap + 100, gap + 47000, [](std::int16_t x) { return x == 0; }));
}

TEST_F(NotationProgram, WhatIsNoOptionIsRefusedWithStatusTwoAndNothingPlayed)
{
    struct Case {
        Arguments args;
        std::string err;
    };
    // A word that begins with '-' is checked as an option wherever it stands, so "-5" after note
    // codes and "--verbose" after a melody are refused too.
    const std::vector<Case> cases = {
        {{"-x"}, "notica: unknown option '-x' (see notica --help)"},
        {{"--rttl", "x::c"}, "notica: unknown option '--rttl' (see notica --help)"},
        {{"-f", "440", "-l", "100"}, "notica: unknown option '-f' (see notica --help)"},  // beep's line without --beep
        {{"3141", "-5"}, "notica: unknown option '-5' (see notica --help)"},
        {{"--mml", "CDE", "--verbose"}, "notica: unknown option '--verbose' (see notica --help)"},
        {{"--rtttl", "-x", "x::c"}, "notica: unknown option '-x' (see notica --help)"},
        {{"-o"}, "notica: -o needs a file name (see notica --help)"},
        {{"--output", ""}, "notica: --output needs a file name (see notica --help)"},
        {{"a.rtttl", "b.rtttl"}, "notica: one file at a time, not 'b.rtttl' as well (see notica --help)"},
        {{"-o", "x.wav", "--check"}, "notica: unknown option '--check' (see notica --help)"},
        {{"--mml", "CDE", "-o"}, "notica: -o needs a file name (see notica --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const ChildResult result = run(c.args, folder / "melody.wav");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entryCount(), 0u) << "no file";
    }
}

TEST_F(NotationProgram, OutputOptionWritesTheFileAndWinsOverTheVariable)
{
    const Arguments melody = {"--mml", "O3 L8 CEG"};
    for (const std::string option : {"-o", "--output"}) {
        SCOPED_TRACE(option);
        Arguments args = {option, (folder / "option.wav").string()};
        // Tries both orders: "-o" comes before the melody and "--output" after it.
        args.insert(option == "-o" ? args.end() : args.begin(), melody.begin(), melody.end());
        const ChildResult result = run(args, folder / "variable.wav");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(sameFrames(pcmOfFile(folder / "option.wav"), renderedHere(melody)));
        // run has set NOTICA_OUTPUT to this name, so the file would appear if the variable were
        // followed instead of the option, or as well as it.
        EXPECT_FALSE(fs::exists(folder / "variable.wav"));
        fs::remove(folder / "option.wav");
    }
    // Note codes too, the option after them, and an unknown file type is refused as NOTICA_OUTPUT's is.
    const ChildResult codes = runPlain({"314151", "-o", (folder / "codes.flac").string()});
    ASSERT_EQ(codes.status, 0) << codes.err;
    // Three tones of 0.283 s are about 40700 frames, so half a second is a floor that a file cut
    // short after one tone would miss.
    EXPECT_GT(readAudioFile((folder / "codes.flac").string()).frames.size(), 24000u);
    const ChildResult unknown = runPlain({"-o", (folder / "codes.mp3").string(), "314151"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "notica: cannot write " + (folder / "codes.mp3").string()
                               + ": unknown audio file type (use .wav, .flac or .ogg)\n");
}

TEST_F(NotationProgram, AFileThatCannotBeReadIsNamedWithTheSystemsReason)
{
    const std::size_t mebibyte = 1 << 20;
    // The text is 4 bytes long, so this file holds exactly one mebibyte and the next one a single
    // byte more.
    writeInput("full.rtttl", "x::c" + std::string(mebibyte - 4, ' '));
    writeInput("over.rtttl", "x::c" + std::string(mebibyte - 3, ' '));
    // The length is passed because the bytes include a zero, at which a string built from the
    // pointer alone would end.
    writeInput("tokenised.bas", std::string("\xFF\x1A\x12\x0A\x00\x91 \"CDE\"", 11));
    // M$ is a variable that the program gives no value, so its PLAY has no text to take. The run
    // then reports both the statement passed over and that nothing is left to play.
    writeInput("silent.bas", "10 PRINT \"HELLO\"\n20 PLAY M$\n");
    fs::create_directory(folder / "folder.mml");
    const fs::path out = folder / "out" / "melody.wav";
    fs::create_directory(folder / "out");
    struct Case {
        std::string file;
        std::string err;
    };
    const std::string f = folder.string() + "/";
    const std::vector<Case> cases = {
        {f + "missing.rtttl", "notica: cannot read " + f + "missing.rtttl: No such file or directory"},
        {f + "folder.mml", "notica: cannot read " + f + "folder.mml: Is a directory"},
        {f + "over.rtttl", "notica: cannot read " + f + "over.rtttl: the file holds more than 1 MiB"},
        {f + "tokenised.bas", "notica: " + f + "tokenised.bas: a tokenised GW-BASIC program (binary); save it as text in "
                                               "GW-BASIC: SAVE \"NAME\",A"},
        {f + "silent.bas", "notica: " + f + "silent.bas: line 20: PLAY passed over: its argument is not a string of the "
                                            "program\nnotica: " + f + "silent.bas: no PLAY statement with a string to play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ChildResult result = run({c.file}, out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
    // This run comes after the loop because it leaves a file at out, which the loop's checks would
    // take for the output of a refused run.
    const ChildResult full = run({f + "full.rtttl"}, out);
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_TRUE(sameFrames(pcmOfFile(out), renderedHere({"--rtttl", "x::c"})));
}

TEST_F(NotationProgram, ABeepScriptRunsUnchangedThroughABeepSymlink)
{
    // The program is now started under the name beep, and must then take beep's own options
    // without --beep before them.
    fs::create_symlink(noticaPath, folder / "beep");
    // Each beep line of the script, through the symlink, writes what --beep renders here.
    std::ifstream script(corpus / "beep-script.sh");
    std::vector<Arguments> lines;
    for (std::string line; std::getline(script, line);) {
        if (!line.starts_with("beep "))
            continue;
        // Drops the five characters of "beep " and splits the rest at blanks. Quotes and variables
        // are not treated as a shell would treat them, so the script's beep lines must be plain
        // words.
        std::istringstream words(line.substr(5));
        Arguments args = {"--beep"};
        for (std::string word; words >> word;)
            args.push_back(word);
        lines.push_back(args);
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const Arguments& args : lines) {
        const fs::path output = folder / "line.wav";
        // The leading "--beep" is there for renderedHere only; the child gets just the words of
        // the script's line.
        const ChildResult result = runChild((folder / "beep").string(), Arguments(args.begin() + 1, args.end()),
                                            {{"NOTICA_OUTPUT", output.string()}, {"SDL_AUDIODRIVER", "nonexistent"}}, 20);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(sameFrames(pcmOfFile(output), renderedHere(args)));
        fs::remove(output);
    }
    // The script itself, with the symlink first on PATH: every line plays (the file holds the last).
    const char* path = std::getenv("PATH");
    // The folder stands before the rest of PATH so that the shell finds this symlink ahead of an
    // installed beep. The old PATH is kept for the script's other commands, with a plain default
    // when none is set.
    const ChildResult whole = runChild("/bin/sh", {(corpus / "beep-script.sh").string()},
                                       {{"PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin")},
                                        {"NOTICA_OUTPUT", (folder / "script.wav").string()},
                                        {"SDL_AUDIODRIVER", "nonexistent"}},
                                       30);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_TRUE(sameFrames(pcmOfFile(folder / "script.wav"), renderedHere(lines.back())));

    // beep's own options: help and version, a line per tone, and a beep after each line of input.
    const ChildResult help = runChild((folder / "beep").string(), {"-h"}, {}, 10);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: beep", 0), 0u) << help.out;
    const ChildResult version = runChild((folder / "beep").string(), {"--version"}, {}, 10);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "notica 1.00 (beep's command line)\n");
    const ChildResult verbose = runChild((folder / "beep").string(), {"-f", "10", "-l", "20.5", "-n", "--debug", "-r", "2"},
                                         {{"NOTICA_OUTPUT", (folder / "verbose.wav").string()}}, 10);
    EXPECT_EQ(verbose.status, 0);
    // The length of 20.5 ms is printed as 20. After -n the second tone starts from the defaults,
    // 440 Hz for 200 ms, and -r 2 belongs to it alone, so it is printed twice and the first tone
    // once.
    EXPECT_EQ(verbose.err, "notica: 10 Hz for 20 ms\nnotica: 440 Hz for 200 ms\nnotica: 440 Hz for 200 ms\n");
    const ChildResult refused = runChild((folder / "beep").string(), {"-f", "440", "-o", "x.wav"}, {}, 10);
    // Under the name beep, notica's own -o is unknown, and the refusal has status 1, not the 2 of
    // notica's command line.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "notica: beep: argument 3: unknown option '-o'\n");

    const fs::path input = writeInput("lines.txt", "one\ntwo\nthree");
    for (const char* option : {"-s", "-c"}) {
        SCOPED_TRACE(option);
        const std::string inputPath = input.string();
        // With -d 0 there is no pause between beeps, so the length of the file is the number of
        // beeps times the length of one.
        const ChildResult echoed = runChild((folder / "beep").string(), {option, "-l", "100", "-d", "0"},
                                            {{"NOTICA_OUTPUT", (folder / "echo.wav").string()}}, 20,
                                            [name = inputPath.c_str()] {
                                                // name points into inputPath, which must live until
                                                // runChild returns. The descriptor is marked to
                                                // close on exec, but the copy that dup2 makes on
                                                // descriptor 0 is not, so the program still finds
                                                // its standard input open.
                                                const int fd = open(name, O_RDONLY | O_CLOEXEC);
                                                if (fd < 0 || dup2(fd, 0) < 0)
                                                    _exit(126);
                                                close(fd);
                                            });
        ASSERT_EQ(echoed.status, 0) << echoed.err;
        // The input is passed on byte for byte, and no line end is added after the last line.
        EXPECT_EQ(echoed.out, "one\ntwo\nthree");
        // The beep once for each line (three, the last without its line end) or character (13).
        const std::size_t beeps = std::string(option) == "-s" ? 3 : 13;
        const std::vector<std::int16_t> once = renderedHere({"--beep", "-l", "100"});
        const std::vector<std::int16_t> got = pcmOfFile(folder / "echo.wav");
        // One period of leeway for each beep. A beep of 100 ms is about 4800 frames, while the
        // leeway is 249 frames for 3 beeps and 1079 for 13, so one beep too many or too few still
        // fails.
        EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(beeps * once.size()), beeps * 83.0);
        fs::remove(folder / "echo.wav");
    }
}

}  // namespace
