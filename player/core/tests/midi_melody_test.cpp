// A MIDI file on one voice, at the level of the melody: the keys' names and divisors, every boundary
// of an hour-long file on the period nearest its exact time, and the refusals. The rules of the voice
// (highest note, struck again, chords, channels and tracks) are held through the whole program, in
// player/tests/midi_program_test.cpp.

#include "midi_melody.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace notica {
namespace {

MidiFile readFile(const std::string& name)
{
    std::ifstream in(std::string(NOTICA_MIDI_TEST_FILES) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    MidiFile file;
    std::string error;
    EXPECT_TRUE(readMidiFile(content.str(), file, error)) << name << ": " << error;
    return file;
}

// The timer period nearest `microseconds` from the start, halves up: periods are 2048 / 1193180 s.
std::int64_t nearestPeriod(std::int64_t microseconds)
{
    return (2 * microseconds * 1193180 + 2048'000'000) / (2 * 2048'000'000LL);
}

TEST(MidiMelody, KeysAreNamedAndSoundedAsTheirPitch)
{
    struct Case {
        int key;
        const char* name;
        int divisor;  // floor(1193180 / (440 * 2^((key - 69) / 12)))
    };
    const Case cases[] = {
        {0, "C-1", 0},    {13, "C#0", 0},     // below 18.21 Hz: no divisor reaches them
        {14, "D0", 65009}, {21, "A0", 43388}, {60, "C4", 4560}, {61, "C#4", 4304},
        {69, "A4", 2711},  {70, "A#4", 2559}, {127, "G9", 95},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midiNoteName(c.key), c.name);
        EXPECT_EQ(divisorOfMidiKey(c.key), c.divisor) << c.name;
    }
}

TEST(MidiMelody, EveryBoundaryLiesOnThePeriodNearestItsExactTimeHalvesUp)
{
    // A beat each, C4 to B4 over and over; the tempo 618556, 451127 and 731707 us a beat by turns for
    // 100 beats each.
    Melody melody;
    std::string error;
    ASSERT_TRUE(midiMelody(readFile("hour.mid"), {}, melody, error)) << error;
    const std::vector<test::PlacedNote> notes = test::placedNotes(melody);
    ASSERT_EQ(notes.size(), 6000u);
    const std::int64_t tempos[] = {618556, 451127, 731707};
    std::int64_t microseconds = 0;
    for (int beat = 0; beat < 6000; ++beat) {
        const test::PlacedNote& note = notes[static_cast<std::size_t>(beat)];
        ASSERT_EQ(note.startPeriods, nearestPeriod(microseconds)) << "beat " << beat;
        microseconds += tempos[beat / 100 % 3];
        ASSERT_EQ(note.startPeriods + note.lengthPeriods, nearestPeriod(microseconds)) << "beat " << beat;
        ASSERT_EQ(note.name, midiNoteName(60 + beat % 12));
    }
    EXPECT_EQ(microseconds, 3'602'780'000);
    EXPECT_EQ(melody.totalPeriods(), nearestPeriod(microseconds));

    // A boundary at exactly 29829.5 periods goes to the later one.
    ASSERT_TRUE(midiMelody(readFile("half.mid"), {}, melody, error)) << error;
    ASSERT_EQ(melody.tones.size(), 2u);
    EXPECT_EQ(melody.tones[0].lengthPeriods, 29830);
    EXPECT_EQ(melody.tones[1].lengthPeriods, 59659 - 29830);
}

TEST(MidiMelody, RefusesATrackTheFileLacksAMelodyBeyondTheTimelineAndEndlessArpeggios)
{
    const MidiFile scale = readFile("scale.mid");
    Melody melody;
    std::string error;
    EXPECT_TRUE(midiMelody(scale, {0, 2, false}, melody, error)) << error;
    EXPECT_FALSE(midiMelody(scale, {0, 3, false}, melody, error));
    EXPECT_EQ(error, "--track 3: the file has 2 tracks");

    // One note of 2^27 beats of 16.76 s.
    EXPECT_FALSE(midiMelody(readFile("eons.mid"), {}, melody, error));
    EXPECT_EQ(error, "the melody lasts more than 2^40 timer periods (about 60 years)");

    // Six hours of one chord: one tone as its highest note, beyond the arpeggios' limit with --chords.
    const MidiFile chord = readFile("long_chord.mid");
    ASSERT_TRUE(midiMelody(chord, {}, melody, error)) << error;
    EXPECT_EQ(melody.tones.size(), 1u);
    EXPECT_FALSE(midiMelody(chord, {0, 0, true}, melody, error));
    EXPECT_EQ(error, "--chords: the arpeggios take more than 1000000 tones");
}

TEST(MidiMelody, TheTitleIsTheChosenTracksNameElseTheFirstElseTheFileName)
{
    const MidiFile band = readFile("band.mid");  // tracks 2 and 3 named "Lead" and "Bass"
    EXPECT_EQ(midiTitle(band, {}, "band.mid"), "Lead");
    EXPECT_EQ(midiTitle(band, {0, 3, false}, "band.mid"), "Bass");
    EXPECT_EQ(midiTitle(band, {0, 1, false}, "band.mid"), "Lead");
    EXPECT_EQ(midiTitle(readFile("chords.mid"), {}, "chords.mid"), "chords.mid");
    // A name's bytes reach the terminal only as printable ASCII, and not without end.
    MidiFile named;
    named.tracks.resize(1);
    named.tracks[0].name = "A\x1b]0;x\x07\xc3\xa9" + std::string(80, 'z');
    EXPECT_EQ(midiTitle(named, {}, "f.mid"), "A?]0;x???" + std::string(51, 'z') + "...");
}

}  // namespace
}  // namespace notica
