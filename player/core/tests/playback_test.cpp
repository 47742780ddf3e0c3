#include "decoder.h"
#include "offline_tone_output.h"
#include "playback.h"
#include "test_support.h"
#include "tone_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::boundaryFrame;
using test::InstantWaiter;
using test::play;
using test::Played;
using test::ScriptedKeyboard;
using test::VectorSink;

// Ten tones of different pitches and lengths, a rest among them.
ToneTable tenTones()
{
    const int frequencies[] = {880, 988, 523, 587, 32000, 659, 698, 784, 1760, 1046};
    const int lengths[] = {5, 8, 12, 15, 5, 8, 12, 15, 5, 8};
    ToneTable table;
    for (int k = 1; k <= 10; ++k) {
        table.toneFrequencies[k] = static_cast<std::int16_t>(frequencies[k - 1]);
        table.toneLengths[k] = static_cast<std::int16_t>(lengths[k - 1]);
    }
    table.toneCount = 10;
    return table;
}

ToneTable firstTones(const ToneTable& table, int count)
{
    ToneTable first = table;
    first.toneCount = count;
    return first;
}

TEST(PlayMelody, KeysDecideWhereTheMelodyEnds)
{
    const std::string esc(1, escKey);
    const std::string f1("\0;", 2);  // an extended key: '\0' and scan code 59
    struct Case {
        const char* name;
        std::map<int, std::string> keys;  // by call number, one call as each tone takes over
        PlaybackEnd end;
        int tonesHeard;
    };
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
    }
    EXPECT_EQ(play(table).keyCalls, 10);
}

TEST(PlayMelody, AnEmptyTableTouchesNeitherOutputNorKeyboard)
{
    class UntouchedOutput : public ToneOutput {
    public:
        bool update(MonotonicClock::time_point) override { return touched(); }
        MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const override { return touched(), now; }
        bool readyForHandOver() const override { return touched(); }
        void handOver(Tone) override { touched(); }
        void endWithSoundingTone() override { touched(); }
        void silenceTones() override { touched(); }
        void noMoreTones() override { touched(); }
        bool finished() const override { return touched(); }
        HeardPosition heardPosition(MonotonicClock::time_point) const override { return touched(), HeardPosition{}; }
        void pause() override { touched(); }
        void resume() override { touched(); }
        std::string error() const override { return touched(), ""; }

    private:
        bool touched() const
        {
            ADD_FAILURE() << "the output was used";
            return false;
        }
    } output;
    ScriptedKeyboard keyboard;
    InstantWaiter waiter;
    const ToneTable empty;  // the loop keeps a reference: a temporary would be gone before run()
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
    EXPECT_EQ(static_cast<std::int64_t>(played.frames.size()), boundaryFrame(33 * (5 + 5 + 5 + 8 + 5)));
}

TEST(PlayMelody, StopSuspendAndAFailingSinkTravelUp)
{
    const ToneTable table = tenTones();
    {
        SCOPED_TRACE("a stop ends at once, faded out, not cut");
        ToneEngine engine;
        test::prepareTable(engine, table);
        VectorSink sink;
        OfflineToneOutput output(engine, sink);
        ScriptedKeyboard keyboard;
        InstantWaiter waiter(5, WakeReason::Stop);
        Playback playback(table, output, keyboard, waiter);
        EXPECT_EQ(playback.run(), PlaybackEnd::Stopped);
        EXPECT_TRUE(output.finished());
        ASSERT_FALSE(sink.frames.empty());
        EXPECT_LT(std::abs(sink.frames.back()), 0.01f);
        EXPECT_LT(sink.frames.size(), play(table).frames.size() / 2);
    }
    {
        SCOPED_TRACE("a suspend returns, and run() goes on to the same sound");
        ToneEngine engine;
        test::prepareTable(engine, table);
        VectorSink sink;
        OfflineToneOutput output(engine, sink);
        ScriptedKeyboard keyboard;
        InstantWaiter waiter(15, WakeReason::Suspend);
        Playback playback(table, output, keyboard, waiter);
        EXPECT_EQ(playback.run(), PlaybackEnd::Suspended);
        const int handedOver = playback.playIndex();
        EXPECT_GT(handedOver, 0);
        EXPECT_LT(handedOver, 10);
        EXPECT_EQ(playback.run(), PlaybackEnd::Finished);
        EXPECT_EQ(sink.frames, play(table).frames);
        EXPECT_EQ(keyboard.calls, 10);
    }
    {
        SCOPED_TRACE("a failing sink");
        class FailingSink : public FrameSink {
        public:
            bool write(const float*, std::size_t) override { return ++writes < 5; }
            int writes = 0;
        };
        ToneEngine engine;
        test::prepareTable(engine, table);
        FailingSink sink;
        OfflineToneOutput output(engine, sink);
        ScriptedKeyboard keyboard;
        InstantWaiter waiter;
        Playback playback(table, output, keyboard, waiter);
        EXPECT_EQ(playback.run(), PlaybackEnd::Failed);
        EXPECT_TRUE(output.sinkFailed());
        EXPECT_FALSE(output.error().empty());
        EXPECT_EQ(sink.writes, 5);  // nothing offered after the refusal
    }
}

}  // namespace
}  // namespace notica
