#include "decoder.h"
#include "mml_notation.h"
#include "square_wave.h"
#include "test_support.h"
#include "timeline.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

namespace notica {
namespace {

using test::melodyOf;
using test::TableTone;

constexpr std::int64_t ns = timer::nanosecondsPerSecond;

TEST(Timeline, TonesFollowEachOtherInWholeTimerPeriods)
{
    const DecodeResult three = decodeNotes("314155");  // 5, 5 and 12 ticks
    const Timeline timeline(melodyOf(three.table));
    ASSERT_EQ(timeline.toneCount(), 3);
    EXPECT_EQ(timeline.startPeriods(1), 0);
    EXPECT_EQ(timeline.endPeriods(1), 165);
    EXPECT_EQ(timeline.startPeriods(3), 330);
    EXPECT_EQ(timeline.totalPeriods(), 165 + 165 + 396);
    // In every unit through the one rule: frames at a rate, nanoseconds.
    for (std::int64_t units : {std::int64_t{44100}, std::int64_t{48000}, ns}) {
        SCOPED_TRACE(units);
        EXPECT_EQ(timeline.start(2, units), timer::positionAfter(165, units));
        EXPECT_EQ(timeline.end(3, units), timer::positionAfter(726, units));
        EXPECT_EQ(timeline.total(units), timeline.end(3, units));
        EXPECT_EQ(timeline.start(1, units), 0);
    }
    EXPECT_EQ(timer::positionAfter(1, 48000), 82);  // 82.38 frames
    EXPECT_EQ(timer::positionAfter(1, ns), 1'716'422);  // 1716421.5, the half rounded up

    std::string longest;
    for (int i = 0; i < 100; ++i)
        longest += "17";
    const Timeline full(melodyOf(decodeNotes(longest).table));
    EXPECT_EQ(full.totalPeriods(), 100 * 495);
    EXPECT_EQ(full.total(ns) / 100'000'000, 849);  // 1:24.9

    EXPECT_EQ(Timeline(melodyOf(decodeNotes("").table)).total(ns), 0);
    ToneTable tooMany;
    tooMany.toneCount = 500;
    EXPECT_EQ(Timeline(melodyOf(tooMany)).toneCount(), maxToneCount);
    // A tone past the 65535 periods the counter holds is cut there.
    const std::vector<TableTone> long_ = {{880, 3000}};
    EXPECT_EQ(Timeline(melodyOf(long_)).totalPeriods(), 65535);
}

TEST(Timeline, ToneAtFindsTheToneThatHoldsAPosition)
{
    // A tone of length 0 first, as the decoder makes one: it takes no time and holds no position.
    const std::vector<TableTone> tones = {{880, 0}, {880, 5}, {988, 8}, {523, 5}};
    const Timeline timeline(melodyOf(tones));
    const std::int64_t rate = test::sampleRate;
    struct Case {
        std::int64_t position;
        int tone;
    };
    const Case cases[] = {
        {-1, 0},
        {0, 2},
        {timeline.end(2, rate) - 1, 2},
        {timeline.end(2, rate), 3},
        {timeline.end(3, rate) - 1, 3},
        {timeline.end(3, rate), 4},
        {timeline.total(rate), 4},
        {timeline.total(rate) + 100000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeline.toneAt(c.position, rate), c.tone) << "position " << c.position;
    EXPECT_EQ(Timeline(Melody()).toneAt(0, rate), 0);
}

// Past the first checkpoints, with tones of length 0 on either side of one: every start, and the
// tone of a position at each boundary and just before it, as a plain running sum gives them.
TEST(Timeline, LongMelodiesKeepEveryStartAndTone)
{
    Melody melody;
    const int count = 5 * Timeline::checkpointTones + 3;
    for (int k = 1; k <= count; ++k) {
        const bool empty = k % Timeline::checkpointTones == 0 || k % Timeline::checkpointTones == 1 || k % 7 == 0;
        melody.tones.push_back({k % 3 ? 2000 + k : 0, empty ? 0 : 1 + (k * 37) % 50, k});
    }
    std::vector<std::int64_t> starts{0};  // starts[k - 1]: periods before tone k
    for (const MelodyTone& tone : melody.tones)
        starts.push_back(starts.back() + tone.lengthPeriods);
    const Timeline timeline(melody);
    ASSERT_EQ(timeline.toneCount(), count);
    EXPECT_EQ(timeline.totalPeriods(), starts.back());
    const std::int64_t rate = test::sampleRate;
    for (int k = 1; k <= count + 1; ++k) {
        ASSERT_EQ(timeline.startPeriods(k), starts[static_cast<std::size_t>(k - 1)]) << k;
        if (k > count || melody.tones[static_cast<std::size_t>(k - 1)].lengthPeriods == 0)
            continue;
        const std::int64_t start = timer::positionAfter(starts[static_cast<std::size_t>(k - 1)], rate);
        EXPECT_EQ(timeline.toneAt(start, rate), k);
        int before = k - 1;
        while (before >= 1 && melody.tones[static_cast<std::size_t>(before - 1)].lengthPeriods == 0)
            --before;
        EXPECT_EQ(timeline.toneAt(start - 1, rate), before) << k;
    }
    EXPECT_EQ(timeline.toneAt(timeline.total(rate) + 1, rate), count);
}

// The largest text there is, 1 MiB of one-letter notes, holds its two million tones of 16 bytes and
// the names of its million notes (a letter and where it ends); the timeline takes the tones over,
// and it and the wave add next to nothing.
TEST(Timeline, AMillionNotesCostTheirTonesAndLittleMore)
{
#ifdef NOTICA_SANITIZED
    GTEST_SKIP() << "a sanitizer build: its allocator keeps its own books";
#endif
    constexpr std::size_t mebibyte = 1 << 20;
    const auto heapBytes = [] { return mallinfo2().uordblks; };
    const std::string text(maxNotationBytes, 'C');
    const std::size_t before = heapBytes();
    Melody melody;
    std::string error;
    ASSERT_TRUE(parseMml(text, melody, error)) << error;
    ASSERT_EQ(melody.noteNames.size(), maxNotationBytes);
    const std::size_t read = heapBytes() - before;
    EXPECT_LE(read, melody.tones.size() * sizeof(MelodyTone) + melody.noteNames.size() * 5 + mebibyte);

    const NoteNames names = std::move(melody.noteNames);
    const Timeline timeline(std::move(melody));
    const SquareWave wave(timeline);
    EXPECT_EQ(timeline.toneCount(), 2 * static_cast<int>(maxNotationBytes));
    EXPECT_LE(heapBytes() - before, read + mebibyte);
}

TEST(Timeline, FramesAndTimeConvertBothWays)
{
    EXPECT_EQ(timer::nanosecondsOf(48000, 48000), ns);
    EXPECT_EQ(timer::nanosecondsOf(1, 48000), 20833);
    EXPECT_EQ(timer::positionOf(ns, 48000), 48000);
    // 20834 ns make 1.00003 frames, while 20833 ns fall just short of one.
    EXPECT_EQ(timer::positionOf(20834, 48000), 1);
    EXPECT_EQ(timer::positionOf(123, ns), 123);
    // Far past what 64 bits hold when multiplied first.
    const std::int64_t day = 86'400 * ns;
    // The plain product is about 6.6e19, and a signed 64-bit integer ends near 9.2e18.
    EXPECT_EQ(timer::positionOf(day, 768000), 86'400 * std::int64_t{768000});
    EXPECT_EQ(timer::nanosecondsOf(86'400 * std::int64_t{768000}, 768000), day);
}

}  // namespace
}  // namespace notica
