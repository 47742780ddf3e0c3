#pragma once
// The player's signals.
// - Stop signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
//   SIGXCPU, SIGXFSZ): the handler only records the first one and writes one byte to the wake pipe
//   (both async-signal-safe), which the playback loop's wait polls. The player then cleans up and
//   ends with reraiseStopSignal().
// - SIGTSTP (Ctrl-Z) asks the player to suspend itself; where no shell could continue it, it is
//   ignored instead.
// - SIGPIPE is ignored: a write to a closed pipe fails with EPIPE and is handled as an error.
// - SIGCONT is caught by a handler that does nothing, so that it interrupts the playback loop's wait.
// - Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL): the handler itself runs the undo actions
//   registered in the crash undo list (crash_undo.h), then the signal takes its default action.

#include "signal_mask.h"

#include <signal.h>
#include <time.h>

namespace notica {

// Installs the handlers (leaving alone a signal that was ignored at start), unblocks the signals and
// creates the wake pipe. Returns false (errno set) when that fails.
bool installStopSignals();

// The first stop signal received (any of the list above), 0 when none.
int pendingStopSignal();

// True once per SIGTSTP received since the last call.
bool takeSuspendRequest();

// Whether a job-control shell could continue this process after it stopped itself: it does not lead
// its session, and its parent is in the same session but another process group. Otherwise its
// process group is orphaned, and a stop would last for good.
bool canBeResumedByShell();

// Read end of the wake pipe: readable once a signal arrived. -1 before installStopSignals().
int stopWakeFd();
// Empties the wake pipe, so that it becomes readable again only on the next signal.
void drainStopWakeFd();

// Stops the process by SIGTSTP's default action and returns once it has been continued; where no
// shell could continue it, returns at once.
void suspendSelf();

// Ends the process by the signal's default action, so that the parent sees it killed by signo.
[[noreturn]] void reraiseStopSignal(int signo);

// Blocks the player's stop signals, SIGTSTP and SIGCONT in the calling thread while it lives. Threads
// started meanwhile inherit the block, so that every signal lands on the playback thread and never on
// a library's thread.
class StopSignalBlock : public SignalMask {
public:
    StopSignalBlock();
};

// While a library opens a device on the calling thread, where it may wait without an end (ALSA's
// PulseAudio plugin on a server that failed): the player's signals stay blocked, so that the threads
// the library starts inherit the block, and a timer looks every 20 ms at what is pending. A stop
// signal then ends the process at once by that signal, after the crash undo actions; an open that
// lasts `limitSeconds` writes `line` (a newline is added) to stderr, runs the undo actions and ends
// the process with status 1. Nothing else can end a wait inside the library. One at a time.
class DeviceOpenGuard {
public:
    DeviceOpenGuard(const char* line, int limitSeconds);
    // Stops the timer and puts the signal mask back; a stop signal that came meanwhile arrives now.
    ~DeviceOpenGuard();
    DeviceOpenGuard(const DeviceOpenGuard&) = delete;
    DeviceOpenGuard& operator=(const DeviceOpenGuard&) = delete;

private:
    StopSignalBlock block_;
    timer_t timer_ = {};
    bool timing_ = false;  // false when no timer could be made: then nothing ends the wait
    struct sigaction previousTick_ = {};
};

}  // namespace notica
