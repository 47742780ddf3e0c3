#pragma once
// A machine whose every core is busy, for the tests and the benchmark: stress-ng's busy workers on two
// cores, for a bounded time, with the program under test pinned to the same two.

#include "child_process.h"

#include <sched.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace notica::test {

class CpuOverload {
public:
    // Starts `workers` busy processes on the first two cores this process may use (one, where it may
    // use only one), ending by themselves after `seconds`. Returns nullptr, with the reason (no
    // stress-ng), in `error`.
    static std::unique_ptr<CpuOverload> start(int workers, int seconds, std::string& error);
    // Kills the workers' process group by the id of its leader and reaps the leader.
    ~CpuOverload();
    CpuOverload(const CpuOverload&) = delete;
    CpuOverload& operator=(const CpuOverload&) = delete;

    // A child setup (ChildProcess) that pins the child to the loaded cores; with mayHaveRealtime
    // false, the child also may not set a real-time policy by itself (see withoutRealtimeRight).
    std::function<void()> pinToLoadedCores(bool mayHaveRealtime = true) const;
    // The loaded cores, as taskset names them ("0,1").
    std::string coreList() const;

private:
    CpuOverload() = default;

    cpu_set_t cores_{};
    std::unique_ptr<ChildProcess> leader_;
};

// Gives every thread of the processes in `group` that runs with SCHED_OTHER SCHED_RR at priority 1,
// above any busy process and below every real-time thread of a sound server or of the player. Returns
// how many threads it changed (0 without the right).
int makeProcessGroupRealtime(pid_t group);

// For a child setup: the program that follows may not set a real-time policy by itself (CAP_SYS_NICE
// leaves the bounding set, RLIMIT_RTPRIO becomes 0). Async-signal-safe.
void withoutRealtimeRight();
// An environment entry whose system bus is a socket that is not there: nobody to ask for real-time
// scheduling either.
std::map<std::string, std::string> withoutSystemBus(std::map<std::string, std::string> env);

}  // namespace notica::test
