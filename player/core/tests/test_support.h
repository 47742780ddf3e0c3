#pragma once
// Fakes for the tests: a sink that keeps frames in memory, a keyboard that plays a script, a waiter
// that never sleeps, and the melody rendered through the playback loop into memory.

#include "keyboard.h"
#include "offline_tone_output.h"
#include "playback.h"
#include "timeline.h"
#include "tone_engine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace notica::test {

inline constexpr int sampleRate = 48000;

class VectorSink : public FrameSink {
public:
    bool write(const float* frames, std::size_t frameCount) override
    {
        this->frames.insert(this->frames.end(), frames, frames + frameCount);
        return true;
    }
    std::vector<float> frames;
};

// Returns the scripted key for each call, counted from 1, and "" for every other call.
class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(std::map<int, std::string> keys = {}) : keys_(std::move(keys)) {}
    std::string takeKey() override
    {
        ++calls;
        const auto it = keys_.find(calls);
        return it == keys_.end() ? std::string() : it->second;
    }
    int calls = 0;

private:
    std::map<int, std::string> keys_;
};

// Never sleeps: the clock jumps to every time the loop asks for. Wake-up number `stopAt` (from 1)
// answers `reason` instead.
class InstantWaiter : public Waiter {
public:
    explicit InstantWaiter(int stopAt = 0, WakeReason reason = WakeReason::Stop) : stopAt_(stopAt), reason_(reason) {}
    MonotonicClock::time_point now() const override { return now_; }
    WakeReason waitUntil(MonotonicClock::time_point until) override
    {
        if (++waits == stopAt_)
            return reason_;
        now_ = std::max(now_, until);
        return WakeReason::Time;
    }
    int waits = 0;

private:
    MonotonicClock::time_point now_{};
    int stopAt_;
    WakeReason reason_;
};

// The frame after `periods` whole timer periods from the start of the sound.
inline std::int64_t boundaryFrame(std::int64_t periods)
{
    return timer::positionAfter(periods, sampleRate);
}

// The frequency that the timer chip really makes for a requested one.
inline double heardFrequency(int frequency)
{
    return static_cast<double>(timer::clockHz) / static_cast<double>(timer::clockHz / frequency);
}

// A table holding the tones in order.
inline ToneTable toneTable(const std::vector<Tone>& tones)
{
    ToneTable table;
    for (const Tone& t : tones) {
        ++table.toneCount;
        table.toneFrequencies[static_cast<std::size_t>(table.toneCount)] = t.frequency;
        table.toneLengths[static_cast<std::size_t>(table.toneCount)] = t.lengthTicks;
    }
    return table;
}

// Prepares every frequency of the table, as the player does before the sound starts.
inline void prepareTable(ToneEngine& engine, const ToneTable& table)
{
    for (int k = 1; k <= table.toneCount; ++k)
        engine.prepareTone(table.toneFrequencies[static_cast<std::size_t>(k)]);
}

struct Played {
    PlaybackEnd end;
    std::vector<float> frames;
    int keyCalls;
};

// The table played through the playback loop into memory, with the keys of the script.
inline Played play(const ToneTable& table, std::map<int, std::string> keys = {})
{
    ToneEngine engine(sampleRate);
    prepareTable(engine, table);
    VectorSink sink;
    OfflineToneOutput output(engine, sink);
    ScriptedKeyboard keyboard(std::move(keys));
    InstantWaiter waiter;
    Playback playback(table, output, keyboard, waiter);
    const PlaybackEnd end = playback.run();
    return {end, std::move(sink.frames), keyboard.calls};
}

inline std::vector<float> renderOffline(const std::vector<Tone>& tones)
{
    return play(toneTable(tones)).frames;
}

}  // namespace notica::test
