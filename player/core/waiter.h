#pragma once
// How the playback loop sleeps: until a time, woken early by a request to stop or to suspend. Keys that
// arrive meanwhile are read into the keyboard's queue by the waiter, never taken.

#include "tone_output.h"

namespace notica {

enum class WakeReason {
    Deadline,        // the time asked for came
    OutputNews,      // the output has news before the time (its end was heard, it failed)
    StopSignal,      // a stop signal: the loop ends at once, the sound off
    SuspendRequest,  // Ctrl-Z: the loop returns so that its owner can stop the process
};

class Waiter {
public:
    virtual ~Waiter() = default;
    virtual MonotonicClock::time_point now() const = 0;
    // Sleeps until `until` at the latest; returns early with the reason that woke it.
    virtual WakeReason waitUntil(MonotonicClock::time_point until) = 0;
};

}  // namespace notica
