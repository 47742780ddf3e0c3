#pragma once
// The playback loop's sleep on Linux: ppoll on the terminal, the stop signals' wake pipe and the output's
// wake-up descriptor, with a
// timeout to the nanosecond. Keys that arrive are read into the keyboard's queue at once, so that the
// keyboard knows when each unfinished key began.

#include "terminal_keyboard.h"
#include "waiter.h"

namespace notica {

class PollWaiter : public Waiter {
public:
    // keyboard may be nullptr (no keys are read then); it is not owned. outputWakeFd, when not -1, ends
    // a wait early with OutputNews once it is readable (ToneOutput::wakeFd()).
    explicit PollWaiter(TerminalKeyboard* keyboard, int outputWakeFd = -1);

    MonotonicClock::time_point now() const override;
    // Returns StopSignal or SuspendRequest as soon as the signal handlers record one, Deadline once
    // `until` has come.
    WakeReason waitUntil(MonotonicClock::time_point until) override;

private:
    TerminalKeyboard* keyboard_;
    int outputWakeFd_;
};

}  // namespace notica
