#include "poll_waiter.h"

#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace notica {

PollWaiter::PollWaiter(TerminalKeyboard* keyboard) : keyboard_(keyboard) {}

MonotonicClock::time_point PollWaiter::now() const
{
    return MonotonicClock::now();
}

WakeReason PollWaiter::waitUntil(MonotonicClock::time_point until)
{
    for (;;) {
        if (pendingStopSignal() != 0)
            return WakeReason::Stop;
        if (takeSuspendRequest())
            return WakeReason::Suspend;
        auto current = now();
        if (keyboard_)
            keyboard_->resolveTimedOut(current);
        if (current >= until)
            return WakeReason::Time;
        const auto wakeAt = keyboard_ ? std::min(until, keyboard_->sequenceDeadline()) : until;
        const auto wait = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt - current));
        timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        const int keyFd = keyboard_ ? keyboard_->pollFd() : -1;
        pollfd fds[2] = {{stopWakeFd(), POLLIN, 0}, {keyFd, POLLIN, 0}};
        const int ready = ppoll(fds, keyFd >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            return WakeReason::Time;
        if (ready > 0 && (fds[0].revents & POLLIN))
            drainStopWakeFd();
        if (ready > 0 && keyFd >= 0 && fds[1].revents != 0) {
            keyboard_->readAvailable(now());
            // A terminal that hung up stays readable with nothing to read: do not spin on it.
            if (fds[1].revents & (POLLHUP | POLLERR))
                keyboard_->restore();
        }
    }
}

}  // namespace notica
