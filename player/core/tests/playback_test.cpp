/*
 * Tests how the playback loop turns a tone table into device frames, and how keys, signals and a
 * failing device end it. The expected sound is not stored: it comes from another uninterrupted
 * play() of the same table or a shortened one, so frames can be compared exactly. Key-driven cases
 * go through play(), while tests that must act between construction, run() and a second run() use
 * LoopRun, which keeps the loop's parts reachable.
 */
#include "decoder.h"
#include "frame_output.h"
#include "playback.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::boundaryFrame;
using test::InstantWaiter;
using test::play;
using test::Played;
using test::ScriptedDevice;
using test::ScriptedKeyboard;

// Ten tones of different pitches and lengths, a rest among them.
ToneTable tenTones()
{
    const int frequencies[] = {880, 988, 523, 587, 32000, 659, 698, 784, 1760, 1046};
    const int lengths[] = {5, 8, 12, 15, 5, 8, 12, 15, 5, 8};
    ToneTable table;
    // Tones are numbered from 1, so the arrays are read at k - 1 and slot 0 is left as the table's
    // constructor made it.
    for (int k = 1; k <= 10; ++k) {
        table.toneFrequencies[k] = static_cast<std::int16_t>(frequencies[k - 1]);
        table.toneLengths[k] = static_cast<std::int16_t>(lengths[k - 1]);
    }
    table.toneCount = 10;
    return table;
}

ToneTable firstTones(const ToneTable& table, int count)
{
    // Entries past the new count stay in the copy; toneCount alone marks where the melody ends.
    ToneTable first = table;
    first.toneCount = count;
    return first;
}

TEST(PlayMelody, KeysDecideWhereTheMelodyEnds)
{
    const std::string esc(1, escKey);
    // The explicit length is needed because the text starts with '\0': built from the pointer
    // alone, the string would be empty.
    const std::string f1("\0;", 2);  // an extended key: '\0' and scan code 59
    struct Case {
        const char* name;
        std::map<int, std::string> keys;  // by call number, one call as each tone takes over
        PlaybackEnd end;
        int tonesHeard;
    };
    // Check k decides whether tone k is played, so Esc at call k leaves k - 1 tones: call 2 leaves
    // one, call 10 leaves nine. With "x" at call 4, Esc is not read until call 5, and tone 4 is
    // heard as well.
    const std::vector<Case> cases = {
        {"no key: every tone", {}, PlaybackEnd::Finished, 10},
        {"Esc waiting at the start: nothing", {{1, esc}}, PlaybackEnd::Escaped, 0},
        {"Esc during tone 1: tone 1 whole", {{2, esc}}, PlaybackEnd::Escaped, 1},
        {"a key then Esc during tone 3: tone 4 too", {{4, "x"}, {5, esc}}, PlaybackEnd::Escaped, 4},
        {"a function key is ignored", {{3, f1}, {4, std::string("\0\x48", 2)}}, PlaybackEnd::Finished, 10},
        {"Esc at the last check: tone 10 dropped", {{10, esc}}, PlaybackEnd::Escaped, 9},
    };
    const ToneTable table = tenTones();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = play(table, c.keys);
        EXPECT_EQ(played.end, c.end);
        // Exactly the tones heard, each whole, the last ending as it would if the melody ended there.
        EXPECT_EQ(played.frames, play(firstTones(table, c.tonesHeard)).frames);
        EXPECT_EQ(played.ranDry, 0);
    }
    // One check for each tone and none after the last, which is why call 10 is the latest at which
    // Esc can still drop something.
    EXPECT_EQ(play(table).keyCalls, 10);
    // The device is sent exactly the audio file's frames.
    const Timeline timeline(melodyOf(table));
    const SquareWave wave(timeline, test::sampleRate);
    test::VectorSink sink;
    renderMelody(wave, sink);
    EXPECT_EQ(play(table).frames, test::pcm16Of(sink.frames));
}

TEST(PlayMelody, AnEmptyTableTouchesNeitherOutputNorKeyboard)
{
    // Each override reports a test failure through touched(), so a single call from the loop is
    // enough to fail the test.
    class UntouchedOutput : public ToneOutput {
    public:
        UntouchedOutput() : ToneOutput(1) {}
        std::int64_t heardAt(MonotonicClock::time_point) const override { return touched(); }
        // The comma operator records the failure first and then yields a value of the return type.
        MonotonicClock::time_point decideBy(int) const override { return touched(), MonotonicClock::time_point{}; }
        void release(int, bool) override { touched(); }
        void silence() override { touched(); }
        OutputState service(MonotonicClock::time_point) override { return touched(), OutputState::Failed; }
        MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const override { return touched(), now; }
        void setPaused(bool) override { touched(); }

    private:
        // Const so that the const overrides can call it; the false it returns becomes 0 in
        // heardAt().
        bool touched() const
        {
            ADD_FAILURE() << "the output was used";
            return false;
        }
    } output;
    ScriptedKeyboard keyboard;
    InstantWaiter waiter;
    const Timeline empty{Melody()};  // the loop keeps a reference: a temporary would be gone before run()
    Playback playback(empty, output, keyboard, waiter);
    EXPECT_EQ(playback.run(), PlaybackEnd::Finished);
    EXPECT_EQ(keyboard.calls, 0);
    EXPECT_EQ(waiter.waits, 0);
}

TEST(PlayMelody, DecodedMelodySoundsBackToBackForItsFullLength)
{
    const DecodeResult decoded = decodeNotes("3141518031");  // three notes, a rest of 8 ticks, a note
    ASSERT_EQ(decoded.status, DecodeStatus::Ok);
    const Played played = play(decoded.table);
    EXPECT_EQ(played.end, PlaybackEnd::Finished);
    // The lengths add up to 28 ticks of 33 periods, so the sound must end on the frame at period
    // 924, with no gap or overlap between tones.
    EXPECT_EQ(static_cast<std::int64_t>(played.frames.size()), boundaryFrame(33 * (5 + 5 + 5 + 8 + 5)));
    EXPECT_EQ(played.ranDry, 0);
}

// The loop on a scripted device, with what the observer was shown.
struct LoopRun {
    // The parameter hides the member of the same name, hence this->waiter: the device and the loop
    // must share the member, since the parameter is gone once the constructor returns.
    explicit LoopRun(const ToneTable& table, InstantWaiter waiter = InstantWaiter())
        : timeline(melodyOf(table)), wave(timeline, test::sampleRate), waiter(waiter), device(this->waiter), output(wave, device),
          playback(timeline, output, keyboard, this->waiter, &observer)
    {
    }
    struct Observer : PlaybackObserver {
        void show(const HeardPosition& heard, MonotonicClock::time_point) override { shown.push_back(heard); }
        // The latest possible time, so the observer never asks for a show of its own; what it
        // records comes from the shows the loop makes anyway.
        MonotonicClock::time_point nextShow() const override { return MonotonicClock::time_point::max(); }
        std::vector<HeardPosition> shown;
    };
    // Members are initialised in this order, whatever the initialiser list says. Each is built
    // from those above it, so playback must stay last and timeline ahead of wave.
    Timeline timeline;
    SquareWave wave;
    InstantWaiter waiter;
    ScriptedDevice device;
    FrameOutput output;
    ScriptedKeyboard keyboard;
    Observer observer;
    Playback playback;
};

TEST(PlayMelody, StopSuspendAndAFailingDeviceTravelUp)
{
    const ToneTable table = tenTones();
    {
        SCOPED_TRACE("a stop ends at once, the sound off");
        LoopRun run(table, InstantWaiter(5, WakeReason::StopSignal));
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Stopped);
        EXPECT_EQ(run.output.service(run.waiter.now()), OutputState::Finished);
        EXPECT_TRUE(run.device.dropped);
        // Under half of the full melody's frames shows that the stop cut the sound short instead
        // of letting it play out.
        EXPECT_LT(run.device.frames.size(), play(table).frames.size() / 2);
    }
    {
        SCOPED_TRACE("a suspend returns, and run() goes on to the same sound");
        LoopRun run(table, InstantWaiter(15, WakeReason::SuspendRequest));
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Suspended);
        // Between 1 and 9 checks means the suspend fell inside the melody; otherwise the resume
        // below would prove nothing.
        EXPECT_GT(run.keyboard.calls, 0);
        EXPECT_LT(run.keyboard.calls, 10);
        run.output.setPaused(true);
        // Three seconds pass while paused, yet the frames must still equal those of an unbroken
        // run.
        run.waiter.advance(std::chrono::seconds(3));
        run.output.setPaused(false);
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Finished);
        EXPECT_EQ(run.device.frames, play(table).frames);
        // Ten checks over both runs: resuming neither repeats a tone's key check nor skips one.
        EXPECT_EQ(run.keyboard.calls, 10);
    }
    {
        SCOPED_TRACE("a device that refuses frames");
        LoopRun run(table);
        run.device.refuseWrite = 5;
        EXPECT_EQ(run.playback.run(), PlaybackEnd::Failed);
        EXPECT_EQ(run.output.error(), "the device refused frames");
        // The count includes the refused write itself.
        EXPECT_EQ(run.device.writes, 5);  // nothing offered after the refusal
    }
}

TEST(PlayMelody, TheObserverSeesTheHeardToneAndAfterEscTheEndOfTheLastOnePlayed)
{
    const ToneTable table = tenTones();
    LoopRun run(table);
    // Replaced before run(), as the loop reads this member. Esc at the fourth check leaves tones 1
    // to 3 as the ones heard.
    run.keyboard = ScriptedKeyboard({{4, std::string(1, escKey)}});
    EXPECT_EQ(run.playback.run(), PlaybackEnd::Escaped);
    // Fatal on failure, because back() below is undefined on an empty vector.
    ASSERT_FALSE(run.observer.shown.empty());
    // The tones shown never go back and never pass tone 3; the time never runs past its end.
    std::uint32_t tone = 0;
    for (const HeardPosition& heard : run.observer.shown) {
        EXPECT_GE(heard.tone, tone);
        tone = heard.tone;
        EXPECT_LE(heard.tone, 3u);
        EXPECT_LE(heard.nanosecondsHeard, run.timeline.end(3, timer::nanosecondsPerSecond));
    }
    // The loop above only sets upper bounds; the final show must reach the end of tone 3 exactly,
    // to the nanosecond.
    const HeardPosition last = run.observer.shown.back();
    EXPECT_EQ(last.tone, 3u);
    EXPECT_EQ(last.nanosecondsHeard, run.timeline.end(3, timer::nanosecondsPerSecond));
}

}  // namespace
}  // namespace notica
