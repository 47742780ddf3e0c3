// notica asks for real-time scheduling while it plays on a live output (here SDL2's dummy driver,
// which plays in real time into nothing): the playback thread is SCHED_RR while the melody sounds
// where the process may have it, or where RealtimeKit grants it (a private system bus with
// rtkit-daemon, as root), and where it may not (an unprivileged user, no system bus) the melody
// plays as before, without a word.

#include "child_process.h"
#include "cpu_overload.h"
#include "sound_server.h"
#include "temp_folder.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <compare>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A child setup: the player runs as nobody (when the test runs as root) without the right to set a
// real-time policy by itself.
void becomeUnprivileged()
{
    const uid_t nobody = 65534;
    withoutRealtimeRight();
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
        _exit(126);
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
    const auto env = withoutSystemBus(dummyOutput);
    ChildProcess player(noticaPath, {"314151"}, env, becomeUnprivileged);
    const Observed seen = watchPolicies(player);
    ASSERT_EQ(seen.result.status, 0) << seen.result.err;
    EXPECT_EQ(seen.result.err, "");
    // In real time: the whole melody, and no wait for anything beyond it.
    EXPECT_GE(seen.result.seconds, threeShortTonesSeconds);
    EXPECT_LT(seen.result.seconds, threeShortTonesSeconds + 1);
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

// A private system bus with rtkit-daemon on it, and a stand-in for polkit that allows everything
// (polkit itself allows real-time only to a user at a seat). Needs root: rtkit-daemon sets other
// processes' policies.
class PrivateRealtimeKit {
public:
    // Starts the bus, the stand-in and rtkit-daemon; false with the reason in `error`.
    bool start(std::string& error)
    {
        for (const char* program : {"dbus-daemon", "/usr/libexec/rtkit-daemon"}) {
            if ((program[0] == '/' ? access(program, X_OK) != 0 : findProgram(program).empty())) {
                error = std::string(program) + " is not installed (Debian packages dbus and rtkit)";
                return false;
            }
        }
        const fs::path socket = folder_.path() / "system_bus";
        address_ = "unix:path=" + socket.string();
        std::ofstream(folder_.path() / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>" << address_ << "</listen><auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                            | fs::perms::others_read | fs::perms::others_exec);
        bus_ = std::make_unique<ChildProcess>(findProgram("dbus-daemon"),
                                              std::vector<std::string>{"--config-file=" + (folder_.path() / "bus.conf").string(),
                                                                       "--nofork", "--nopidfile"});
        const double deadline = monotonicSeconds() + 5;
        while (!fs::exists(socket) && monotonicSeconds() < deadline)
            sleepSeconds(0.01);
        if (!fs::exists(socket)) {
            error = "the private system bus did not come up: " + bus_->wait(1).err;
            return false;
        }
        chmod(socket.c_str(), 0666);
        DBusError failure;
        dbus_error_init(&failure);
        polkit_ = dbus_connection_open_private(address_.c_str(), &failure);
        if (!polkit_ || !dbus_bus_register(polkit_, &failure)
            || dbus_bus_request_name(polkit_, "org.freedesktop.PolicyKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &failure)
                   != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            error = std::string("the polkit stand-in: ") + (failure.message ? failure.message : "name taken");
            dbus_error_free(&failure);
            return false;
        }
        // rtkit-daemon limits its own resources (no files may grow) unless told not to; its log
        // goes into a file here.
        rtkit_ = std::make_unique<ChildProcess>("/usr/libexec/rtkit-daemon",
                                                std::vector<std::string>{"--stderr", "--no-drop-privileges", "--no-chroot",
                                                                         "--no-canary", "--no-limit-resources"},
                                                std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
        while (monotonicSeconds() < deadline) {
            if (dbus_bus_name_has_owner(polkit_, "org.freedesktop.RealtimeKit1", nullptr)) {
                // From here on the stand-in's thread alone reads the connection.
                answering_ = std::thread([this] { answerPolkit(); });
                return true;
            }
            sleepSeconds(0.02);
        }
        error = "rtkit-daemon did not take its name: " + rtkit_->wait(1).err;
        return false;
    }

    // Stops rtkit-daemon, the stand-in and the bus, each by its own process id or thread.
    ~PrivateRealtimeKit()
    {
        rtkit_.reset();
        stop_ = true;
        if (answering_.joinable())
            answering_.join();
        if (polkit_) {
            dbus_connection_close(polkit_);
            dbus_connection_unref(polkit_);
        }
        bus_.reset();
    }

    const std::string& address() const { return address_; }
    int polkitQuestions() const { return questions_.load(); }

private:
    // Says yes to every CheckAuthorization: (is authorized, no challenge, no details).
    void answerPolkit()
    {
        while (!stop_) {
            dbus_connection_read_write(polkit_, 50);
            while (DBusMessage* call = dbus_connection_pop_message(polkit_)) {
                if (dbus_message_is_method_call(call, "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization")) {
                    DBusMessage* reply = dbus_message_new_method_return(call);
                    DBusMessageIter top, result, details;
                    const dbus_bool_t yes = TRUE, no = FALSE;
                    dbus_message_iter_init_append(reply, &top);
                    dbus_message_iter_open_container(&top, DBUS_TYPE_STRUCT, nullptr, &result);
                    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &yes);
                    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &no);
                    dbus_message_iter_open_container(&result, DBUS_TYPE_ARRAY, "{ss}", &details);
                    dbus_message_iter_close_container(&result, &details);
                    dbus_message_iter_close_container(&top, &result);
                    dbus_connection_send(polkit_, reply, nullptr);
                    dbus_connection_flush(polkit_);
                    dbus_message_unref(reply);
                    ++questions_;
                }
                dbus_message_unref(call);
            }
        }
    }

    TempFolder folder_{"notica-rtkit"};
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> rtkit_;
    DBusConnection* polkit_ = nullptr;  // the stand-in's connection, used by answering_ alone once it runs
    std::thread answering_;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
};

// The process may not set the policy itself: RealtimeKit on the system bus grants it, while the
// melody plays on.
TEST(RealtimeScheduling, RealtimeKitGrantsItWhereTheProcessMayNot)
{
    if (getuid() != 0)
        GTEST_SKIP() << "rtkit-daemon needs root to run on a private bus";
    PrivateRealtimeKit rtkit;
    std::string error;
    if (!rtkit.start(error))
        GTEST_SKIP() << error;
    auto env = dummyOutput;
    env["NOTICA_DEBUG"] = "1";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = rtkit.address();
    ChildProcess player(noticaPath, {"314151"}, env, becomeUnprivileged);
    const Observed seen = watchPolicies(player);
    ASSERT_EQ(seen.result.status, 0) << seen.result.err;
    EXPECT_TRUE(seen.playbackThread.count({SCHED_RR | SCHED_RESET_ON_FORK, 5})) << seen.result.err;
    EXPECT_GE(rtkit.polkitQuestions(), 1);
    EXPECT_NE(seen.result.err.find(" from RealtimeKit\n"), std::string::npos) << seen.result.err;
    // In real time: the whole melody, and no wait for anything beyond it.
    EXPECT_GE(seen.result.seconds, threeShortTonesSeconds);
    EXPECT_LT(seen.result.seconds, threeShortTonesSeconds + 1);
}

}  // namespace
