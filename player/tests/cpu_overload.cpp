/*
 * Keeps two cores busy with stress-ng and prepares child processes to compete on those cores, with
 * or without real-time scheduling. The cores chosen at the start are kept in the object, which
 * hands them to child setups and prints them as text. The load runs as its own process group, so
 * the destructor can end it with one signal. The free functions below need no such object: one
 * raises a running process group to real-time, the others prepare a child's rights and
 * environment.
 */
#include "cpu_overload.h"

#include "sound_server.h"

#include <linux/capability.h>
#include <signal.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace notica::test {

std::unique_ptr<CpuOverload> CpuOverload::start(int workers, int seconds, std::string& error)
{
    const std::string stress = findProgram("stress-ng");
    if (stress.empty()) {
        error = "stress-ng is not installed";
        return nullptr;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        error = "cannot read this process's cores";
        return nullptr;
    }
    std::unique_ptr<CpuOverload> overload(new CpuOverload);
    CPU_ZERO(&overload->cores_);
    // Takes the lowest allowed cores: with 2, 5 and 7 allowed, 2 and 5 are set.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &overload->cores_);
            ++taken;
        }
    }
    const cpu_set_t cores = overload->cores_;
    overload->leader_ = std::make_unique<ChildProcess>(
        stress, std::vector<std::string>{"--cpu", std::to_string(workers), "--timeout", std::to_string(seconds) + "s", "--quiet"},
        std::map<std::string, std::string>{}, [cores] {
            // The group id becomes the leader's pid, which the destructor's negative pid relies
            // on. Forked workers inherit both group and affinity.
            setpgid(0, 0);
            sched_setaffinity(0, sizeof cores, &cores);
        });
    // The workers are busy once stress-ng has forked them.
    sleepSeconds(0.3);
    return overload;
}

CpuOverload::~CpuOverload()
{
    // Negating a pid of 0 would signal the caller's own group, and negating -1 would signal
    // process 1.
    if (leader_ && leader_->pid() > 0) {
        ::kill(-leader_->pid(), SIGKILL);
        leader_->wait(5);
    }
}

std::function<void()> CpuOverload::pinToLoadedCores(bool mayHaveRealtime) const
{
    // Captured by value, so the setup stays valid after this object is gone.
    const cpu_set_t cores = cores_;
    return [cores, mayHaveRealtime] {
        sched_setaffinity(0, sizeof cores, &cores);
        if (!mayHaveRealtime)
            withoutRealtimeRight();
    };
}

std::string CpuOverload::coreList() const
{
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cores_))
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
    }
    return list;
}

int makeProcessGroupRealtime(pid_t group)
{
    int changed = 0;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The fields after the command, which is in parentheses and may hold anything.
        std::string stat;
        std::getline(std::ifstream(process.path() / "stat"), stat);
        // The last parenthesis counts: "42 (a) b) S 1 42" leaves " S 1 42", so the group read is
        // 42.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0, processGroup = 0;
        if (!(fields >> state >> parent >> processGroup) || processGroup != group)
            continue;
        for (const auto& task : fs::directory_iterator(process.path() / "task", error)) {
            const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
            sched_param param{};
            param.sched_priority = 1;
            // Threads already under another policy keep it and their priority.
            if (sched_getscheduler(thread) == SCHED_OTHER && sched_setscheduler(thread, SCHED_RR, &param) == 0)
                ++changed;
        }
    }
    return changed;
}

void withoutRealtimeRight()
{
    // Dropping from the bounding set takes CAP_SETPCAP; an unprivileged child has no CAP_SYS_NICE anyway.
    prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    // With the hard limit at 0 too, an unprivileged program cannot raise the soft one again.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
}

std::map<std::string, std::string> withoutSystemBus(std::map<std::string, std::string> env)
{
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/notica-no-bus";
    return env;
}

}  // namespace notica::test
