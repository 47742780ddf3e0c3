#pragma once
// Real-time scheduling for the player's one thread, the one that feeds a sound device and runs its
// library's loop, while it plays: SCHED_RR with SCHED_RESET_ON_FORK at a modest priority, so that a
// machine whose every core is busy still lets the thread write the next tone in time. Set directly
// where the process may (CAP_SYS_NICE, or an RLIMIT_RTPRIO), otherwise asked of RealtimeKit on the
// system bus, before playback starts. Asking never fails the caller: where neither grants it, the
// thread runs as before. NOTICA_DEBUG=1 prints one line on stderr with what came of it.

#include <sched.h>

namespace notica {

class RealtimeScheduling {
public:
    // The priority asked for: the PulseAudio daemon's own, well below RealtimeKit's limit of 20.
    static constexpr int priority = 5;
    // The most CPU time the thread may take while real-time without blocking once: RLIMIT_RTTIME is
    // lowered to this first, as RealtimeKit requires (half of it brings SIGXCPU, all of it SIGKILL).
    static constexpr long maxRealtimeMicroseconds = 200000;

    // Asks for real-time scheduling for the calling thread, unless it is real-time already; waits
    // for RealtimeKit's answer (half a second at most, less when a stop signal comes).
    RealtimeScheduling();
    // Puts the thread back to the policy and priority it had.
    ~RealtimeScheduling();
    RealtimeScheduling(const RealtimeScheduling&) = delete;
    RealtimeScheduling& operator=(const RealtimeScheduling&) = delete;

private:
    int policy_ = SCHED_OTHER;  // with SCHED_RESET_ON_FORK when that was set
    sched_param param_{};
    bool granted_ = false;
};

}  // namespace notica
