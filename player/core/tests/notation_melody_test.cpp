#include "notation_melody.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::placedNotes;
using test::PlacedNote;

TEST(DivisorOfSemitone, EveryEqualTemperedSemitoneFromC65ToB7902)
{
    // floor(1193180 / (440 * 2^((s - 33) / 12))), worked out to 60 digits.
    const std::vector<int> divisors = {
        18242, 17218, 16252, 15340, 14479, 13666, 12899, 12175, 11492, 10847, 10238, 9663,
        9121, 8609, 8126, 7670, 7239, 6833, 6449, 6087, 5746, 5423, 5119, 4831,
        4560, 4304, 4063, 3835, 3619, 3416, 3224, 3043, 2873, 2711, 2559, 2415,
        2280, 2152, 2031, 1917, 1809, 1708, 1612, 1521, 1436, 1355, 1279, 1207,
        1140, 1076, 1015, 958, 904, 854, 806, 760, 718, 677, 639, 603,
        570, 538, 507, 479, 452, 427, 403, 380, 359, 338, 319, 301,
        285, 269, 253, 239, 226, 213, 201, 190, 179, 169, 159, 150};
    // Stops the test on a mismatch, since the loop below would read past the end of a shorter
    // table. Entry 33 is the anchor: 1193180 / 440 = 2711.8, floored to 2711.
    ASSERT_EQ(divisors.size(), static_cast<std::size_t>(semitoneCount));
    for (int s = 0; s < semitoneCount; ++s)
        EXPECT_EQ(divisorOfSemitone(s), divisors[static_cast<std::size_t>(s)]) << "semitone " << s;
}

TEST(ExactPeriods, RoundsToTheNearestPeriodWithHalvesUp)
{
    struct Case {
        PeriodFraction length;
        std::int64_t nearest;
    };
    const std::vector<Case> cases = {
        {{1, 2}, 1}, {{1, 3}, 0}, {{2, 3}, 1}, {{5, 2}, 3}, {{7, 3}, 2}, {{0, 5}, 0}, {{499, 1000}, 0},
        // Denominators past 2^62: a half, and a hair below it, are told apart.
        {{9223372036854775807u, 18446744073709551614u}, 1}, {{9223372036854775806u, 18446744073709551614u}, 0}};
    for (const Case& c : cases) {
        ExactPeriods point;
        point.advance(c.length);
        EXPECT_EQ(point.nearest(), c.nearest) << c.length.num << "/" << c.length.den;
    }
}

TEST(ExactPeriods, ThirdsAddUpWithoutDrift)
{
    ExactPeriods point;
    for (int k = 1; k <= 30000; ++k) {
        point.advance({7, 3});
        // The exact sum is 7k/3, and floor(7k/3 + 1/2) is (14k + 3) / 6 in whole numbers: k = 2
        // gives 31 / 6 = 5, for 4.67.
        ASSERT_EQ(point.nearest(), (2 * 7 * k + 3) / 6) << "after " << k;
    }
    EXPECT_FALSE(point.approximated());
}

TEST(ExactPeriods, FractionsBeyond128BitsStayWithinAHairOfExact)
{
    // 1/p for the primes below 400 needs a denominator of far more than 128 bits; adding (p-1)/p
    // for each afterwards brings the exact sum to the number of primes.
    std::vector<std::uint64_t> primes;
    for (std::uint64_t n = 2; n < 400; ++n) {
        bool prime = true;
        // For 2 and 3 the loop body never runs, so they stay prime.
        for (std::uint64_t d = 2; d * d <= n; ++d)
            prime = prime && n % d != 0;
        if (prime)
            primes.push_back(n);
    }
    ExactPeriods point;
    for (std::uint64_t p : primes)
        point.advance({1, p});
    EXPECT_TRUE(point.approximated());
    EXPECT_EQ(point.nearest(), 2);  // the sum of 1/p for the 78 primes is 2.04
    for (std::uint64_t p : primes)
        point.advance({p - 1, p});
    EXPECT_EQ(point.nearest(), static_cast<std::int64_t>(primes.size()));
    // A sum even slightly under 78 would round to 78 here, so the approximation must not fall
    // short. The next line also needs plus() to leave the sum alone: a kept half would make it
    // 78.83, rounding to 79.
    EXPECT_EQ(point.plus({1, 2}).nearest(), static_cast<std::int64_t>(primes.size()) + 1);
    EXPECT_EQ(point.plus({1, 3}).nearest(), static_cast<std::int64_t>(primes.size()));
}

TEST(MelodyBuilder, PlacesStartsSoundsAndLengthsOnTheNearestPeriods)
{
    Melody melody;
    melody.tones.resize(3);
    melody.noteNames = {"x", "x", "x"};  // emptied by the builder
    MelodyBuilder builder(melody);
    builder.add(1140, {5, 2}, {15, 8}, "a");  // 0 to 2.5, sounding to 1.875
    builder.add(0, {5, 2}, "rest");           // 2.5 to 5: a rest sounds its whole length
    builder.add(2711, {0, 1}, "none");        // adds nothing
    builder.add(2711, {1, 4}, "short");       // 5 to 5.25: starts and ends on period 5
    builder.add(2711, {9, 4}, {1, 4}, "b");   // 5.25 to 7.5, sounding to 5.5
    ASSERT_EQ(placedNotes(melody).size(), 3u);
    const PlacedNote a = placedNotes(melody)[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.divisor, 1140);
    EXPECT_EQ(a.startPeriods, 0);
    EXPECT_EQ(a.soundPeriods, 2);
    EXPECT_EQ(a.lengthPeriods, 3);
    const PlacedNote rest = placedNotes(melody)[1];
    EXPECT_EQ(rest.divisor, 0);
    EXPECT_EQ(rest.startPeriods, 3);
    EXPECT_EQ(rest.soundPeriods, 2);
    EXPECT_EQ(rest.lengthPeriods, 2);
    const PlacedNote b = placedNotes(melody)[2];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.startPeriods, 5);
    EXPECT_EQ(b.soundPeriods, 1);
    EXPECT_EQ(b.lengthPeriods, 3);
    EXPECT_EQ(melody.totalPeriods(), 8);
}

TEST(MelodyBuilder, WritesEachNoteAsItsSoundThenItsSilenceAndStartsPartsAtTheNextNote)
{
    Melody melody;
    MelodyBuilder builder(melody);
    builder.beginPart("first");
    builder.add(1140, {3, 1}, {2, 1}, "a");  // 0 to 3, sounding to 2
    builder.add(0, {2, 1}, "rest");
    builder.beginPart("second");
    builder.add(2711, {1, 4}, "none");       // takes no period: the part starts at the next note
    builder.add(2711, {11, 4}, "b");         // 5.25 to 8: sounds its whole length
    builder.add(1140, {1, 1}, {1, 10}, "c"); // its sound rounds to no period: silence only
    const std::vector<std::vector<std::int64_t>> tones = {{1140, 2, 1}, {0, 1, 1}, {0, 2, 2}, {2711, 3, 3}, {0, 1, 4}};
    ASSERT_EQ(melody.tones.size(), tones.size());
    for (std::size_t k = 0; k < tones.size(); ++k) {
        EXPECT_EQ(melody.tones[k].divisor, tones[k][0]) << "tone " << k + 1;
        EXPECT_EQ(melody.tones[k].lengthPeriods, tones[k][1]) << "tone " << k + 1;
        EXPECT_EQ(melody.tones[k].note, tones[k][2]) << "tone " << k + 1;
    }
    EXPECT_EQ(melody.noteNames, (NoteNames{"a", "rest", "b", "c"}));
    ASSERT_EQ(melody.parts.size(), 2u);
    EXPECT_EQ(melody.parts[0].firstNote, 1);
    EXPECT_EQ(melody.parts[0].title, "first");
    EXPECT_EQ(melody.parts[1].firstNote, 3);
    EXPECT_EQ(melody.parts[1].title, "second");
    EXPECT_EQ(melody.totalPeriods(), 9);
}

}  // namespace
}  // namespace notica
