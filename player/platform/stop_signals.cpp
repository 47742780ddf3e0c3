#include "stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace notica {

namespace {

std::atomic<int> stopSignal{0};
std::atomic<bool> suspendRequested{false};
std::atomic<sem_t*> stopSemaphore{nullptr};
int wakePipe[2] = {-1, -1};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<sem_t*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

sigset_t playerSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTSTP);
    return set;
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
    if (sem_t* semaphore = stopSemaphore.load())
        sem_post(semaphore);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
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
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
        // A signal ignored by whoever started the player (nohup, a background job) stays ignored.
        struct sigaction inherited = {};
        if (sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        if (sigaction(signo, &action, nullptr) != 0)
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

void setStopSemaphore(sem_t* semaphore)
{
    stopSemaphore.store(semaphore);
}

void suspendSelf()
{
    raise(SIGSTOP);
}

void reraiseStopSignal(int signo)
{
    signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
    // Not reached for the stop signals, whose default action ends the process.
    _exit(128 + signo);
}

StopSignalBlock::StopSignalBlock()
{
    const sigset_t set = playerSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalBlock::~StopSignalBlock()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace notica
