#pragma once
// The player's signals. SIGINT, SIGTERM and SIGHUP ask it to stop; SIGTSTP (Ctrl-Z) asks it to
// suspend itself. The handlers only record the request, post the registered semaphore and write one
// byte to the wake pipe (all async-signal-safe), so whatever waits in the player wakes at once.

#include <semaphore.h>
#include <signal.h>

namespace notica {

// Installs the handlers (leaving alone a signal that was ignored at start), unblocks the signals and
// creates the wake pipe. Returns false (errno set) when that fails.
bool installStopSignals();

// The stop signal received (SIGINT, SIGTERM or SIGHUP), 0 when none.
int pendingStopSignal();

// True once per SIGTSTP received since the last call.
bool takeSuspendRequest();

// Read end of the wake pipe: readable once a signal arrived. -1 before installStopSignals().
int stopWakeFd();
// Empties the wake pipe, so that it becomes readable again only on the next signal.
void drainStopWakeFd();

// The semaphore the handlers post besides the pipe; nullptr detaches it. Not owned.
void setStopSemaphore(sem_t* semaphore);

// Stops the process (SIGSTOP) and returns once it has been continued.
void suspendSelf();

// Ends the process by the signal's default action, so that the parent sees it killed by signo.
[[noreturn]] void reraiseStopSignal(int signo);

// Blocks the player's signals in the calling thread while it lives. Threads started meanwhile inherit
// the block, so that every signal lands on the playback thread and never on a library's thread.
class StopSignalBlock {
public:
    StopSignalBlock();
    ~StopSignalBlock();
    StopSignalBlock(const StopSignalBlock&) = delete;
    StopSignalBlock& operator=(const StopSignalBlock&) = delete;

private:
    sigset_t previous_;
};

}  // namespace notica
