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
    MonotonicClock::time_point at;
    std::int64_t heard;
    std::int64_t written;
};

// Plays the melody on `device` and notes what was heard and written at each key check.
struct Watched {
    Watched(const ToneTable& table, std::int64_t latency = 96, std::int64_t quantum = 0, int escAt = 0)
        : timeline(melodyOf(table)), wave(timeline, test::sampleRate), device(waiter, latency, quantum), output(wave, device),
          keyboard([this] { decisions.push_back({waiter.now(), device.heardAt(waiter.now()), static_cast<std::int64_t>(device.frames.size())}); },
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

// The frames the device needs ahead of what it plays, and how long before the held-back frames are
// needed each tone is decided (the decision's wake-up, render and write).
struct Lead {
    const char* name;
    std::int64_t latency;
    std::int64_t quantum;
};

TEST(FrameOutput, DecidesEachToneJustBeforeTheDeviceNeedsItsLastMillisecond)
{
    const Lead leads[] = {{"a server of 2 ms", 96, 0}, {"no latency", 0, 0}, {"whole quanta of 1024 frames", 96, 1024},
                          {"whole quanta of 2048 frames", 96, 2048}};
    for (const Lead& lead : leads) {
        SCOPED_TRACE(lead.name);
        Watched run(melody(), lead.latency, lead.quantum);
        const auto start = run.waiter.now();
        ASSERT_EQ(run.playback.run(), PlaybackEnd::Finished);
        ASSERT_EQ(run.decisions.size(), 8u);
        EXPECT_EQ(run.decisions[0].written, 0);  // tone 1 decided before anything is written
        const std::int64_t ahead = lead.latency + lead.quantum + timer::positionOf(3'000'000, test::sampleRate);
        for (int k = 2; k <= 8; ++k) {
            SCOPED_TRACE("tone " + std::to_string(k));
            const Decision& d = run.decisions[static_cast<std::size_t>(k - 1)];
            const std::int64_t held = run.wave.endFrame(k - 1) - run.wave.fadeFrames();
            // Decided when the device has the frames it needs and a little more, not a wake-up earlier.
            EXPECT_GE(d.heard, held - ahead - 1);
            EXPECT_LE(d.heard, held - ahead + 1);
            // Written up to the last millisecond of that tone, not into it: the fade is still open.
            EXPECT_EQ(d.written, held);
        }
        // Never waited for a frame; every frame written, once.
        EXPECT_EQ(run.device.ranDry, 0);
        EXPECT_EQ(run.device.waited, 0);
        EXPECT_EQ(run.device.frames, test::play(melody()).frames);
        EXPECT_TRUE(run.device.draining);
        // Ended once the device played its last frame, and not before.
        EXPECT_GE(run.waiter.now() - start, std::chrono::nanoseconds(run.timeline.total(timer::nanosecondsPerSecond)));
        // Some 30 writes a second, far from a write per wake-up.
        const double seconds = static_cast<double>(run.timeline.total(timer::nanosecondsPerSecond)) / 1e9;
        EXPECT_LT(run.device.writes, 40 * seconds);
    }
}

TEST(FrameOutput, ALeadThatGrowsWhilePlayingLeavesNoHole)
{
    // The device plays whole quanta of 2048 frames from the middle of tone 3 on, as a server does
    // whose period is raised while it plays: the next decisions come that much earlier.
    Watched run(melody(), 96, 0);
    run.device.raiseQuantumAt((run.wave.endFrame(2) + run.wave.endFrame(3)) / 2, 2048);
    ASSERT_EQ(run.playback.run(), PlaybackEnd::Finished);
    EXPECT_EQ(run.device.ranDry, 0);
    EXPECT_EQ(run.device.waited, 0);
    EXPECT_EQ(run.device.frames, test::play(melody()).frames);
}

TEST(FrameOutput, EscAtADecisionEndsWithTheToneBefore)
{
    Watched run(melody(), 96, 0, 4);
    ASSERT_EQ(run.playback.run(), PlaybackEnd::Escaped);
    EXPECT_EQ(static_cast<std::int64_t>(run.device.frames.size()), run.wave.endFrame(3));
    EXPECT_EQ(run.device.frames, test::play(test::toneTable({{880, 5}, {988, 3}, {523, 5}})).frames);
}

TEST(FrameOutput, ADeviceThatStopsPlayingIsStallingAndADeviceThatFailsEndsWithItsLine)
{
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
        const auto start = run.waiter.now();
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Escaped);
        EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Finished);
        EXPECT_TRUE(run.device.dropped);
        EXPECT_LT(run.waiter.now() - start, std::chrono::seconds(1));
    }
    {
        SCOPED_TRACE("a device that says it failed");
        Watched run(melody());
        int checks = 0;
        run.keyboard = WatchingKeyboard([&] {
            if (++checks == 3)
                run.device.failWith("the device stopped playing");
        });
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Failed);
        EXPECT_EQ(run.output.error(), "the device stopped playing");
        EXPECT_TRUE(run.device.dropped);
    }
    {
        SCOPED_TRACE("a stall shorter than a quarter of a second is no stall");
        Watched run(melody());
        run.output.release(1, false);
        run.output.service(run.waiter.now());
        run.device.frozen = true;
        run.waiter.advance(std::chrono::milliseconds(100));
        EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Playing);
        run.waiter.advance(std::chrono::milliseconds(200));
        EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Stalling);
    }
}

TEST(FrameOutput, PauseHoldsTheDeviceAndResumeGoesOnWhereItWas)
{
    Watched run(melody());
    run.output.release(1, false);
    run.output.service(run.waiter.now());
    run.waiter.advance(std::chrono::milliseconds(100));
    run.output.service(run.waiter.now());
    const std::int64_t before = run.output.heardAt(run.waiter.now());
    EXPECT_GT(before, 0);
    run.output.setPaused(true);
    run.waiter.advance(std::chrono::seconds(5));
    EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Playing);
    EXPECT_EQ(run.output.heardAt(run.waiter.now()), before);
    run.output.setPaused(false);
    EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Playing);
    run.waiter.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Playing);
    EXPECT_GT(run.output.heardAt(run.waiter.now()), before);
}

}  // namespace
}  // namespace notica
