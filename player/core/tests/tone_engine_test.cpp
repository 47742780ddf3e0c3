/*
 * Checks the sound and the hand-over protocol of the tone engine. A tone's frequency is prepared
 * first, then the tone goes into a slot that holds one waiting tone, and render takes it from
 * there when its turn comes, while progress reports what sounds. Some tests render whole melodies
 * offline and examine the frames for boundaries, pitch, level, fades and aliasing. Others drive an
 * engine by hand, in chunks of varied size or from two threads, and compare the result with a
 * reference frame by frame.
 */
#include "offline_tone_output.h"
#include "signal_analysis.h"
#include "test_support.h"
#include "tone_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace notica {
namespace {

using test::boundaryFrame;
using test::heardFrequency;
using test::VectorSink;

using test::renderOffline;
using test::sampleRate;

// The notes of the notation, plain and doubled.
const std::vector<int> notationFrequencies = {880, 988, 523, 587, 659, 698, 784,
                                              1760, 1976, 1046, 1175, 1319, 1397, 1568};

// Narrows to the 16-bit fields of a tone, so both arguments must stay within 32767.
Tone tone(int frequency, int lengthTicks)
{
    return {static_cast<std::int16_t>(frequency), static_cast<std::int16_t>(lengthTicks)};
}

// Drives the engine directly in render calls whose sizes cycle through chunkSizes, handing each tone
// over as soon as the hand-over rule allows it before a call, until frameCount frames are rendered.
std::vector<float> renderInChunks(const std::vector<Tone>& tones, const std::vector<std::size_t>& chunkSizes,
                                  std::size_t frameCount)
{
    ToneEngine engine(sampleRate);
    // Has to come before the first hand-over, because the engine refuses an audible tone whose
    // frequency is not prepared.
    for (const Tone& t : tones)
        engine.prepareTone(t.frequency);
    // The hand-over margin is based on the largest chunk, so it covers whichever size the cycle
    // brings next.
    const auto largestChunk = static_cast<std::int64_t>(*std::max_element(chunkSizes.begin(), chunkSizes.end()));
    std::deque<Tone> queue(tones.begin(), tones.end());
    std::vector<float> frames(frameCount);
    std::size_t done = 0;
    for (std::size_t call = 0; done < frameCount; ++call) {
        // Hands over at most one tone per call, once the sounding tone has no more than the margin
        // left. The next tone is then waiting before a call can cross the boundary, provided that
        // no chunk is longer than the shortest tone.
        if (!queue.empty() && engine.readyForHandOver(largestChunk + engine.periodFrames())) {
            engine.handOver(queue.front());
            queue.pop_front();
        }
        // The last call is cut to what is left, so render does not write past the buffer.
        const std::size_t count = std::min(chunkSizes[call % chunkSizes.size()], frameCount - done);
        engine.render(frames.data() + done, count);
        done += count;
    }
    return frames;
}

// 100 tones: the notes of the notation in turn, each followed by a rest (0 Hz or 32000 Hz), with
// lengths that mix every length class and a few odd ones.
std::vector<Tone> alternatingMelody()
{
    const std::vector<int> lengths = {5, 8, 12, 15, 1, 3, 7};
    std::vector<Tone> tones;
    for (int i = 0; i < 100; ++i) {
        const int length = lengths[static_cast<std::size_t>(i) % lengths.size()];
        // Even entries are notes and odd ones rests, which alternate between 0 Hz and 32000 Hz.
        // The list starts with 880 Hz for 5 ticks, 0 Hz for 8, 988 Hz for 12 and 32000 Hz for 15.
        if (i % 2 == 0)
            tones.push_back(tone(notationFrequencies[static_cast<std::size_t>(i / 2) % notationFrequencies.size()], length));
        else
            tones.push_back(tone(i % 4 == 1 ? 0 : 32000, length));
    }
    return tones;
}

TEST(ToneEngine, EveryBoundaryFallsOnTheFrameNearestItsExactTime)
{
    const std::vector<Tone> tones = alternatingMelody();
    const std::vector<float> frames = renderOffline(tones);

    std::int64_t periods = 0;
    for (std::size_t k = 0; k < tones.size(); ++k) {
        const std::int64_t start = boundaryFrame(periods);
        // Sums whole periods and rounds only the sum. A first tone of 5 ticks ends after 165
        // periods of 82.39 frames, on frame 13594; rounding each period to 82 first would give
        // 13530, 64 frames early.
        periods += 33 * tones[k].lengthTicks;
        const std::int64_t end = boundaryFrame(periods);
        SCOPED_TRACE("tone " + std::to_string(k + 1));
        ASSERT_LE(end, static_cast<std::int64_t>(frames.size()));
        const auto first = frames.begin() + start, last = frames.begin() + end;
        if (tones[k].frequency == 0 || tones[k].frequency == 32000) {
            // Compared with exact zero, so even a faint tail of the note before would fail here.
            EXPECT_TRUE(std::all_of(first, last, [](float f) { return f == 0.0f; }));
        } else {
            // Sound fills the tone from its first frame to its last, and not one frame more.
            EXPECT_NE(*first, 0.0f);
            // The fades make the edge frames small but not zero, which is why a comparison with
            // zero still finds the exact edges.
            EXPECT_NE(*(last - 1), 0.0f);
        }
    }
    // The output starts with the first tone and ends with the last.
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(periods));
}

TEST(ToneEngine, RenderingInChunksEqualsRenderingInBlocks)
{
    std::vector<Tone> tones = alternatingMelody();
    tones.resize(30);
    // Audible tones back to back as well, where no fade separates them.
    tones.insert(tones.begin() + 10, {tone(1760, 3), tone(523, 1), tone(32767, 2), tone(37, 5)});
    // The 30 tones kept above end with a rest. An audible last tone lets the check at the end find
    // where the melody stops.
    tones.push_back(tone(659, 2));
    std::int64_t periods = 0;
    for (const Tone& t : tones)
        periods += 33 * t.lengthTicks;
    const auto melodyFrames = static_cast<std::size_t>(boundaryFrame(periods));

    // Chunks stay shorter than the shortest tone, so every tone is handed over in time.
    const std::vector<float> reference = renderInChunks(tones, {1024}, melodyFrames + 500);
    const std::vector<std::vector<std::size_t>> patterns = {{512}, {1}, {333, 7, 1000, 2}, {2048, 13}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE("chunk pattern starting " + std::to_string(pattern.front()));
        // Exact equality of floats: neither the waveform nor a fade may depend on where one render
        // call ends and the next begins.
        EXPECT_EQ(renderInChunks(tones, pattern, melodyFrames + 500), reference);
    }
    // Every tone took part: the sound ends on the melody's last frame.
    const auto lastSound = std::find_if(reference.rbegin(), reference.rend(), [](float f) { return f != 0.0f; });
    // Searching from the back finds the last nonzero frame, and its distance from rend is its
    // index plus one, which is the length of the sound.
    EXPECT_EQ(static_cast<std::size_t>(reference.rend() - lastSound), melodyFrames);
}

TEST(ToneEngine, SoundsThePitchThatTheTimerDivisorGives)
{
    std::vector<int> frequencies = notationFrequencies;
    frequencies.insert(frequencies.end(), {37, 100, 4000, 12345});
    for (int f : frequencies) {
        SCOPED_TRACE("frequency " + std::to_string(f));
        const std::vector<float> frames = renderOffline({tone(f, 15)});
        // Leaves out 2000 frames at each end, so the fades do not disturb the measurement.
        const double measured = test::zeroCrossingFrequency(frames, 2000, frames.size() - 2000, sampleRate);
        // The expected pitch is the clock divided by a whole divisor, not the requested frequency.
        // The tolerance is 0.01 Hz plus two millionths of the pitch, about 0.012 Hz at 880.
        EXPECT_NEAR(measured, heardFrequency(f), 0.01 + heardFrequency(f) * 2e-6);
    }
}

TEST(ToneEngine, RestsAndFrequenciesAboveHearingAreSilentForTheirLength)
{
    for (int f : {0, 32000, 20500, 32767}) {
        SCOPED_TRACE("frequency " + std::to_string(f));
        // The short audible tone behind the rest shows where the rest ends: the frame before it
        // must still be zero and its own first frame must not.
        const std::vector<float> frames = renderOffline({tone(f, 8), tone(880, 1)});
        const std::int64_t restEnd = boundaryFrame(8 * 33);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(9 * 33));
        EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + restEnd, [](float x) { return x == 0.0f; }));
        EXPECT_NE(frames[static_cast<std::size_t>(restEnd)], 0.0f);
    }
}

TEST(ToneEngine, LengthZeroSilencesAtOnceAndDropsThePendingTone)
{
    {
        SCOPED_TRACE("at the start: nothing for it, the next tone starts at once");
        const std::vector<float> frames = renderOffline({tone(880, 0), tone(988, 5)});
        EXPECT_EQ(static_cast<std::int64_t>(frames.size()), boundaryFrame(5 * 33));
        EXPECT_EQ(frames, renderOffline({tone(988, 5)}));
    }
    {
        SCOPED_TRACE("while a tone sounds with another pending");
        ToneEngine engine(sampleRate);
        for (int f : {880, 988, 523})
            engine.prepareTone(f);
        std::vector<float> frames(4000);
        engine.handOver(tone(880, 5));
        engine.render(frames.data(), 500);
        // The slot is free, so the engine takes this tone although the sounding one has some 13000
        // frames left. It then waits in the slot.
        engine.handOver(tone(988, 5));
        engine.render(frames.data() + 500, 500);
        // Length 0 is accepted while a tone waits, where a tone with a length would throw. It
        // empties the slot and fades the sounding tone.
        engine.handOver(tone(523, 0));
        EXPECT_FALSE(engine.hasPendingTone());
        engine.render(frames.data() + 1000, 3000);
        EXPECT_TRUE(engine.progress().idle);
        // Faded out within about a millisecond, then silent.
        EXPECT_TRUE(std::all_of(frames.begin() + 1000 + 60, frames.end(), [](float x) { return x == 0.0f; }));
    }
}

TEST(ToneEngine, SquareIsBandLimited)
{
    constexpr std::size_t size = 32768;
    for (int f : notationFrequencies) {
        const std::vector<float> frames = renderOffline({tone(f, 15)});
        // The window ends at frame 36768, inside the 40782 frames of a 15-tick tone, and starts
        // well after the opening fade. It is given the pitch really made, since the harmonics are
        // multiples of that one and not of the requested frequency.
        const double purity = test::harmonicPurityDb(frames, 4000, size, heardFrequency(f), sampleRate);
        EXPECT_GE(purity, 60.0) << "frequency " << f;
    }

    // The measurement itself catches aliasing: a naive square at 880 Hz is far from 60 dB.
    std::vector<float> naive(size);
    // This square can only switch on whole frames, so its harmonics above half the sample rate
    // fold back to frequencies that are not multiples of 880 Hz.
    for (std::size_t i = 0; i < size; ++i)
        naive[i] = std::fmod(static_cast<double>(i) * heardFrequency(880) / sampleRate, 1.0) < 0.5 ? 0.25f : -0.25f;
    EXPECT_LT(test::harmonicPurityDb(naive, 0, size, heardFrequency(880), sampleRate), 30.0);
}

TEST(ToneEngine, LevelLeavesHeadroomAndCarriesNoDc)
{
    const std::vector<float> frames = renderOffline({tone(523, 15)});
    float peak = 0;
    double sum = 0;
    for (float x : frames) {
        peak = std::max(peak, std::abs(x));
        sum += x;
    }
    // Without a lower bound, silence would pass both checks below.
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 0.35f);
    EXPECT_LT(std::abs(sum / static_cast<double>(frames.size())), 1e-4);
}

// The largest absolute value in [begin, end), or 0 for an empty range. The caller must keep end
// within the frames.
float peakOf(const std::vector<float>& frames, std::size_t begin, std::size_t end)
{
    float peak = 0;
    for (std::size_t i = begin; i < end; ++i)
        peak = std::max(peak, std::abs(frames[i]));
    return peak;
}

TEST(ToneEngine, SoundStartsAndStopsWithoutAClick)
{
    // The first and last frames of a sound after and before silence are near 0.
    const std::vector<float> frames = renderOffline({tone(1976, 5), tone(0, 5), tone(880, 5)});
    const auto restStart = static_cast<std::size_t>(boundaryFrame(5 * 33));
    const auto restEnd = static_cast<std::size_t>(boundaryFrame(10 * 33));
    // Sound begins after silence at these two edges; the loop below takes the two where it stops.
    for (std::size_t edge : {std::size_t{0}, restEnd}) {
        EXPECT_LT(peakOf(frames, edge, edge + 5), 0.01f);
        EXPECT_GT(peakOf(frames, edge + 60, edge + 120), 0.2f);  // full level after about a millisecond
    }
    for (std::size_t edge : {restStart, frames.size()})
        EXPECT_LT(peakOf(frames, edge - 5, edge), 0.01f);

    // silenceTones in the middle of a tone fades it out instead of cutting it.
    ToneEngine engine(sampleRate);
    engine.prepareTone(784);
    std::vector<float> cut(2000);
    engine.handOver(tone(784, 15));
    engine.render(cut.data(), 1000);
    // The tone would last 40782 frames, so only this call can make the engine idle by frame 2000.
    engine.silenceTones();
    engine.render(cut.data() + 1000, 1000);
    EXPECT_TRUE(engine.progress().idle);
    // No frame of the fade may rise more than 1 % above the peak of the steady tone before it,
    // which a jump at the cut would do.
    for (std::size_t i = 1001; i < cut.size(); ++i)
        ASSERT_LE(std::abs(cut[i]), std::abs(peakOf(cut, 500, 1000)) * 1.01f) << "frame " << i;
    EXPECT_LT(peakOf(cut, 1000 + 45, 1000 + 60), 0.01f);
    EXPECT_EQ(peakOf(cut, 1000 + 60, cut.size()), 0.0f);
}

TEST(ToneEngine, AudibleTonesFollowEachOtherWithoutFadeOrGap)
{
    const std::vector<float> frames = renderOffline({tone(880, 5), tone(1976, 5), tone(880, 5)});
    for (std::int64_t periods : {5 * 33, 10 * 33}) {
        const auto boundary = static_cast<std::size_t>(boundaryFrame(periods));
        // Slides a window of 60 frames across the boundary. One cycle at 880 Hz takes about 55
        // frames, so each window should reach full level wherever it starts.
        for (std::size_t begin = boundary - 120; begin < boundary + 120; begin += 20)
            EXPECT_GT(peakOf(frames, begin, begin + 60), 0.2f) << "near frame " << boundary;
    }
}

TEST(ToneEngine, HandOverFollowsTheSoundingTonePlusOneRule)
{
    ToneEngine engine(sampleRate);
    for (int f : {880, 988, 523})
        engine.prepareTone(f);
    EXPECT_TRUE(engine.progress().idle);
    // An idle engine is ready whatever the margin, even 0.
    EXPECT_TRUE(engine.readyForHandOver(0));
    engine.handOver(tone(880, 1));
    EXPECT_TRUE(engine.hasPendingTone());
    EXPECT_FALSE(engine.readyForHandOver(1000000));  // one tone waits already
    EXPECT_THROW(engine.handOver(tone(988, 1)), std::logic_error);

    std::vector<float> frames(static_cast<std::size_t>(boundaryFrame(66)));
    // Rendering takes the waiting tone out of the slot, which is free again from here on.
    engine.render(frames.data(), 10);
    EngineProgress p = engine.progress();
    EXPECT_FALSE(engine.hasPendingTone());
    EXPECT_EQ(p.sounding.tone, 1u);
    EXPECT_EQ(p.sounding.startFrame, 0);
    EXPECT_EQ(p.sounding.endFrame, boundaryFrame(33));
    // The tone ends on frame 2719 and 10 frames are done, so 2709 are left: a margin of 2708 is
    // too small and 2709 is just enough.
    EXPECT_FALSE(engine.readyForHandOver(boundaryFrame(33) - 11));
    EXPECT_TRUE(engine.readyForHandOver(boundaryFrame(33) - 10));
    engine.handOver(tone(988, 1));
    // Stops exactly on the boundary. The single frame after it starts the second tone and makes
    // the first one the previous.
    engine.render(frames.data() + 10, static_cast<std::size_t>(boundaryFrame(33)) - 10);
    engine.render(frames.data() + boundaryFrame(33), 1);
    p = engine.progress();
    EXPECT_EQ(p.sounding.tone, 2u);
    EXPECT_EQ(p.sounding.startFrame, boundaryFrame(33));
    EXPECT_EQ(p.previous.tone, 1u);
    engine.render(frames.data() + boundaryFrame(33) + 1, frames.size() - static_cast<std::size_t>(boundaryFrame(33)) - 1);
    EXPECT_TRUE(engine.progress().idle);
    EXPECT_EQ(engine.progress().framesRendered, boundaryFrame(66));
    EXPECT_EQ(engine.tonesHandedOver(), 2u);

    // 37 Hz is the lowest frequency accepted. 36 Hz was not prepared either, so the exception type
    // shows that the range is checked before the preparation.
    for (auto [f, length] : std::vector<std::pair<int, int>>{{36, 1}, {-1, 1}, {880, -1}})
        EXPECT_THROW(engine.handOver(tone(f, length)), std::invalid_argument) << f << " Hz, " << length << " ticks";
    // Asked through accepts, because a length of 65535 does not fit the signed 16 bits that tone()
    // makes.
    EXPECT_TRUE(ToneEngine::accepts(32767, 65535));
}

TEST(ToneEngine, OnlyPreparedFrequenciesAreHandedOver)
{
    ToneEngine engine(sampleRate);
    EXPECT_THROW(engine.handOver(tone(1760, 5)), std::logic_error);
    // A refused tone leaves the slot empty.
    EXPECT_FALSE(engine.hasPendingTone());
    // Silent tones need no table.
    EXPECT_TRUE(engine.isPrepared(0));
    EXPECT_TRUE(engine.isPrepared(32000));
    engine.prepareTone(1760);
    EXPECT_TRUE(engine.isPrepared(1760));
    EXPECT_TRUE(engine.isPrepared(1761));  // the same divisor, 677
    EXPECT_FALSE(engine.isPrepared(988));
    EXPECT_THROW(engine.prepareTone(36), std::invalid_argument);
    // 1760 Hz already takes one place, so the loop starts at 1 and fills the rest up to the limit.
    // The next new divisor must then be refused.
    for (int k = 1; k < ToneEngine::maxPreparedDivisors; ++k)
        engine.prepareTone(1010 + 20 * k);
    EXPECT_THROW(engine.prepareTone(300), std::length_error);
}

TEST(ToneEngine, EndWithSoundingToneKeepsOnlyAToneAlreadyHeard)
{
    ToneEngine engine(sampleRate);
    engine.prepareTone(880);
    engine.prepareTone(988);
    engine.handOver(tone(880, 5));
    engine.endWithSoundingTone();  // nothing of it rendered yet: dropped
    std::vector<float> frames(static_cast<std::size_t>(boundaryFrame(330)));
    engine.render(frames.data(), 100);
    EXPECT_TRUE(engine.progress().idle);
    EXPECT_EQ(peakOf(frames, 0, 100), 0.0f);

    engine.handOver(tone(880, 5));
    engine.render(frames.data(), 100);
    engine.handOver(tone(988, 5));
    // The tone now has 100 frames rendered, so it may play to its end and only the waiting 988 Hz
    // is dropped.
    engine.endWithSoundingTone();
    EXPECT_FALSE(engine.hasPendingTone());
    // The engine counts the 100 silent frames rendered earlier, so this tone starts on frame 100
    // and ends on 100 + 13594.
    EXPECT_EQ(engine.progress().sounding.endFrame, 100 + boundaryFrame(165));
    engine.render(frames.data() + 100, frames.size() - 100);
    EXPECT_TRUE(engine.progress().idle);
    // Still at full level shortly before its end: the tone was not faded out early.
    EXPECT_GT(peakOf(frames, 100 + static_cast<std::size_t>(boundaryFrame(165)) - 200, 100 + static_cast<std::size_t>(boundaryFrame(165)) - 100), 0.2f);
    EXPECT_EQ(peakOf(frames, 100 + static_cast<std::size_t>(boundaryFrame(165)), frames.size()), 0.0f);
}

TEST(ToneEngine, AnotherThreadRenderingMakesTheSameSound)
{
    // The audio thread renders blocks as a sound device callback does, with no lock; the playback
    // thread hands tones over meanwhile through the engine's slot. The sound must be what one thread
    // makes.
    std::vector<Tone> tones;
    for (int k = 0; k < 90; ++k)
        tones.push_back(tone(std::vector<int>{523, 659, 784, 0}[static_cast<std::size_t>(k % 4)], 1 + k % 3));
    const std::vector<float> reference = renderOffline(tones);

    ToneEngine engine(sampleRate);
    for (const Tone& t : tones)
        engine.prepareTone(t.frequency);
    std::atomic<bool> melodyHandedOver = false;
    constexpr std::int64_t blockFrames = 256;
    // Must exceed the two blocks at which the audio thread below starts to wait. This thread may
    // then hand over before that one stops, and the two cannot wait for each other forever.
    const std::int64_t margin = 3 * blockFrames + engine.periodFrames();
    std::vector<float> frames;
    frames.reserve(reference.size() + 100000);
    std::thread audio([&] {
        std::vector<float> block(blockFrames);
        for (;;) {
            // The flag is read before the slot. Once it is true no more tones come, so an empty
            // slot and an idle engine really mean the end. Read last, it could turn true just
            // after a final tone had entered a slot already seen as empty.
            const bool allHandedOver = melodyHandedOver.load();
            const bool pending = engine.hasPendingTone();
            const EngineProgress p = engine.progress();
            if (allHandedOver && !pending && p.idle)
                return;
            // A device never waits; this one does, near the end of a tone with none behind it, so that
            // a descheduled playback thread cannot make a gap that a real device would not have.
            const bool nearEnd = p.sounding.tone == 0 || p.sounding.endFrame - p.framesRendered <= 2 * blockFrames;
            // With more than 512 frames left, a block of 256 cannot reach the tone's end, so
            // waiting from 512 on is early enough to avoid a gap.
            if (!allHandedOver && !pending && nearEnd) {
                std::this_thread::yield();
                continue;
            }
            engine.render(block.data(), block.size());
            frames.insert(frames.end(), block.begin(), block.end());
        }
    });
    for (const Tone& t : tones) {
        while (!engine.readyForHandOver(margin))
            std::this_thread::yield();
        engine.handOver(t);
    }
    // Set only after the last hand-over, since the audio thread takes it as a promise that nothing
    // more comes.
    melodyHandedOver = true;
    // The audio thread appends to frames without a lock, so they may be read only after the join.
    audio.join();

    ASSERT_GE(frames.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), frames.begin()));
    // The audio thread renders whole blocks and so runs past the melody's end; those extra frames
    // must be silent.
    EXPECT_TRUE(std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(reference.size()), frames.end(),
                            [](float x) { return x == 0.0f; }));
}

}  // namespace
}  // namespace notica
