#pragma once
// The playback loop's sleep on Linux: ppoll on the terminal, the stop signals' wake pipe and, where
// the output's library has descriptors of its own (libpulse), those too, with a timeout to the
// nanosecond. Keys that arrive are read into the keyboard's queue at once, so that the keyboard
// knows when each unfinished key began. Every callback of the library runs in here, on this thread.

#include "terminal_keyboard.h"
#include "waiter.h"

#include <poll.h>

#include <span>

namespace notica {

// A library's main loop run inside the waiter's poll.
class PollSource {
public:
    virtual ~PollSource() = default;
    // Polls `fds` (the waiter's) together with the library's descriptors for at most `timeout`
    // (sooner where the library's own timers say so), then runs what the library has to do. Returns
    // as ppoll does for `fds` (their revents set); `news` tells whether the library brought news for
    // the loop (a drain that ended, a failure, an answer from the server).
    virtual int poll(std::span<pollfd> fds, const timespec& timeout, bool& news) = 0;
};

class PollWaiter : public Waiter {
public:
    // keyboard may be nullptr (no keys are read then); source may be nullptr. Neither is owned.
    explicit PollWaiter(TerminalKeyboard* keyboard, PollSource* source = nullptr);

    MonotonicClock::time_point now() const override;
    // Returns StopSignal or SuspendRequest as soon as the signal handlers record one, OutputNews when
    // the source brought news, Deadline once `until` has come.
    WakeReason waitUntil(MonotonicClock::time_point until) override;

private:
    TerminalKeyboard* keyboard_;
    PollSource* source_;
};

}  // namespace notica
