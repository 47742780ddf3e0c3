#pragma once
// Where a live melody goes: a sound server, SDL2 or the PC speaker. The playback loop decides the
// tones one by one (melody.h, timeline.h) and tells the output, in tone numbers, how far it may play;
// the output says what has been heard and how early it needs each decision. An output never blocks:
// service() does what is due and wakeAt() names when it next has something to do.

#include "timeline.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace notica {

using MonotonicClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// What the listener hears at one moment.
struct HeardPosition {
    std::uint32_t tone = 0;             // the tone heard, from 1; 0 before the first
    std::int64_t nanosecondsHeard = 0;  // the place on the timeline, from the melody's start
};

class ToneOutput {
public:
    virtual ~ToneOutput() = default;

    // The unit in which the output counts the timeline: its sample rate, or 10^9 for nanoseconds.
    virtual std::int64_t unitsPerSecond() const = 0;
    // How long before the heard end of a tone the next one must be decided, in those units.
    virtual std::int64_t leadUnits() const = 0;
    // The place on the timeline heard at `now`, in those units; 0 before the first frame.
    virtual std::int64_t heardAt(MonotonicClock::time_point now) const = 0;

    // Tones 1..tone may sound (tone only grows). The first call starts the output.
    virtual void release(int tone) = 0;
    // No tone after `tone` (at most the last released) sounds: the output plays to its end, then
    // finishes. 0: nothing sounds.
    virtual void stopAfter(int tone) = 0;
    // Sound off at once; nothing more is played.
    virtual void silence() = 0;
    // True once the tone given to stopAfter() has been heard to its end (or after silence()).
    virtual bool finished() const = 0;

    // Does what is due at `now` and checks the output's health. False once it failed; error() then
    // says why in one line, and the sound is off.
    virtual bool service(MonotonicClock::time_point now) = 0;
    // When service() next has something to do.
    virtual MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const = 0;
    // A descriptor that turns readable when the output has news before wakeAt() (its end was heard,
    // it failed); the waiter empties it with a read. -1 when the output has none. Owned by the output.
    virtual int wakeFd() const { return -1; }

    // Ctrl-Z: sound off, the place kept; resume() goes on with the rest of the interrupted tone.
    virtual void pause() = 0;
    virtual void resume() = 0;

    // The reason of the failure; empty while none.
    virtual std::string error() const = 0;
    // True while the output has played nothing for a while although it should have (a stalled sound
    // server): Esc then ends the melody at once, as nothing more would be heard of it.
    virtual bool stalling(MonotonicClock::time_point) const { return false; }
};

}  // namespace notica
