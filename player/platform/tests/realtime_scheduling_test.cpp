// notica asks for real-time scheduling while it plays on a live output (here SDL2's dummy driver,
// which plays in real time into nothing): the playback thread is SCHED_RR while the melody sounds
// where the process may have it, and where it may not (an unprivileged user, no system bus) the
// melody plays as before, without a word.

#include "child_process.h"
#include "cpu_overload.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <compare>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace notica::test;

namespace {

const std::string noticaPath = NOTICA_PATH;
constexpr double threeShortTonesSeconds = 3 * 165 / 582.6;  // 0.85 s

struct SeenPolicy {
    int policy = -1;  // as sched_getscheduler reports it, SCHED_RESET_ON_FORK included
    int priority = 0;
    auto operator<=>(const SeenPolicy&) const = default;
};

// Every policy that the thread `thread` of the child showed while the child ran, sampled every 5 ms,
// and the policies any of its other threads showed; then the child's result.
struct Observed {
    std::set<SeenPolicy> playbackThread;
    std::set<SeenPolicy> otherThreads;
    ChildResult result;
};

Observed watchPolicies(ChildProcess& child)
{
    Observed seen;
    const pid_t pid = child.pid();
    const double deadline = monotonicSeconds() + 5;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    while (monotonicSeconds() < deadline) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            break;
        for (const auto& entry : fs::directory_iterator(tasks, error)) {
            const pid_t thread = std::stoi(entry.path().filename().string());
            const int policy = sched_getscheduler(thread);
            sched_param param{};
            if (policy < 0 || sched_getparam(thread, &param) != 0)
                continue;
            (thread == pid ? seen.playbackThread : seen.otherThreads).insert({policy, param.sched_priority});
        }
        sleepSeconds(0.005);
    }
    seen.result = child.wait(5);
    return seen;
}

// Whether this process may set SCHED_RR by itself, tried on a thread of its own.
bool mayHaveRealtime()
{
    bool may = false;
    std::thread probe([&may] {
        sched_param param{};
        param.sched_priority = 1;
        may = sched_setscheduler(0, SCHED_RR, &param) == 0;
    });
    probe.join();
    return may;
}

const std::map<std::string, std::string> dummyOutput{{"SDL_AUDIODRIVER", "dummy"}, {"NOTICA_OUTPUT", ""}};

TEST(RealtimeScheduling, ThePlaybackThreadIsRealTimeWhileItPlays)
{
    if (!mayHaveRealtime())
        GTEST_SKIP() << "this process may not set a real-time policy (no CAP_SYS_NICE, no RLIMIT_RTPRIO)";
    auto env = dummyOutput;
    env["NOTICA_DEBUG"] = "1";
    ChildProcess player(noticaPath, {"314151"}, env);
    const pid_t pid = player.pid();
    const Observed seen = watchPolicies(player);
    ASSERT_EQ(seen.result.status, 0) << seen.result.err;
    EXPECT_TRUE(seen.playbackThread.count({SCHED_RR | SCHED_RESET_ON_FORK, 5})) << "never real-time";
    EXPECT_TRUE(seen.playbackThread.count({SCHED_OTHER, 0})) << "real-time before the output was open";
    // SDL2's own threads, which carry the frames to the device, with it; nothing else of any kind.
    for (const SeenPolicy& p : seen.otherThreads) {
        EXPECT_TRUE(p.policy == SCHED_OTHER || p.policy == (SCHED_RR | SCHED_RESET_ON_FORK))
            << "policy " << p.policy << " priority " << p.priority;
    }
    EXPECT_EQ(seen.result.err.rfind("notica: real-time scheduling: thread " + std::to_string(pid)
                                        + " SCHED_RR 5",
                                    0),
              0u)
        << seen.result.err;
    EXPECT_NE(seen.result.err.find(" set directly\n"), std::string::npos) << seen.result.err;
}

// Only a live output asks: a file is written without it.
TEST(RealtimeScheduling, AnAudioFileIsWrittenWithoutAsking)
{
    const TempFolder folder("notica-rt");
    const ChildResult r = runChild(noticaPath, {"314151"},
                                   {{"NOTICA_OUTPUT", (folder.path() / "m.wav").string()}, {"NOTICA_DEBUG", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// An unprivileged user without a system bus: the melody plays in its time, the threads stay as
// they were, nothing is said; NOTICA_DEBUG=1 tells why in one line.
TEST(RealtimeScheduling, WithoutTheRightTheMelodyPlaysAsBefore)
{
    const uid_t nobody = 65534;
    const bool asRoot = getuid() == 0;
    const auto becomeUnprivileged = [asRoot, nobody] {
        withoutRealtimeRight();
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(126);
    };
    const auto env = withoutSystemBus(dummyOutput);
    ChildProcess player(noticaPath, {"314151"}, env, becomeUnprivileged);
    const Observed seen = watchPolicies(player);
    ASSERT_EQ(seen.result.status, 0) << seen.result.err;
    EXPECT_EQ(seen.result.err, "");
    EXPECT_NEAR(seen.result.seconds, threeShortTonesSeconds + 0.1, 0.2);
    EXPECT_EQ(seen.playbackThread, (std::set<SeenPolicy>{{SCHED_OTHER, 0}}));
    for (const SeenPolicy& p : seen.otherThreads)
        EXPECT_EQ(p.policy, SCHED_OTHER);

    auto debugEnv = env;
    debugEnv["NOTICA_DEBUG"] = "1";
    const ChildResult told = runChild(noticaPath, {"31"}, debugEnv, 5, becomeUnprivileged);
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(told.err.rfind("notica: real-time scheduling: not granted (sched_setscheduler: Operation not permitted; "
                             "the system bus: ",
                             0),
              0u)
        << told.err;
    EXPECT_EQ(told.err.find('\n'), told.err.size() - 1) << told.err;
}

}  // namespace
