#include "stop_signals.h"

#include "crash_undo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace notica {

namespace {

constexpr int stopSignalList[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
constexpr int crashSignalList[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::atomic<int> stopSignal{0};
std::atomic<bool> suspendRequested{false};
int wakePipe[2] = {-1, -1};
sigset_t caughtStopSignals;  // the stop signals whose handler is ours; set before any is caught

// The device open under way (DeviceOpenGuard): its line and its deadline on the monotonic clock in
// nanoseconds, 0 when none is under way.
constexpr long openTickNanoseconds = 20'000'000;
std::atomic<long long> openDeadlineNs{0};
char openLine[256];
std::size_t openLineSize = 0;

// The crash handler runs on a stack of its own, so that it also runs when the stack overflowed.
alignas(16) char crashStack[64 * 1024];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                  && std::atomic<long long>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

long long monotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

sigset_t playerSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : stopSignalList)
        sigaddset(&set, signo);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

bool ignoredAtStart(int signo)
{
    struct sigaction inherited = {};
    return sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

extern "C" void onSignal(int signo)
{
    const int savedErrno = errno;
    if (signo == SIGTSTP) {
        suspendRequested.store(true);
    } else {
        int expected = 0;
        stopSignal.compare_exchange_strong(expected, signo);
    }
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// Does nothing: being caught, SIGCONT ends the playback loop's ppoll (EINTR), so that a player
// continued in the foreground after a stop from outside takes the terminal again at once.
extern "C" void onContinue(int) {}

// Installed with SA_RESETHAND and SA_NODEFER: the default action is back in place when this runs, so
// raising the signal again ends the process at once, as does the fault that repeats on return.
extern "C" void onCrash(int signo)
{
    runCrashUndo();
    raise(signo);
}

// The timer of a device open: a stop signal held pending by the block ends the process by its default
// action, and so does the open's time running out, with its line and status 1.
extern "C" void onOpenTick(int)
{
    const long long deadline = openDeadlineNs.load();
    if (deadline == 0)
        return;
    sigset_t pending;
    if (sigpending(&pending) == 0) {
        for (int signo : stopSignalList) {
            // One caught before the block is recorded already; one after it waits, blocked.
            if (stopSignal.load() == signo || (sigismember(&pending, signo) == 1 && sigismember(&caughtStopSignals, signo) == 1)) {
                runCrashUndo();
                reraiseStopSignal(signo);
            }
        }
    }
    if (monotonicNs() >= deadline) {
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, openLine, openLineSize);
        runCrashUndo();
        _exit(1);
    }
}

}  // namespace

bool installStopSignals()
{
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigemptyset(&caughtStopSignals);
    for (int signo : stopSignalList) {
        // A signal ignored by whoever started the player (nohup, a background job) stays ignored.
        if (ignoredAtStart(signo))
            continue;
        if (sigaction(signo, &action, nullptr) != 0)
            return false;
        sigaddset(&caughtStopSignals, signo);
    }
    if (!ignoredAtStart(SIGTSTP)) {
        // Where no shell could continue the player, Ctrl-Z is discarded, as for a program that does
        // not catch it.
        struct sigaction tstp = action;
        if (!canBeResumedByShell())
            tstp.sa_handler = SIG_IGN;
        if (sigaction(SIGTSTP, &tstp, nullptr) != 0)
            return false;
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return false;
    struct sigaction cont = action;
    cont.sa_handler = onContinue;
    if (sigaction(SIGCONT, &cont, nullptr) != 0)
        return false;

    stack_t altStack = {};
    altStack.ss_sp = crashStack;
    altStack.ss_size = sizeof crashStack;
    if (sigaltstack(&altStack, nullptr) != 0)
        return false;
    struct sigaction crash = {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int signo : crashSignalList) {
        if (sigaction(signo, &crash, nullptr) != 0)
            return false;
    }

    // A player started with these signals blocked still answers them; one already pending arrives now.
    const sigset_t set = playerSignals();
    return pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

int pendingStopSignal()
{
    return stopSignal.load();
}

bool takeSuspendRequest()
{
    return suspendRequested.exchange(false);
}

bool canBeResumedByShell()
{
    const pid_t session = getsid(0);
    const pid_t parent = getppid();
    return session != getpid() && getsid(parent) == session && getpgid(parent) != getpgrp();
}

int stopWakeFd()
{
    return wakePipe[0];
}

void drainStopWakeFd()
{
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void suspendSelf()
{
    // A stop that no shell can continue would last for good: then Ctrl-Z only pauses for a moment.
    if (!canBeResumedByShell())
        return;
    // SIGTSTP by its default action, as a program that does not catch it stops: the shell sees the
    // job stopped by SIGTSTP (status 148). The handler comes back once the player is continued.
    struct sigaction byDefault = {};
    struct sigaction handler = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &byDefault, &handler);
    {
        const SignalMask unblocked(SIG_UNBLOCK, {SIGTSTP});
        raise(SIGTSTP);
    }
    sigaction(SIGTSTP, &handler, nullptr);
}

void reraiseStopSignal(int signo)
{
    signal(signo, SIG_DFL);
    const SignalMask unblocked(SIG_UNBLOCK, {signo});
    raise(signo);
    // Not reached for the stop signals, whose default action ends the process.
    _exit(128 + signo);
}

StopSignalBlock::StopSignalBlock() : SignalMask(SIG_BLOCK, playerSignals())
{
}

DeviceOpenGuard::DeviceOpenGuard(const char* line, int limitSeconds)
{
    const std::size_t length = std::min(std::strlen(line), sizeof openLine - 1);
    std::memcpy(openLine, line, length);
    openLine[length] = '\n';
    openLineSize = length + 1;
    // The tick is a real-time signal that only this thread gets (the library's threads inherit it
    // unblocked, but the timer never sends it to them).
    struct sigaction tick = {};
    tick.sa_handler = onOpenTick;
    sigfillset(&tick.sa_mask);
    tick.sa_flags = SA_RESTART;
    if (sigaction(SIGRTMIN, &tick, &previousTick_) != 0)
        return;
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMIN;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
        sigaction(SIGRTMIN, &previousTick_, nullptr);
        return;
    }
    timing_ = true;
    openDeadlineNs.store(monotonicNs() + limitSeconds * 1'000'000'000LL);
    const itimerspec every{{0, openTickNanoseconds}, {0, openTickNanoseconds}};
    timer_settime(timer_, 0, &every, nullptr);
}

DeviceOpenGuard::~DeviceOpenGuard()
{
    if (!timing_)
        return;
    timer_delete(timer_);
    openDeadlineNs.store(0);
    // A tick still pending is dropped with the handler.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGRTMIN, &ignore, nullptr);
    sigaction(SIGRTMIN, &previousTick_, nullptr);
}

}  // namespace notica
