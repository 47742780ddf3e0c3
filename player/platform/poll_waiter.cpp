#include "poll_waiter.h"

#include "stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <poll.h>

namespace notica {

PollWaiter::PollWaiter(TerminalKeyboard* keyboard, PollSource* source) : keyboard_(keyboard), source_(source)
{
}

MonotonicClock::time_point PollWaiter::now() const
{
    return MonotonicClock::now();
}

WakeReason PollWaiter::waitUntil(MonotonicClock::time_point until)
{
    for (;;) {
        if (pendingStopSignal() != 0)
            return WakeReason::StopSignal;
        if (takeSuspendRequest())
            return WakeReason::SuspendRequest;
        auto current = now();
        if (keyboard_)
            keyboard_->resolveTimedOut(current);
        if (current >= until)
            return WakeReason::Deadline;
        const auto wakeAt = keyboard_ ? std::min(until, keyboard_->sequenceDeadline()) : until;
        auto wait = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt - current));
        // ppoll may end a timeout late by 0.1% of its length (the kernel's slack for a task that is
        // not real-time): a long wait ends 0.2% early, and the rest is slept with a short timeout.
        if (wait > std::chrono::milliseconds(2))
            wait -= wait / 500;
        timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        // A negative descriptor is left out by ppoll.
        const int keyFd = keyboard_ ? keyboard_->pollFd() : -1;
        pollfd fds[2] = {{stopWakeFd(), POLLIN, 0}, {keyFd, POLLIN, 0}};
        bool news = false;
        const int ready = source_ ? source_->poll(fds, timeout, news) : ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            return WakeReason::Deadline;
        if (ready > 0 && (fds[0].revents & POLLIN))
            drainStopWakeFd();
        if (ready > 0 && keyFd >= 0 && fds[1].revents != 0) {
            keyboard_->readAvailable(now());
            // A terminal that hung up stays readable with nothing to read: do not spin on it.
            if (fds[1].revents & (POLLHUP | POLLERR))
                keyboard_->restore();
        }
        if (news)
            return WakeReason::OutputNews;
    }
}

}  // namespace notica
