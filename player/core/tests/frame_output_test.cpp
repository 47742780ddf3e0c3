// The write-ahead rule of frame devices, on a scripted device that plays in the real time of a clock
// that jumps to every time the loop asks for.

#include "frame_output.h"
#include "playback.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::InstantWaiter;
using test::ScriptedDevice;

// Calls `onKey` at every key check, and takes Esc at check number `escAt`.
class WatchingKeyboard : public Keyboard {
public:
    explicit WatchingKeyboard(std::function<void()> onKey, int escAt = 0) : onKey_(std::move(onKey)), escAt_(escAt) {}
    std::string takeKey() override
    {
        onKey_();
        return ++calls_ == escAt_ ? std::string(1, escKey) : std::string();
    }

private:
    std::function<void()> onKey_;
    int escAt_;
    int calls_ = 0;
};

ToneTable melody()
{
    return test::toneTable({{880, 5}, {988, 3}, {523, 5}, {0, 5}, {659, 8}, {32000, 1}, {1760, 5}, {784, 12}});
}

struct Decision {
    std::int64_t heard;
    std::int64_t written;
};

// Plays the melody on `device` and notes what was heard and written at each key check.
struct Watched {
    Watched(const ToneTable& table, std::int64_t latency = 96, std::int64_t quantum = 0, int escAt = 0)
        : timeline(melodyOf(table)), wave(timeline, test::sampleRate), device(waiter, latency, quantum), output(wave, device),
          keyboard([this] { decisions.push_back({output.heardAt(waiter.now()), static_cast<std::int64_t>(device.frames.size())}); },
                   escAt),
          playback(timeline, output, keyboard, waiter)
    {
    }
    Timeline timeline;
    SquareWave wave;
    InstantWaiter waiter;
    ScriptedDevice device;
    FrameOutput output;
    std::vector<Decision> decisions;
    WatchingKeyboard keyboard;
    Playback playback;
};

TEST(FrameOutput, DecidesEachToneOneLeadBeforeTheHeardEndAndHoldsTheLastMillisecondBack)
{
    Watched run(melody());
    const auto start = run.waiter.now();
    ASSERT_EQ(run.playback.run(), PlaybackEnd::Finished);
    ASSERT_EQ(run.decisions.size(), 8u);
    EXPECT_EQ(run.decisions[0].written, 0);  // tone 1 decided before anything is written
    const std::int64_t lead = run.output.leadUnits();
    for (int k = 2; k <= 8; ++k) {
        SCOPED_TRACE("tone " + std::to_string(k));
        const Decision& d = run.decisions[static_cast<std::size_t>(k - 1)];
        const std::int64_t boundary = run.wave.endFrame(k - 1);
        // One lead before the heard end of the tone before, not earlier than a wake-up's worth.
        EXPECT_GE(d.heard, boundary - lead);
        EXPECT_LT(d.heard, boundary - lead + 48);
        // Written up to the last millisecond of that tone, not into it: the fade is still open.
        EXPECT_EQ(d.written, boundary - run.wave.fadeFrames());
    }
    EXPECT_EQ(run.device.ranDry, 0);
    EXPECT_EQ(static_cast<std::int64_t>(run.device.frames.size()), run.wave.totalFrames());
    EXPECT_TRUE(run.device.draining);
    // Ended once the device played its last frame, and not before.
    EXPECT_GE(run.waiter.now() - start, std::chrono::nanoseconds(run.timeline.total(timer::nanosecondsPerSecond)));
    // Some 30 writes a second, far from a write per wake-up.
    const double seconds = static_cast<double>(run.timeline.total(timer::nanosecondsPerSecond)) / 1e9;
    EXPECT_LT(run.device.writes, 40 * seconds);
}

TEST(FrameOutput, ADeviceThatWaitsForWholeQuantaTeachesALargerLead)
{
    // 1024 frames a quantum (21 ms): writing that stops 1 ms before a boundary leaves the device
    // waiting at the first boundary; from then on every tone must be decided early enough.
    Watched run(melody(), 96, 1024);
    ASSERT_EQ(run.playback.run(), PlaybackEnd::Finished);
    EXPECT_GT(run.output.leadUnits(), 1024);
    EXPECT_EQ(run.device.frames, test::play(melody()).frames);  // the same frames all the same
}

TEST(FrameOutput, EscAtADecisionEndsWithTheToneBefore)
{
    Watched run(melody(), 96, 0, 4);
    ASSERT_EQ(run.playback.run(), PlaybackEnd::Escaped);
    EXPECT_EQ(static_cast<std::int64_t>(run.device.frames.size()), run.wave.endFrame(3));
    EXPECT_EQ(run.device.frames, test::play(test::toneTable({{880, 5}, {988, 3}, {523, 5}})).frames);
}

TEST(FrameOutput, ADeviceThatStopsPlayingIsStallingThenFails)
{
    {
        SCOPED_TRACE("two seconds of nothing heard: a failure");
        Watched run(melody());
        int checks = 0;
        run.keyboard = WatchingKeyboard([&] {
            if (++checks == 3)
                run.device.frozen = true;
        });
        const auto start = run.waiter.now();
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Failed);
        EXPECT_EQ(run.output.error(), "the device stopped playing");
        EXPECT_GE(run.waiter.now() - start, std::chrono::seconds(2));
        EXPECT_LT(run.waiter.now() - start, std::chrono::seconds(3));
    }
    {
        SCOPED_TRACE("Esc while it stalls ends at once");
        Watched run(melody());
        int checks = 0;
        run.keyboard = WatchingKeyboard(
            [&] {
                if (++checks == 3)
                    run.device.frozen = true;
            },
            4);
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Escaped);
        EXPECT_TRUE(run.output.finished());
        EXPECT_TRUE(run.device.dropped);
    }
}

TEST(FrameOutput, PauseHoldsTheDeviceAndResumeGoesOnWhereItWas)
{
    Watched run(melody());
    run.output.release(1);
    run.output.service(run.waiter.now());
    run.waiter.advance(std::chrono::milliseconds(100));
    run.output.service(run.waiter.now());
    const std::int64_t before = run.output.heardAt(run.waiter.now());
    EXPECT_GT(before, 0);
    run.output.pause();
    run.waiter.advance(std::chrono::seconds(5));
    EXPECT_TRUE(run.output.service(run.waiter.now()));
    EXPECT_EQ(run.output.heardAt(run.waiter.now()), before);
    EXPECT_FALSE(run.output.stalling(run.waiter.now()));
    run.output.resume();
    EXPECT_TRUE(run.output.service(run.waiter.now()));
    run.waiter.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(run.output.service(run.waiter.now()));
    EXPECT_GT(run.output.heardAt(run.waiter.now()), before);
}

}  // namespace
}  // namespace notica
