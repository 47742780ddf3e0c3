#pragma once
// Fakes for the tests: a sink that keeps frames in memory, a keyboard that plays a script, a waiter
// whose clock jumps to every time asked for, a frame device that plays in that clock's real time, and
// the melody played through the playback loop onto it.

#include "frame_output.h"
#include "decoder.h"
#include "keyboard.h"
#include "melody.h"
#include "pcm16.h"
#include "playback.h"
#include "render_melody.h"
#include "square_wave.h"
#include "timeline.h"

#include <algorithm>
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
// answers `reason` instead, halfway there.
class InstantWaiter : public Waiter {
public:
    explicit InstantWaiter(int stopAt = 0, WakeReason reason = WakeReason::StopSignal) : stopAt_(stopAt), reason_(reason) {}
    MonotonicClock::time_point now() const override { return now_; }
    WakeReason waitUntil(MonotonicClock::time_point until) override
    {
        if (++waits == stopAt_) {
            now_ += (std::max(now_, until) - now_) / 2;
            return reason_;
        }
        now_ = std::max(now_, until);
        return WakeReason::Deadline;
    }
    void advance(MonotonicClock::duration by) { now_ += by; }
    int waits = 0;

private:
    MonotonicClock::time_point now_{};
    int stopAt_;
    WakeReason reason_;
};

// A frame device that plays what it was given in the real time of the waiter's clock, and needs each
// frame `latency` frames before it is heard. With `quantum`, it plays only whole quanta of that many
// frames and waits while it holds less (as PipeWire does), so it needs each frame a quantum earlier
// still. It keeps every frame, counts the writes and the moments it ran dry before the end, and can
// be stopped (`frozen`, a server that stalls) or fail.
class ScriptedDevice : public FrameDevice {
public:
    explicit ScriptedDevice(const Waiter& clock, std::int64_t latency = 96, std::int64_t quantum = 0)
        : clock_(clock), latency_(latency), quantum_(quantum) {}

    bool write(std::span<const std::int16_t> frames) override
    {
        if (writes == 0)
            lastNow_ = clock_.now();
        advance();
        if (++writes == refuseWrite) {
            error_ = "the device refused frames";
            return false;
        }
        if (heard_ == static_cast<std::int64_t>(this->frames.size()) && heard_ > 0 && !draining)
            ++ranDry;
        this->frames.insert(this->frames.end(), frames.begin(), frames.end());
        return true;
    }
    std::int64_t heardAt(MonotonicClock::time_point) override
    {
        advance();
        return heard_;
    }
    MonotonicClock::time_point writeBy(std::int64_t frame) const override
    {
        return lastNow_ + std::chrono::nanoseconds(timer::nanosecondsOf(frame - heard_ - latency_ - quantum_, test::sampleRate));
    }
    bool drain() override
    {
        draining = true;
        advance();
        return heard_ == static_cast<std::int64_t>(frames.size());
    }
    void dropQueued() override { dropped = true; }
    void setPaused(bool paused) override
    {
        advance();
        paused_ = paused;
    }
    std::string error() const override { return error_; }

    void failWith(std::string why) { error_ = std::move(why); }
    // Plays whole quanta of `quantum` frames once it has played `frame`.
    void raiseQuantumAt(std::int64_t frame, std::int64_t quantum)
    {
        quantumFrom_ = frame;
        laterQuantum_ = quantum;
    }

    std::vector<std::int16_t> frames;
    int writes = 0;
    int refuseWrite = 0;  // the write number (from 1) that fails, 0 for none
    int ranDry = 0;
    int waited = 0;  // times it held frames and waited for a whole quantum
    bool draining = false;
    bool dropped = false;
    bool frozen = false;

private:
    // Plays on from the last moment asked to now.
    void advance()
    {
        const MonotonicClock::time_point now = clock_.now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastNow_).count();
        lastNow_ = now;
        if (paused_ || frozen || writes == 0)
            return;
        const auto total = static_cast<std::int64_t>(frames.size());
        // The part of a frame that time has not filled yet carries over to the next call.
        const std::int64_t elapsedFrames = timer::positionOf(elapsed + partNs_, test::sampleRate);
        partNs_ = elapsed + partNs_ - timer::nanosecondsOf(elapsedFrames, test::sampleRate);
        std::int64_t played = heard_ + elapsedFrames;
        if (quantum_ > 0 && !draining) {
            // Plays only the whole quanta it holds.
            const std::int64_t whole = heard_ + (total - heard_) / quantum_ * quantum_;
            waited += played > whole;
            played = std::min(played, whole);
        }
        heard_ = std::clamp<std::int64_t>(played, heard_, total);
        if (quantumFrom_ >= 0 && heard_ >= quantumFrom_) {
            quantum_ = laterQuantum_;
            quantumFrom_ = -1;
        }
    }

    const Waiter& clock_;
    std::int64_t latency_;
    std::int64_t quantum_;
    MonotonicClock::time_point lastNow_{};
    std::int64_t heard_ = 0;
    std::int64_t partNs_ = 0;
    std::int64_t quantumFrom_ = -1;
    std::int64_t laterQuantum_ = 0;
    bool paused_ = false;
    std::string error_;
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

// A tone as the tone table holds it: hertz (0 and restFrequency are rests) and ticks.
struct TableTone {
    int frequency = 0;
    int lengthTicks = 0;
};

// The tones in order as a melody, tone k as note k, however many there are.
inline Melody melodyOf(const std::vector<TableTone>& tones)
{
    Melody melody;
    for (const TableTone& t : tones)
        melody.tones.push_back(tableTone(t.frequency, t.lengthTicks, static_cast<int>(melody.tones.size()) + 1));
    return melody;
}

// One note of a melody as the builder placed it, worked out from its tones: a note whose pitch
// sounds for none of its length shows as a rest.
struct PlacedNote {
    int divisor = 0;
    std::int64_t startPeriods = 0;
    std::int64_t soundPeriods = 0;   // a rest: its whole length
    std::int64_t lengthPeriods = 0;
    std::string name;
};

inline std::vector<PlacedNote> placedNotes(const Melody& melody)
{
    std::vector<PlacedNote> notes;
    std::int64_t at = 0;
    for (const MelodyTone& tone : melody.tones) {
        if (notes.size() < static_cast<std::size_t>(tone.note)) {
            notes.resize(static_cast<std::size_t>(tone.note));
            PlacedNote& note = notes.back();
            note.divisor = tone.divisor;
            note.startPeriods = at;
            const auto name = static_cast<std::size_t>(tone.note - 1);
            note.name = name < melody.noteNames.size() ? melody.noteNames[name] : "(no name)";
        }
        PlacedNote& note = notes.back();
        note.lengthPeriods += tone.lengthPeriods;
        if (tone.divisor == note.divisor)
            note.soundPeriods += tone.lengthPeriods;
        at += tone.lengthPeriods;
    }
    return notes;
}

// A table holding the tones in order.
inline ToneTable toneTable(const std::vector<TableTone>& tones)
{
    ToneTable table;
    for (const TableTone& t : tones) {
        ++table.toneCount;
        table.toneFrequencies[static_cast<std::size_t>(table.toneCount)] = t.frequency;
        table.toneLengths[static_cast<std::size_t>(table.toneCount)] = t.lengthTicks;
    }
    return table;
}

// The melody as renderMelody writes it (the audio file's frames).
inline std::vector<float> renderOffline(const std::vector<TableTone>& tones)
{
    const Timeline timeline(melodyOf(tones));
    const SquareWave wave(timeline, sampleRate);
    VectorSink sink;
    renderMelody(wave, sink);
    return std::move(sink.frames);
}

// Float frames as the 16-bit frames a device is sent.
inline std::vector<std::int16_t> pcm16Of(const std::vector<float>& frames)
{
    std::vector<std::int16_t> pcm(frames.size());
    toPcm16(frames.data(), pcm.data(), frames.size());
    return pcm;
}

struct Played {
    PlaybackEnd end;
    std::vector<std::int16_t> frames;  // what the device was sent
    int keyCalls;
    int ranDry;
};

// The table played through the playback loop onto a scripted device, with the keys of the script.
inline Played play(const ToneTable& table, std::map<int, std::string> keys = {})
{
    const Timeline timeline(melodyOf(table));
    const SquareWave wave(timeline, sampleRate);
    InstantWaiter waiter;
    ScriptedDevice device(waiter);
    FrameOutput output(wave, device);
    ScriptedKeyboard keyboard(std::move(keys));
    Playback playback(timeline, output, keyboard, waiter);
    const PlaybackEnd end = playback.run();
    return {end, std::move(device.frames), keyboard.calls, device.ranDry};
}

}  // namespace notica::test

