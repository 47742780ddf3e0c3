#include "signal_analysis.h"
#include "square_wave.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace notica {
namespace {

using test::melodyOf;
using test::TableTone;

using test::boundaryFrame;
using test::heardFrequency;
using test::VectorSink;

using test::renderOffline;
using test::sampleRate;

// The notes of the notation, plain and doubled.
const std::vector<int> notationFrequencies = {880, 988, 523, 587, 659, 698, 784,
                                              1760, 1976, 1046, 1175, 1319, 1397, 1568};

TableTone tone(int frequency, int lengthTicks)
{
    return {static_cast<std::int16_t>(frequency), static_cast<std::int16_t>(lengthTicks)};
}

// Renders the melody in render calls whose sizes cycle through chunkSizes, up to frameCount frames.
std::vector<float> renderInChunks(const std::vector<TableTone>& tones, const std::vector<std::size_t>& chunkSizes,
                                  std::size_t frameCount)
{
    const Timeline timeline(melodyOf(tones));
    const SquareWave wave(timeline, sampleRate);
    std::vector<float> frames(frameCount);
    std::size_t done = 0;
    for (std::size_t call = 0; done < frameCount; ++call) {
        const std::size_t count = std::min(chunkSizes[call % chunkSizes.size()], frameCount - done);
        wave.render(static_cast<std::int64_t>(done), std::span<float>(frames.data() + done, count), timeline.toneCount());
        done += count;
    }
    return frames;
}

// 100 tones: the notes of the notation in turn, each followed by a rest (0 Hz or 32000 Hz), with
// lengths that mix every length class and a few odd ones.
std::vector<TableTone> alternatingMelody()
{
    const std::vector<int> lengths = {5, 8, 12, 15, 1, 3, 7};
    std::vector<TableTone> tones;
    for (int i = 0; i < 100; ++i) {
        const int length = lengths[static_cast<std::size_t>(i) % lengths.size()];
        if (i % 2 == 0)
            tones.push_back(tone(notationFrequencies[static_cast<std::size_t>(i / 2) % notationFrequencies.size()], length));
        else
            tones.push_back(tone(i % 4 == 1 ? 0 : 32000, length));
    }
    return tones;
}

TEST(SquareWave, EveryBoundaryFallsOnTheFrameNearestItsExactTime)
{
    const std::vector<TableTone> tones = alternatingMelody();
    const std::vector<float> frames = renderOffline(tones);

    std::int64_t periods = 0;
    for (std::size_t k = 0; k < tones.size(); ++k) {
        const std::int64_t start = boundaryFrame(periods);
        periods += 33 * tones[k].lengthTicks;
        const std::int64_t end = boundaryFrame(periods);
        SCOPED_TRACE("tone " + std::to_string(k + 1));
        ASSERT_LE(end, static_cast<std::int64_t>(frames.size()));
        const auto first = frames.begin() + start, last = frames.begin() + end;
        if (tones[k].frequency == 0 || tones[k].frequency == 32000) {
            EXPECT_TRUE(std::all_of(first, last, [](float f) { return f == 0.0f; }));
        } else {
            // Sound fills the tone from its first frame to its last, and not one frame more.
            EXPECT_NE(*first, 0.0f);
            EXPECT_NE(*(last - 1), 0.0f);
        }
    }
    // The output starts with the first tone and ends with the last.
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(periods));
}

TEST(SquareWave, RenderingInChunksEqualsRenderingInBlocks)
{
    std::vector<TableTone> tones = alternatingMelody();
    tones.resize(30);
    // Audible tones back to back as well, where no fade separates them.
    tones.insert(tones.begin() + 10, {tone(1760, 3), tone(523, 1), tone(32767, 2), tone(37, 5)});
    tones.push_back(tone(659, 2));
    std::int64_t periods = 0;
    for (const TableTone& t : tones)
        periods += 33 * t.lengthTicks;
    const auto melodyFrames = static_cast<std::size_t>(boundaryFrame(periods));

    const std::vector<float> reference = renderInChunks(tones, {1024}, melodyFrames + 500);
    const std::vector<std::vector<std::size_t>> patterns = {{512}, {1}, {333, 7, 1000, 2}, {2048, 13}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE("chunk pattern starting " + std::to_string(pattern.front()));
        EXPECT_EQ(renderInChunks(tones, pattern, melodyFrames + 500), reference);
    }
    EXPECT_EQ(std::vector<float>(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(melodyFrames)),
              renderOffline(tones));
    // Every tone took part: the sound ends on the melody's last frame.
    const auto lastSound = std::find_if(reference.rbegin(), reference.rend(), [](float f) { return f != 0.0f; });
    EXPECT_EQ(static_cast<std::size_t>(reference.rend() - lastSound), melodyFrames);
}

// Far past the first checkpoint, with sound running on across checkpoints and silence between some
// notes: pieces rendered out of order (back, far ahead, within one tone) equal the same frames of
// one render in order.
TEST(SquareWave, RenderingAnywhereEqualsRenderingInOrder)
{
    Melody melody;
    for (int k = 1; k <= 5 * Timeline::checkpointTones; ++k)
        melody.tones.push_back({k % 9 == 0 ? 0 : 1000 + 37 * (k % 13), 1 + k % 4, k});
    const Timeline timeline(melody);
    const SquareWave wave(timeline, sampleRate);
    const auto total = static_cast<std::size_t>(wave.totalFrames());
    std::vector<float> reference(total);
    for (std::size_t done = 0; done < total; done += 4096)
        wave.render(static_cast<std::int64_t>(done), std::span<float>(reference.data() + done, std::min<std::size_t>(4096, total - done)),
                    timeline.toneCount());
    const std::size_t pieces[][2] = {{total / 2, 3000}, {10, 500}, {total - 700, 700}, {total / 3, 1},
                                     {total / 3 + 1, 20000}, {total / 5, 77}, {total - 1, 1}, {0, total}};
    for (const auto& [from, count] : pieces) {
        std::vector<float> piece(count);
        wave.render(static_cast<std::int64_t>(from), piece, timeline.toneCount());
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), reference.begin() + static_cast<std::ptrdiff_t>(from)))
            << "frames " << from << " to " << from + count;
    }
}

TEST(SquareWave, SoundsThePitchThatTheTimerDivisorGives)
{
    std::vector<int> frequencies = notationFrequencies;
    frequencies.insert(frequencies.end(), {37, 100, 4000, 12345});
    for (int f : frequencies) {
        SCOPED_TRACE("frequency " + std::to_string(f));
        const std::vector<float> frames = renderOffline({tone(f, 15)});
        // Leaves out 2000 frames at either end, so that the fades do not touch the measurement.
        const double measured = test::zeroCrossingFrequency(frames, 2000, frames.size() - 2000, sampleRate);
        // The target is the pitch of the whole-number divisor, not f itself: 12345 Hz gets divisor
        // 96, which sounds at about 12429 Hz. The tolerance is 0.01 Hz plus two millionths of the
        // pitch, about 0.012 Hz at 880 Hz.
        EXPECT_NEAR(measured, heardFrequency(f), 0.01 + heardFrequency(f) * 2e-6);
    }
}

TEST(SquareWave, RestsAndFrequenciesAboveHearingAreSilentForTheirLength)
{
    for (int f : {0, 32000, 20500, 32767}) {
        SCOPED_TRACE("frequency " + std::to_string(f));
        const std::vector<float> frames = renderOffline({tone(f, 8), tone(880, 1)});
        const std::int64_t restEnd = boundaryFrame(8 * 33);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(9 * 33));
        EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + restEnd, [](float x) { return x == 0.0f; }));
        // The short tone after the rest sounds from its first frame, which shows that the silence
        // lasts exactly 8 ticks, or 264 periods.
        EXPECT_NE(frames[static_cast<std::size_t>(restEnd)], 0.0f);
    }
}

TEST(SquareWave, LengthZeroTakesNoTime)
{
    // The decoder makes a tone of length 0 only before the first tone with a length.
    const std::vector<float> frames = renderOffline({tone(880, 0), tone(988, 5)});
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(5 * 33));
    // Comparing every frame, not just the count, shows that the empty tone leaves no trace in the
    // phase or the fade-in of the next one.
    EXPECT_EQ(frames, renderOffline({tone(988, 5)}));
}

TEST(SquareWave, SquareIsBandLimited)
{
    // The FFT needs a power of two, here 2^15. Measuring starts at frame 4000, past the fade-in,
    // so each tone must last at least 36768 frames.
    constexpr std::size_t size = 32768;
    for (int f : notationFrequencies) {
        const std::vector<float> frames = renderOffline({tone(f, 15)});
        const double purity = test::harmonicPurityDb(frames, 4000, size, heardFrequency(f), sampleRate);
        EXPECT_GE(purity, 60.0) << "frequency " << f;
    }

    // The measurement itself catches aliasing: a naive square at 880 Hz is far from 60 dB.
    std::vector<float> naive(size);
    // Switching between two levels on whole frames leaves harmonics above the Nyquist frequency,
    // which fold back between the true ones and count as other energy.
    for (std::size_t i = 0; i < size; ++i)
        naive[i] = std::fmod(static_cast<double>(i) * heardFrequency(880) / sampleRate, 1.0) < 0.5 ? 0.25f : -0.25f;
    EXPECT_LT(test::harmonicPurityDb(naive, 0, size, heardFrequency(880), sampleRate), 30.0);
}

TEST(SquareWave, LevelLeavesHeadroomAndCarriesNoDc)
{
    const std::vector<float> frames = renderOffline({tone(523, 15)});
    float peak = 0;
    double sum = 0;
    for (float x : frames) {
        peak = std::max(peak, std::abs(x));
        sum += x;
    }
    // The lower bound also rules out silence, which would pass the check of the mean below.
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 0.35f);
    EXPECT_LT(std::abs(sum / static_cast<double>(frames.size())), 1e-4);
}

// Highest absolute level in frames [begin, end), 0 for an empty range; end must not exceed the
// number of frames.
float peakOf(const std::vector<float>& frames, std::size_t begin, std::size_t end)
{
    float peak = 0;
    for (std::size_t i = begin; i < end; ++i)
        peak = std::max(peak, std::abs(frames[i]));
    return peak;
}

TEST(SquareWave, SoundStartsAndStopsWithoutAClick)
{
    // The first and last frames of a sound after and before silence are near 0.
    const std::vector<float> frames = renderOffline({tone(1976, 5), tone(0, 5), tone(880, 5)});
    const auto restStart = static_cast<std::size_t>(boundaryFrame(5 * 33));
    const auto restEnd = static_cast<std::size_t>(boundaryFrame(10 * 33));
    for (std::size_t edge : {std::size_t{0}, restEnd}) {
        EXPECT_LT(peakOf(frames, edge, edge + 5), 0.01f);
        // Takes the peak of 60 frames, because a single frame may lie on an edge of the square,
        // close to 0.
        EXPECT_GT(peakOf(frames, edge + 60, edge + 120), 0.2f);  // full level after about a millisecond
    }
    // The end of the melody must fade just like the start of a rest.
    for (std::size_t edge : {restStart, frames.size()})
        EXPECT_LT(peakOf(frames, edge - 5, edge), 0.01f);

}

TEST(SquareWave, AudibleTonesFollowEachOtherWithoutFadeOrGap)
{
    const std::vector<float> frames = renderOffline({tone(880, 5), tone(1976, 5), tone(880, 5)});
    for (std::int64_t periods : {5 * 33, 10 * 33}) {
        const auto boundary = static_cast<std::size_t>(boundaryFrame(periods));
        // Twelve overlapping windows of 60 frames cover the stretch from 120 frames before the
        // boundary to 160 after it; a fade or gap that fills one of them fails.
        for (std::size_t begin = boundary - 120; begin < boundary + 120; begin += 20)
            EXPECT_GT(peakOf(frames, begin, begin + 60), 0.2f) << "near frame " << boundary;
    }
}

TEST(SquareWave, OnlyReleasedTonesSoundAndTheLastFadesOut)
{
    const std::vector<TableTone> tones = {tone(880, 5), tone(1976, 5), tone(0, 3), tone(523, 5)};
    const Timeline timeline(melodyOf(tones));
    const SquareWave wave(timeline, sampleRate);
    const auto total = static_cast<std::size_t>(wave.totalFrames());
    for (int released = 0; released <= 4; ++released) {
        SCOPED_TRACE("released up to tone " + std::to_string(released));
        std::vector<float> frames(total + 100);
        wave.render(0, frames, released);
        // The frames of a melody that ends with that tone, then silence.
        const std::vector<TableTone> first(tones.begin(), tones.begin() + released);
        const std::vector<float> shorter = renderOffline(first);
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), frames.begin()));
        EXPECT_TRUE(std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(shorter.size()), frames.end(),
                                [](float x) { return x == 0.0f; }));
        if (released == 1) {
            EXPECT_LT(peakOf(frames, shorter.size() - 5, shorter.size()), 0.01f);  // faded, not cut
        }
    }
    // Before and after the melody: silence.
    std::vector<float> outside(200, 1.0f);
    wave.render(-100, outside, 4);
    EXPECT_EQ(peakOf(outside, 0, 100), 0.0f);
    EXPECT_LT(peakOf(outside, 100, 105), 0.01f);
    EXPECT_EQ(wave.endFrame(2), boundaryFrame(10 * 33));
    EXPECT_EQ(wave.totalFrames(), boundaryFrame(18 * 33));
}

TEST(SquareWave, RefusesWhatTheTimerCannotSound)
{
    // A divisor past the 16-bit counter: below 18.2 Hz.
    for (const int divisor : {65536, -1}) {
        const Melody melody{{{1140, 10, 1}, {divisor, 10, 2}}, {}, {}};
        const Result<void> checked = SquareWave::check(melody, sampleRate);
        EXPECT_FALSE(checked) << divisor;
        EXPECT_EQ(checked.error(), "note 2 has the timer divisor " + std::to_string(divisor) + ", outside 0 to 65535");
        // Rendered all the same, the tone the timer cannot sound is silence.
        const Timeline timeline(melody);
        const SquareWave wave(timeline, sampleRate);
        std::vector<float> frames(static_cast<std::size_t>(wave.totalFrames()));
        wave.render(0, frames, 2);
        EXPECT_EQ(peakOf(frames, static_cast<std::size_t>(wave.endFrame(1)), frames.size()), 0.0f) << divisor;
    }
    EXPECT_TRUE(SquareWave::accepts(65535));
    EXPECT_TRUE(SquareWave::accepts(1));
    EXPECT_TRUE(SquareWave::check(Melody{{{65535, 10, 1}, {1, 10, 2}, {0, 10, 3}}, {}, {}}, sampleRate));
    EXPECT_EQ(SquareWave::check(Melody(), 7999).error(), "a sample rate of 7999 Hz, outside 8000 to 768000");
    EXPECT_TRUE(SquareWave::check(Melody(), 8000));
}

}  // namespace
}  // namespace notica
