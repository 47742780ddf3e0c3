#pragma once
// Real-time scheduling for the thread that feeds a sound device, while it plays: SCHED_RR with
// SCHED_RESET_ON_FORK at a modest priority, so that a machine whose every core is busy still lets the
// thread write the next tone in time. The sound library's own threads get it too: libpulse's thread
// is the one that carries the written frames to the server, and is as late as it is on a busy core. Set directly where the process may (CAP_SYS_NICE, or an
// RLIMIT_RTPRIO), otherwise granted by RealtimeKit on the system bus. Asking never holds the caller
// up and never fails it: where neither grants it, the thread runs as before. NOTICA_DEBUG=1 prints
// one line on stderr with what came of it.

#include <memory>

namespace notica {

class RealtimeScheduling {
public:
    // The priority asked for: the PulseAudio daemon's own, well below RealtimeKit's limit of 20.
    static constexpr int priority = 5;
    // The most CPU time the thread may take while real-time without blocking once: RLIMIT_RTTIME is
    // lowered to this first, as RealtimeKit requires (half of it brings SIGXCPU, all of it SIGKILL).
    static constexpr long maxRealtimeMicroseconds = 200000;

    // Asks for real-time scheduling for the calling thread and for every thread the process started
    // since it began (in the player, the sound library's: create this once the output is open), each
    // unless it is real-time already. The direct way is tried at once; RealtimeKit is asked on a
    // thread of its own, so the caller goes on and the policy changes when the answer comes.
    RealtimeScheduling();
    // Puts the threads back to the policy and priority each had; an answer still to come from
    // RealtimeKit is undone as it comes.
    ~RealtimeScheduling();
    RealtimeScheduling(const RealtimeScheduling&) = delete;
    RealtimeScheduling& operator=(const RealtimeScheduling&) = delete;

    struct Request;  // the threads, their former policies and the answer; shared with RealtimeKit's asker

private:
    std::shared_ptr<Request> request_;
};

}  // namespace notica
