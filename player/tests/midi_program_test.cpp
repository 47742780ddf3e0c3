// MIDI files through the whole program: notica FILE.mid writing the audio file that -o or
// NOTICA_OUTPUT names, held frame by frame against the tones that the file's notes must give by the
// rules of the one voice, written out here from what each file holds (tests/midi/make_midi_files.py
// and tune.abc describe them); and the files and command lines it refuses.

#include "child_process.h"
#include "program_output.h"
#include "melody.h"
#include "render_melody.h"
#include "square_wave.h"
#include "temp_folder.h"
#include "test_support.h"
#include "timeline.h"
#include "tone_analysis.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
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
const fs::path midiFiles = NOTICA_MIDI_TEST_FILES;

using Arguments = std::vector<std::string>;

// The timer period nearest `microseconds` from the start, halves up (a period is 2048 / 1193180 s).
std::int64_t at(std::int64_t microseconds)
{
    return (2 * microseconds * 1193180 + 2048'000'000) / (2 * 2048'000'000LL);
}

// A beat at 120 beats a minute, and a tick of abc2midi's tune (480 a beat at 100 beats a minute).
constexpr std::int64_t beat120 = 500000;
constexpr std::int64_t tuneTick = 1250;

// The voice a file should give: tones back to back from period 0, silence where no note is given,
// and one tone for a pitch that goes on.
struct Voice {
    // Key `key` (-1: silence) from period `from` (at or after the end of the last) to `to`.
    Voice& note(int key, std::int64_t from, std::int64_t to)
    {
        if (from > end)
            add(0, from - end);
        add(key < 0 ? 0 : static_cast<int>(std::floor(1193180.0 / (440.0 * std::exp2((key - 69) / 12.0)))), to - from);
        end = std::max(end, to);
        return *this;
    }
    Voice& then(int key, std::int64_t to) { return note(key, end, to); }
    // The keys in turn, 12 periods each, from the first, until `to`.
    Voice& arpeggio(const std::vector<int>& keys, std::int64_t to)
    {
        for (std::size_t k = 0; end < to; ++k)
            then(keys[k % keys.size()], std::min(end + 12, to));
        return *this;
    }

    void add(int divisor, std::int64_t length)
    {
        if (length <= 0)
            return;
        if (!tones.empty() && tones.back().divisor == divisor)
            tones.back().lengthPeriods += length;
        else
            tones.push_back({divisor, length, static_cast<int>(tones.size()) + 1});
    }

    std::vector<notica::MelodyTone> tones;
    std::int64_t end = 0;
};

std::vector<std::int16_t> rendered(const Voice& voice)
{
    notica::Melody melody;
    melody.tones = voice.tones;
    const notica::Timeline timeline(melody);
    const notica::SquareWave wave(timeline);
    VectorSink sink;
    EXPECT_EQ(notica::renderMelody(wave, sink), notica::RenderEnd::Finished);
    return pcm16Of(sink.frames);
}

class MidiProgram : public ::testing::Test {
protected:
    // notica with `args`, a file of the tests named as `midiFiles/NAME`, NOTICA_OUTPUT set to
    // `output`; standard input from `input` when given.
    ChildResult run(Arguments args, const fs::path& output, const fs::path& input = {})
    {
        for (std::string& arg : args)
            if (arg.ends_with(".mid") && !arg.starts_with("/"))
                arg = (midiFiles / arg).string();
        return runWritingFile(noticaPath, args, output, input);
    }

    std::size_t entryCount() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    TempFolder temp{"notica-midi-test"};
    const fs::path folder{temp.path()};
};

TEST_F(MidiProgram, EachFileSoundsItsVoiceOnThePeriodsOfItsTempoMap)
{
    const std::int64_t gap = 4;  // the silence before a note struck again
    const std::int64_t third = 666666, fifth = 400000;  // format0.mid's beats, at 90 and at 150
    struct Case {
        Arguments args;
        Voice voice;
    };
    const std::vector<Case> cases = {
        // A beat each at 120; format 1, the tempo in a track of its own.
        {{"scale.mid"}, Voice().then(60, at(beat120)).then(62, at(2 * beat120)).then(64, at(3 * beat120))
                            .then(65, at(4 * beat120)).then(67, at(5 * beat120)).then(69, at(6 * beat120))
                            .then(71, at(7 * beat120)).then(72, at(8 * beat120))},
        // Beats of 0.5 s, 1 s and 0.3 s.
        {{"tempo_changes.mid"}, Voice().then(60, at(500000)).then(62, at(1000000)).then(64, at(2000000))
                                    .then(65, at(3000000)).then(67, at(3300000)).then(69, at(3600000))},
        // Format 0: half beats at 90, a rest across the change to 150, D5 for two beats.
        {{"format0.mid"}, Voice().then(64, at(third / 2)).then(67, at(third)).then(72, at(third * 3 / 2))
                              .note(74, at(third * 3 / 2 + fifth), at(third * 3 / 2 + 3 * fifth))},
        // The highest of the chord; as its notes end, the lower ones sound the rest of their time.
        {{"chords.mid"}, Voice().then(67, at(2 * beat120)).then(69, at(5 * beat120 / 2))
                             .then(65, at(7 * beat120 / 2)).then(62, at(4 * beat120))},
        // --chords: lowest to highest and round again, from the lowest at every change of the set.
        {{"--chords", "chords.mid"}, Voice().arpeggio({60, 64, 67}, at(2 * beat120)).arpeggio({62, 65, 69}, at(5 * beat120 / 2))
                                         .arpeggio({62, 65}, at(7 * beat120 / 2)).then(62, at(4 * beat120))},
        // The lead over a bass (channel 2) that fills its rest, and B5 of channel 3; the drums of
        // channel 10, above all of them, never sound.
        {{"band.mid"}, Voice().then(76, at(beat120)).then(74, at(2 * beat120)).then(48, at(3 * beat120))
                           .then(72, at(4 * beat120)).then(83, at(5 * beat120))},
        {{"band.mid", "--channel", "2"}, Voice().then(48, at(4 * beat120)).then(43, at(5 * beat120))},
        {{"--channel", "3", "band.mid"}, Voice().note(83, at(4 * beat120), at(5 * beat120))},
        // Track 3 holds the bass and channel 3; track 2 the lead.
        {{"band.mid", "--track", "3"}, Voice().then(48, at(4 * beat120)).then(83, at(5 * beat120))},
        {{"--track", "2", "band.mid"}, Voice().then(76, at(beat120)).then(74, at(2 * beat120))
                                           .note(72, at(3 * beat120), at(4 * beat120))},
        // C5 struck four times; then G4 on two channels at once, the one ending a beat before the
        // other: one tone.
        {{"repeated.mid"}, Voice().then(72, at(beat120) - gap).then(-1, at(beat120)).then(72, at(2 * beat120) - gap)
                               .then(-1, at(2 * beat120)).then(72, at(3 * beat120) - gap).then(-1, at(3 * beat120))
                               .then(72, at(4 * beat120)).then(67, at(6 * beat120))},
        // abc2midi begins each note a tick after its beat and ends it on the next beat.
        {{"--midi", "tune.mid"}, Voice().note(67, at(tuneTick), at(480 * tuneTick)).note(69, at(481 * tuneTick), at(960 * tuneTick))
                                     .note(71, at(961 * tuneTick), at(1440 * tuneTick)).note(72, at(1441 * tuneTick), at(1920 * tuneTick))
                                     .note(74, at(1921 * tuneTick), at(2880 * tuneTick)).note(74, at(3361 * tuneTick), at(3840 * tuneTick))
                                     .note(71, at(3841 * tuneTick), at(4080 * tuneTick)).note(72, at(4081 * tuneTick), at(4320 * tuneTick))
                                     .note(74, at(4321 * tuneTick), at(4800 * tuneTick)).note(79, at(4801 * tuneTick), at(5760 * tuneTick))},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        const fs::path output = folder / "melody.wav";
        const ChildResult result = run(c.args, output);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(sameFrames(pcmOfFile(output), rendered(c.voice)));
        fs::remove(output);
    }
}

TEST_F(MidiProgram, TheFileComesAlikeByItsNameByMidiAndFromStandardInput)
{
    fs::copy_file(midiFiles / "scale.mid", folder / "Scale.MIDI");
    ASSERT_EQ(run({"scale.mid"}, folder / "name.wav").status, 0);
    const std::vector<std::int16_t> expected = pcmOfFile(folder / "name.wav");
    ASSERT_GT(expected.size(), 48000u * 3);
    const std::vector<Arguments> forms = {{(folder / "Scale.MIDI").string()}, {"--midi", "scale.mid"}, {"-o", (folder / "o.wav").string(), "--midi", "-"}};
    for (const Arguments& args : forms) {
        SCOPED_TRACE(args.back());
        const fs::path output = folder / "form.wav";
        const ChildResult result = run(args, output, args.back() == "-" ? midiFiles / "scale.mid" : fs::path());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(sameFrames(pcmOfFile(args[0] == "-o" ? folder / "o.wav" : output), expected));
        EXPECT_EQ(args[0] == "-o", !fs::exists(output)) << "-o wins over NOTICA_OUTPUT";
        fs::remove(output);
    }
}

TEST_F(MidiProgram, AFileThatCannotBeReadFailsWithOneLineAndWritesNoFile)
{
    struct Case {
        std::string name;
        std::string line;  // after "notica: <path>: "
    };
    // The scale's note track (track 2) begins at byte 33 of its 126; its events at byte 41.
    const std::vector<Case> cases = {
        {"header_cut.mid", "byte 0: a header cut off, 10 bytes"},
        {"wrong_header.mid", "byte 0: no MThd header: not a MIDI file"},
        {"tracks_missing.mid", "track 2, byte 33: the file ends after 1 of 2 tracks"},
        {"chunk_past_end.mid", "track 2, byte 37: chunk length 85 runs past the end of the file (84 bytes left)"},
        {"delta_past_limit.mid", "track 2, byte 41: delta time longer than 4 bytes (past the limit 0x0FFFFFFF)"},
        {"running_status_first.mid", "track 2, byte 42: running status with nothing before it"},
        {"format2.mid", "byte 8: format 2 (independent sequences) is not played"},
        {"smpte.mid", "byte 12: SMPTE time division is not played, only ticks per quarter note"},
        {"eons.mid", "the melody lasts more than 2^40 timer periods (about 60 years)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = run({c.name}, folder / "melody.wav");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "notica: " + (midiFiles / c.name).string() + ": " + c.line + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entryCount(), 0u) << "neither the file nor a temporary one";
    }
    const std::string big = (midiFiles / "too_big.mid").string();
    for (const Arguments& args : {Arguments{big}, Arguments{"--midi", "-"}}) {
        const ChildResult result = run(args, folder / "melody.wav", args[0] == "--midi" ? fs::path(big) : fs::path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, args[0] == "--midi" ? "notica: standard input holds more than 16 MiB\n"
                                                  : "notica: cannot read " + big + ": the file holds more than 16 MiB\n");
        EXPECT_EQ(entryCount(), 0u);
    }
    const ChildResult missing = run({"missing.mid"}, folder / "melody.wav");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "notica: cannot read " + (midiFiles / "missing.mid").string() + ": No such file or directory\n");
}

TEST_F(MidiProgram, ACommandLineThatIsNoneEndsWithStatus2)
{
    struct Case {
        Arguments args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"scale.mid", "--channel", "17"}, "--channel 17: a channel is 1 to 16"},
        {{"--channel", "0", "scale.mid"}, "--channel 0: a channel is 1 to 16"},
        {{"scale.mid", "--track", "x"}, "--track x: a track is 1 to 65535"},
        {{"scale.mid", "--track"}, "--track needs a value"},
        {{"scale.mid", "--chord"}, "unknown option '--chord' (see notica --help)"},
        {{"--midi", "scale.mid", "band.mid"}, "more than one MIDI file: " + (midiFiles / "scale.mid").string() + " and "
                                                  + (midiFiles / "band.mid").string()},
        {{"--chords", "--midi"}, "--midi needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ChildResult result = run(c.args, folder / "melody.wav");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "notica: " + c.line + "\n");
        EXPECT_EQ(entryCount(), 0u);
    }
}

}  // namespace
