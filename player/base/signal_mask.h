#pragma once
// A change of the calling thread's signal mask for a stretch of code, undone when it ends.

#include <initializer_list>
#include <signal.h>

namespace notica {

// Blocks (SIG_BLOCK) or unblocks (SIG_UNBLOCK) the signals in the calling thread while it lives; the
// destructor gives the thread its mask as it was. Threads started meanwhile inherit the change.
class SignalMask {
public:
    SignalMask(int how, const sigset_t& signals) { pthread_sigmask(how, &signals, &previous_); }
    SignalMask(int how, std::initializer_list<int> signals) : SignalMask(how, setOf(signals)) {}
    ~SignalMask() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalMask(const SignalMask&) = delete;
    SignalMask& operator=(const SignalMask&) = delete;

    static sigset_t setOf(std::initializer_list<int> signals)
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signo : signals)
            sigaddset(&set, signo);
        return set;
    }

private:
    sigset_t previous_;
};

}  // namespace notica
