#pragma once
// The playback loop's sleep on Linux: ppoll on the terminal and the stop signals' wake pipe, with a
// timeout to the nanosecond. Keys that arrive are read into the keyboard's queue at once, so that the
// keyboard knows when each unfinished key began.

#include "terminal_keyboard.h"
#include "waiter.h"

namespace notica {

class PollWaiter : public Waiter {
public:
    // keyboard may be nullptr (no keys are read then); it is not owned.
    explicit PollWaiter(TerminalKeyboard* keyboard);

    MonotonicClock::time_point now() const override;
    // Returns Stop or Suspend as soon as the signal handlers record one, Time once `until` has come.
    WakeReason waitUntil(MonotonicClock::time_point until) override;

private:
    TerminalKeyboard* keyboard_;
};

}  // namespace notica
