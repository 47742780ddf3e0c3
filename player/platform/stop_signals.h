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

}  // namespace notica
