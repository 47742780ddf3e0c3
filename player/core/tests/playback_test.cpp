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

struct Played {
    PlaybackEnd end;
    std::vector<float> frames;
    int keyCalls;
};

Played play(const ToneTable& table, std::map<int, std::string> keys = {})
{
    ToneEngine engine;
    VectorSink sink;
    OfflineToneOutput output(engine, sink);
    ScriptedKeyboard keyboard(std::move(keys));
    const PlaybackEnd end = playMelody(table, output, keyboard);
    return {end, std::move(sink.frames), keyboard.calls};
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
        bool soundTone(std::int16_t, double) override { return touched(); }
        void silenceTones() override { touched(); }
        bool endWithSoundingTone() override { return touched(); }
        bool finish() override { return touched(); }

    private:
        bool touched()
        {
            ADD_FAILURE() << "the output was used";
            return false;
        }
    } output;
    ScriptedKeyboard keyboard;
    EXPECT_EQ(playMelody(ToneTable{}, output, keyboard), PlaybackEnd::Finished);
    EXPECT_EQ(keyboard.calls, 0);
}

TEST(PlayMelody, DecodedMelodySoundsBackToBackForItsFullLength)
{
    const DecodeResult decoded = decodeNotes("3141518031");  // three notes, a rest of 8 ticks, a note
    ASSERT_EQ(decoded.status, DecodeStatus::Ok);
    const Played played = play(decoded.table);
    EXPECT_EQ(played.end, PlaybackEnd::Finished);
    EXPECT_EQ(static_cast<std::int64_t>(played.frames.size()), boundaryFrame(33 * (5 + 5 + 5 + 8 + 5)));
}

TEST(PlayMelody, AStopRequestOrAFailingSinkInterrupts)
{
    class FailingSink : public FrameSink {
    public:
        bool write(const float*, std::size_t) override { return ++writes < 5; }
        int writes = 0;
    };
    {
        SCOPED_TRACE("stop request");
        ToneEngine engine;
        VectorSink sink;
        int asked = 0;
        OfflineToneOutput output(engine, sink, [&asked] { return ++asked > 20; });
        ScriptedKeyboard keyboard;
        EXPECT_EQ(playMelody(tenTones(), output, keyboard), PlaybackEnd::Interrupted);
        EXPECT_TRUE(engine.isIdle());
        ASSERT_FALSE(sink.frames.empty());
        EXPECT_LT(std::abs(sink.frames.back()), 0.01f);  // faded out, not cut
        EXPECT_LT(static_cast<std::int64_t>(sink.frames.size()), boundaryFrame(33 * 13));
    }
    {
        SCOPED_TRACE("failing sink");
        ToneEngine engine;
        FailingSink sink;
        OfflineToneOutput output(engine, sink);
        ScriptedKeyboard keyboard;
        EXPECT_EQ(playMelody(tenTones(), output, keyboard), PlaybackEnd::Interrupted);
        EXPECT_TRUE(output.sinkFailed());
        EXPECT_EQ(sink.writes, 5);  // nothing offered after the refusal
        EXPECT_FALSE(output.soundTone(880, 5));
    }
}

}  // namespace
}  // namespace notica
