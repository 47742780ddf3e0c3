#pragma once
// Where a live melody goes: a sound server, SDL2 or the PC speaker. The playback loop decides the
// tones one by one (melody.h, timeline.h) and tells the output, in tone numbers, how far it may play;
// the output says what has been heard and the latest moment at which the next decision must come. An
// output never blocks: service() does what is due and wakeAt() names when it next has something to do.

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

// How an output stands after service().
enum class OutputState {
    Playing,   // playing, or waiting for the next decision
    Stalling,  // nothing has been heard for a while although it should have (a stalled sound server)
    Finished,  // the last tone has been heard to its end, or the sound was silenced
    Failed,    // error() says why in one line; the sound is off
};

class ToneOutput {
public:
    // unitsPerSecond: the unit in which the output counts the timeline (its sample rate, or 10^9 for
    // nanoseconds).
    explicit ToneOutput(std::int64_t unitsPerSecond) : unitsPerSecond_(unitsPerSecond) {}
    virtual ~ToneOutput() = default;

    std::int64_t unitsPerSecond() const { return unitsPerSecond_; }
    // The reason of the failure; empty while none.
    const std::string& error() const { return error_; }

    // The place on the timeline heard at `now` (as of the last service() for an output with a clock
    // of its own), in the output's units; 0 before the first tone.
    virtual std::int64_t heardAt(MonotonicClock::time_point now) const = 0;
    // The latest moment at which the tone after `tone` (a released one) must be decided for it to
    // follow without a gap; a moment already past when the decision is due at once.
    virtual MonotonicClock::time_point decideBy(int tone) const = 0;
    // Tones 1..tone may sound (tone only grows; the first call starts the output). `last`: no tone
    // after `tone` sounds, so the output plays to its end and then finishes (tone 0: nothing sounds).
    virtual void release(int tone, bool last) = 0;
    // Sound off at once; nothing more is played.
    virtual void silence() = 0;
    // Does what is due at `now` and checks the output's health.
    virtual OutputState service(MonotonicClock::time_point now) = 0;
    // When service() next has something to do.
    virtual MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const = 0;
    // Ctrl-Z: sound off, the place kept (true); the rest of the interrupted tone goes on (false).
    virtual void setPaused(bool paused) = 0;

protected:
    // Keeps the first reason given.
    void setError(std::string why)
    {
        if (error_.empty())
            error_ = std::move(why);
    }

private:
    std::int64_t unitsPerSecond_;
    std::string error_;
};

}  // namespace notica
