#pragma once
// Where tones go: a sound server, SDL2, the PC speaker or an audio file. An output never blocks: the
// playback loop asks it what is due, sleeps until the time it names, and hands tones over when it is
// ready for them. Every output places its boundaries through the one timeline (timeline.h).

#include "tone_engine.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace notica {

using MonotonicClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// What the listener hears at one moment.
struct HeardPosition {
    std::uint32_t tone = 0;          // the tone heard, numbered by hand-over from 1; 0 before the first
    std::int64_t nanosecondsHeard = 0;  // time heard since the first frame of the melody
};

// What is heard at heardFrame, from the engine's progress: the tone whose frames hold it, and the time
// since the first frame. For every output that renders the engine into frames.
HeardPosition heardPositionAt(const EngineProgress& progress, std::int64_t heardFrame, int sampleRate);

class ToneOutput {
public:
    virtual ~ToneOutput() = default;

    // Does what is due at `now` (a speaker event, frames for a file) and checks the output's health.
    // Returns false when the output failed; error() then says why in one line, and the sound is off.
    virtual bool update(MonotonicClock::time_point now) = 0;
    // When update() next has something to do, or when readiness or the end may next change.
    virtual MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const = 0;

    // True when a tone may be handed over: nothing sounds, or the sounding tone is so near its end that
    // the next one, handed over now, follows it without a gap (one timer period on the speaker; the
    // buffer ahead of the listener on a sound device). At most one tone waits behind the sounding one.
    virtual bool readyForHandOver() const = 0;
    // Hands a tone over (only when readyForHandOver()). Frequency 0 and 32000 sound silence; length 0
    // silences at once and drops what was handed over.
    virtual void handOver(Tone tone) = 0;
    // The stop on Esc: drops the handed-over tone; the sounding tone plays to its end, unless nothing of
    // it has been heard yet, when it is dropped too.
    virtual void endWithSoundingTone() = 0;
    // Sound off at once, every tone dropped.
    virtual void silenceTones() = 0;
    // No tone follows those handed over: once they have been heard the output drains and finishes.
    virtual void noMoreTones() = 0;
    // True once everything handed over has been heard to its end, and the output may be closed.
    virtual bool finished() const = 0;

    // What is heard now (for the status line).
    virtual HeardPosition heardPosition(MonotonicClock::time_point now) const = 0;

    // Ctrl-Z: sound off, the place kept; resume() goes on with the rest of the interrupted tone.
    virtual void pause() = 0;
    virtual void resume() = 0;

    // The reason of the last failure of update(); empty while none.
    virtual std::string error() const = 0;

    // A descriptor that turns readable when the output has news before the time nextUpdate() named
    // (its end was heard, it failed); the waiter empties it with a read. -1 when the output has none.
    // Owned by the output.
    virtual int wakeFd() const { return -1; }

    // True while the output has played nothing for a while although it should have (a stalled sound
    // server): Esc then ends the melody at once, as nothing more would be heard of it.
    virtual bool stalling(MonotonicClock::time_point) const { return false; }
};

}  // namespace notica
