/*
 * Checks the MML parser by what its melodies hold, with pitches as timer divisors and times as
 * whole timer periods of 2048 / 1193180 s. A string that should parse goes through parsed, and
 * placedNotes then gives back the notes with their starts, lengths and sounding parts, which are
 * compared with figures written out in the tests. Strings that should be refused go to parseMml
 * directly, since there the error text and the state of the melody afterwards are what count. The
 * later tests on long strings guard against rounding that builds up from note to note.
 */
#include "mml_notation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::placedNotes;
using test::PlacedNote;

// A refusal is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The test therefore runs on with whatever melody came back, so callers check the number of
// notes before they index into it.
Melody parsed(const std::string& text)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseMml(text, melody, error)) << text << ": " << error;
    return melody;
}

// Reads placed notes and not melody.tones, since one note may take two tones there, its sound and
// then its silence. Comparing the whole vector also catches a missing or an extra note.
std::vector<int> divisorsOf(const Melody& melody)
{
    std::vector<int> divisors;
    for (const PlacedNote& note : placedNotes(melody))
        divisors.push_back(note.divisor);
    return divisors;
}

TEST(ParseMml, PitchesOctavesSharpsAndFlats)
{
    struct Case {
        const char* text;
        std::vector<int> divisors;
    };
    // A divisor is 1193180 / Hz rounded down: 440 Hz gives 2711.8, so 2711. N counts semitones
    // from 1 at O0 C, so O2 A is 1 + 12 * 2 + 9 = N34.
    const std::vector<Case> cases = {
        {"O2 A", {2711}},                       // 440 Hz
        {"C", {1140}},                          // O4 by default: 1046.5 Hz
        {"O3 C O3 A", {2280, 1355}},            // 523.25 and 880 Hz
        {"o2a", {2711}},                        // case does not matter
        {"O0 C O6 B", {18242, 150}},            // the lowest and highest notes
        {"C# C+ D- D", {1076, 1076, 1076, 1015}},
        {"O4 C- O3 B O3 B# O4 C", {1207, 1207, 1140, 1140}},  // across the octave both ways
        {"O3 E# F F- E", {1708, 1708, 1809, 1809}},
        {"N1 N34 N37 N84", {18242, 2711, 2280, 150}},
        {"O2 A > A > A < A", {2711, 1355, 677, 1355}},
        {"O6 > C O0 < C", {285, 18242}},        // > and < stay within 0-6
        {"O1 ABCDEFG", {5423, 4831, 9121, 8126, 7239, 6833, 6087}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(divisorsOf(parsed(c.text)), c.divisors) << c.text;
}

TEST(ParseMml, LengthsDotsTempoAndArticulation)
{
    struct Case {
        const char* text;
        std::int64_t length;  // the first note's, in timer periods
        std::int64_t sound;
    };
    // Length and sound are each rounded from the exact value, not one from the other. C8 lasts
    // 145.65 periods, so 146, and 7/8 of the exact length is 127.45, so 127; 7/8 of the rounded
    // 146 would be 127.75 and give 128.
    const std::vector<Case> cases = {
        {"C", 291, 255},           // a quarter at 120: 0.5 s, 291.30 periods, sounding 7/8
        {"C4", 291, 255},
        {"MN C", 291, 255},
        {"C8", 146, 127},
        {"L8 C", 146, 127},
        {"L16 C8", 146, 127},      // a note's own length beats L
        {"C.", 437, 382},          // 3/2
        {"C..", 655, 574},         // 9/4: each dot multiplies by 3/2, as GW-BASIC does
        {"C . .", 655, 574},       // blanks between the dots
        {"ML C...", 983, 983},     // 27/8, sounding all of it
        {"MS C", 291, 218},        // 3/4
        {"MS MF MB C", 291, 218},  // MF and MB change nothing
        {"MS ML C", 291, 291},
        {"T255 L64 C", 9, 7},      // the shortest note: 8.57 periods
        {"T32 L1 C", 4370, 3823},  // the longest undotted: 7.5 s
        {"T32 C1................", 2870103, 2511340},  // and with 16 dots: (3/2)^16 = 656.8
        {"MS P4", 291, 291},       // rests are never shortened
        {"MS N0", 291, 291},
        {"N0.", 437, 437},
        {"L8 N0", 146, 146},
        {"L8 N37", 146, 127},      // N takes the current length and the articulation
        {"L8 N37.", 218, 191},
        {"P8..", 328, 328},
    };
    for (const Case& c : cases) {
        const Melody melody = parsed(c.text);
        // Leaves the test before the lines below index the first note of an empty list.
        ASSERT_FALSE(melody.tones.empty()) << c.text;
        EXPECT_EQ(placedNotes(melody)[0].startPeriods, 0) << c.text;
        EXPECT_EQ(placedNotes(melody)[0].lengthPeriods, c.length) << c.text;
        EXPECT_EQ(placedNotes(melody)[0].soundPeriods, c.sound) << c.text;
    }
}

TEST(ParseMml, NotesForOneNoteOnlyAndSettingsForTheRest)
{
    // One string carries every setting on to later notes, so each expected figure depends on the
    // notes before it as well as on its own length.
    const Melody melody = parsed("C16 C T60 O2 C L2 MS C");
    ASSERT_EQ(placedNotes(melody).size(), 4u);
    EXPECT_EQ(placedNotes(melody)[1].lengthPeriods, 291);  // back to L4 after C16
    // A length is the distance between two rounded boundaries: this note runs from 364.13 to
    // 946.74, so from period 364 to 947.
    EXPECT_EQ(placedNotes(melody)[2].lengthPeriods, 583);  // T60: a quarter is 1 s, 582.61 periods
    EXPECT_EQ(placedNotes(melody)[2].divisor, 4560);
    EXPECT_EQ(placedNotes(melody)[3].startPeriods, 947);   // 946.74
    EXPECT_EQ(placedNotes(melody)[3].lengthPeriods, 1165); // a half at 60, to 2111.96
    EXPECT_EQ(placedNotes(melody)[3].soundPeriods, 874);   // three quarters of it, to 1820.65
    EXPECT_EQ(melody.totalPeriods(), 2112);
}

TEST(ParseMml, EveryNoteStartsOnThePeriodNearestItsExactStart)
{
    // Six tempos, lengths 1 to 64 (thirds and fifths among them) and 0 to 3 dots; the exact starts
    // were summed as fractions and rounded, halves up.
    const std::string text =
        "T120 C1 C3. C4.. C6... C8 C12 C16. C24.. C32... C64 C5 C7. T97 C1.. C3... C4 C6 C8. C12.. C16... "
        "C24 C32 C64. C5.. C7... T211 C1 C3 C4. C6.. C8... C12 C16 C24. C32.. C64... C5 C7 T32 C1. C3.. "
        "C4... C6 C8 C12. C16.. C24... C32 C64 C5. C7.. T255 C1... C3 C4 C6. C8.. C12... C16 C24 C32. C64.. "
        "C5... C7 T150 C1 C3. C4.. C6... C8 C12 C16. C24.. C32... C64 C5 C7.";
    // The fifth start shows why exact sums matter. The first four notes last 1165.21, 582.61,
    // 655.43 and 655.43 periods, 3058.69 together, so the start is 3059; adding their rounded
    // lengths would give 3058.
    const std::vector<std::int64_t> starts = {
        0, 1165, 1748, 2403, 3059, 3204, 3301, 3411, 3520, 3643, 3661, 3894, 4144, 7387, 9009, 9369, 9609,
        9880, 10150, 10454, 10514, 10559, 10593, 11242, 11937, 12599, 12820, 13069, 13317, 13597, 13652,
        13693, 13735, 13781, 13816, 13949, 14044, 20598, 23875, 27562, 28290, 28836, 29383, 29997, 30612,
        30748, 30816, 32127, 33532, 35382, 35565, 35702, 35839, 35994, 36148, 36182, 36205, 36231, 36250,
        36620, 36698, 37630, 38097, 38621, 39145, 39262, 39339, 39427, 39514, 39613, 39627, 39814};
    const Melody melody = parsed(text);
    ASSERT_EQ(placedNotes(melody).size(), starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        EXPECT_EQ(placedNotes(melody)[k].startPeriods, starts[k]) << "note " << k;
        // The last note has no successor and must end at the melody's total. Each length is thus
        // the gap to the next start, which leaves no hole or overlap between notes.
        const std::int64_t next = k + 1 < starts.size() ? starts[k + 1] : melody.totalPeriods();
        EXPECT_EQ(placedNotes(melody)[k].lengthPeriods, next - starts[k]) << "note " << k;
    }
    EXPECT_EQ(melody.totalPeriods(), 40013);
}

TEST(ParseMml, EveryTempoInTurnKeepsItsPlaceBeyond128Bits)
{
    // The common denominator of all 224 tempos has 358 bits: the kept start falls back to 2^-60
    // period steps, and every start still lands where the exact sum puts it.
    std::string text;
    // The tempo changes at every note, so note k is played at tempo 32 + k % 224. Of the notes
    // checked below, 223 is the last of the first round (T255) and 671 the last of all.
    for (int round = 0; round < 3; ++round)
        for (int tempo = 32; tempo <= 255; ++tempo)
            text += "T" + std::to_string(tempo) + " C8.";
    const Melody melody = parsed(text);
    ASSERT_EQ(placedNotes(melody).size(), 672u);
    EXPECT_EQ(placedNotes(melody)[100].startPeriods, 37464);
    EXPECT_EQ(placedNotes(melody)[223].startPeriods, 54775);
    EXPECT_EQ(placedNotes(melody)[374].startPeriods, 100790);
    EXPECT_EQ(placedNotes(melody)[671].startPeriods, 164531);
    EXPECT_EQ(melody.totalPeriods(), 164634);
}

TEST(ParseMml, BlanksAndSemicolonsAreSkippedOutsideNumbers)
{
    // Blanks and semicolons stand between a letter and its number, before a dot and between
    // commands, and the letters are in the other case. None splits a number: a blank ends it, as
    // "C8 8" among the refusals shows.
    const Melody spaced = parsed(" c 8 . ;\td#\r\n l 16 ; e ;");
    const Melody packed = parsed("C8.D#L16E");
    ASSERT_EQ(placedNotes(spaced).size(), placedNotes(packed).size());
    for (std::size_t k = 0; k < placedNotes(packed).size(); ++k) {
        EXPECT_EQ(placedNotes(spaced)[k].divisor, placedNotes(packed)[k].divisor);
        EXPECT_EQ(placedNotes(spaced)[k].lengthPeriods, placedNotes(packed)[k].lengthPeriods);
    }
    EXPECT_EQ(spaced.totalPeriods(), packed.totalPeriods());
}

TEST(ParseMml, NamesAsTheStringWritesThem)
{
    const Melody melody = parsed("c# C+ d- N37 P8 N0 b");
    std::vector<std::string> names;
    for (const PlacedNote& note : placedNotes(melody))
        names.push_back(note.name);
    // Letters come out in upper case and '+' as '#', while '-' stays a flat. N and P keep their
    // number.
    EXPECT_EQ(names, (std::vector<std::string>{"C#", "C#", "D-", "N37", "P8", "N0", "B"}));
}

TEST(ParseMml, AnEmptyStringIsAnEmptyMelody)
{
    // The last string only changes settings, which must not write a tone by themselves.
    for (const char* text : {"", "  ; ;", "T200 L8 O3 MS >"}) {
        const Melody melody = parsed(text);
        EXPECT_TRUE(melody.tones.empty()) << text;
        EXPECT_EQ(melody.totalPeriods(), 0) << text;
    }
}

TEST(ParseMml, RefusesWhatItCannotPlayNamingThePlace)
{
    struct Case {
        std::string text;
        const char* error;
    };
    // Columns count bytes from 1. A value out of range is placed at its number, a missing one at
    // its command, and a note beyond the octaves at its letter. Only the first fault is reported.
    // 2^32 + 4 would pass as length 4 if it wrapped to 32 bits, and the 17 dots after C put the
    // first one too many in column 18.
    const std::vector<Case> cases = {
        {"CDE X", "column 5: unknown command 'X'"},
        {"CDEXA$;", "column 4: unknown command 'X'"},
        {"c q", "column 3: unknown command 'q'"},
        {"C\xC3\xA9", "column 2: unknown command byte 0xC3"},
        {"L", "column 1: L needs a length 1-64"},
        {"L0", "column 2: length 0 out of range 1-64"},
        {"L 65", "column 3: length 65 out of range 1-64"},
        {"L123456789012345", "column 2: length 123456789012... out of range 1-64"},
        {"L4294967300", "column 2: length 4294967300 out of range 1-64"},  // 2^32 + 4
        {"C65", "column 2: length 65 out of range 1-64"},
        {"C0", "column 2: length 0 out of range 1-64"},
        {"O", "column 1: O needs an octave 0-6"},
        {"O7", "column 2: octave 7 out of range 0-6"},
        {"T31", "column 2: tempo 31 out of range 32-255"},
        {"T256", "column 2: tempo 256 out of range 32-255"},
        {"T=tempo;", "column 1: T needs a tempo 32-255"},
        {"N", "column 1: N needs a note 0-84"},
        {"N85", "column 2: note 85 out of range 0-84"},
        {"P", "column 1: P needs a length 1-64"},
        {"P0", "column 2: length 0 out of range 1-64"},
        {"P65", "column 2: length 65 out of range 1-64"},
        {"M", "column 1: M needs N, L, S, F or B"},
        {"MX", "column 2: M needs N, L, S, F or B, not 'X'"},
        {"O0 C-", "column 4: C- is below O0 C"},
        {"O6 B#", "column 4: B# is above O6 B"},
        {"O6 B+", "column 4: B# is above O6 B"},
        {"C8 8", "column 4: number 8 without a command"},
        {"L4.", "column 3: '.' without a note before it"},
        {"#C", "column 1: '#' without a note before it"},
        {"C##", "column 3: '#' without a note before it"},
        {"C.................", "column 18: more than 16 dots"},
    };
    for (const Case& c : cases) {
        Melody melody;
        // The melody starts out filled, so that finding it empty after the refusal proves parseMml
        // cleared it.
        melody.tones.resize(2);
        melody.noteNames = {"x", "x"};
        std::string error;
        EXPECT_FALSE(parseMml(c.text, melody, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(melody.tones.empty()) << c.text;
    }
}

TEST(ParseMml, RefusesMoreThanOneMebibyte)
{
    Melody melody;
    std::string error;
    // Blanks make no notes and no errors, so the length alone decides between these two calls. The
    // refusal names the first byte past the limit.
    EXPECT_TRUE(parseMml(std::string(maxNotationBytes, ' '), melody, error)) << error;
    EXPECT_FALSE(parseMml(std::string(maxNotationBytes + 1, ' '), melody, error));
    EXPECT_EQ(error, "column 1048577: the text is longer than 1 MiB");
}

}  // namespace
}  // namespace notica
