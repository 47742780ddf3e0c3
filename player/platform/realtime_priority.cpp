#include "realtime_priority.h"

#include "stop_signals.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace notica {

namespace {

struct ThreadPolicy {
    pid_t thread = 0;
    int policy = SCHED_OTHER;  // with SCHED_RESET_ON_FORK when that was set
    sched_param param{};
    bool granted = false;  // real-time through this request
};

// The threads of this process, by their ids in /proc/self/task; empty when that cannot be read.
std::vector<pid_t> processThreads()
{
    std::vector<pid_t> threads;
    DIR* folder = opendir("/proc/self/task");
    if (!folder)
        return threads;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (id > 0 && end && *end == '\0')
            threads.push_back(static_cast<pid_t>(id));
    }
    closedir(folder);
    return threads;
}

// The threads that run before main (a sanitizer's own, say) are nobody's sound library.
const std::vector<pid_t> threadsBeforeMain = processThreads();

}  // namespace

struct RealtimeScheduling::Request {
    std::mutex lock;
    std::vector<ThreadPolicy> threads;  // under lock
    bool ended = false;                 // under lock: the owner is gone, a late grant is undone at once
};

namespace {

constexpr int realtimeKitTimeoutMs = 2000;

bool debugWanted()
{
    const char* debug = std::getenv("NOTICA_DEBUG");
    return debug && *debug && std::strcmp(debug, "0") != 0;
}

void debugLine(const std::string& text)
{
    if (debugWanted())
        std::fprintf(stderr, "notica: real-time scheduling: %s\n", text.c_str());
}

// RealtimeKit grants nothing to a process that may run longer than this without blocking; it is also
// what stops a runaway real-time loop. The hard limit cannot be raised again, which nothing needs.
// The soft limit, half of it, comes first with SIGXCPU (a stop signal: the sound off, the terminal
// restored); the hard one kills.
void limitRealtimeTime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    const auto most = static_cast<rlim_t>(RealtimeScheduling::maxRealtimeMicroseconds);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > most)
        limit.rlim_max = most;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max / 2)
        limit.rlim_cur = limit.rlim_max / 2;
    setrlimit(RLIMIT_RTTIME, &limit);
}

// SCHED_RR for `thread` by the process's own right; the error's text when the kernel refuses.
bool setRealtimeDirectly(pid_t thread, std::string& error)
{
    sched_param param{};
    param.sched_priority = RealtimeScheduling::priority;
    if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return true;
    int failure = errno;
    // An RLIMIT_RTPRIO below the priority asked for still allows that much.
    rlimit limit{};
    if (failure == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= 1
        && limit.rlim_cur < static_cast<rlim_t>(param.sched_priority)) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
        if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
            return true;
        failure = errno;
    }
    error = std::string("sched_setscheduler: ") + std::strerror(failure);
    return false;
}

// Asks RealtimeKit for SCHED_RR for each of `threads`, threads of this process; blocks until it
// answers, a few seconds at most for each. Which were granted; the bus's or RealtimeKit's message
// for the first that was not.
std::vector<bool> askRealtimeKit(const std::vector<pid_t>& threads, std::string& error)
{
    std::vector<bool> granted(threads.size(), false);
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &failure);
    if (!bus) {
        error = std::string("the system bus: ") + failure.message;
        dbus_error_free(&failure);
        return granted;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                         "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
        const dbus_uint64_t threadId = static_cast<dbus_uint64_t>(threads[i]);
        const dbus_uint32_t priority = RealtimeScheduling::priority;
        if (!call || !dbus_message_append_args(call, DBUS_TYPE_UINT64, &threadId, DBUS_TYPE_UINT32, &priority,
                                               DBUS_TYPE_INVALID)) {
            if (error.empty())
                error = "RealtimeKit: out of memory";
        } else if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, realtimeKitTimeoutMs,
                                                                                 &failure)) {
            granted[i] = true;
            dbus_message_unref(reply);
        } else {
            if (error.empty())
                error = std::string("RealtimeKit: ") + failure.message;
            dbus_error_free(&failure);
        }
        if (call)
            dbus_message_unref(call);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

void restorePolicy(const ThreadPolicy& t)
{
    // Clearing SCHED_RESET_ON_FORK takes CAP_SYS_NICE; without it the flag stays, which is harmless.
    // A library's thread that has ended meanwhile fails with ESRCH, which is as good.
    if (sched_setscheduler(t.thread, t.policy, &t.param) != 0)
        sched_setscheduler(t.thread, t.policy | SCHED_RESET_ON_FORK, &t.param);
}

std::string grantedText(const std::vector<ThreadPolicy>& threads, const char* how)
{
    std::string text;
    for (const ThreadPolicy& t : threads) {
        if (!t.granted)
            continue;
        sched_param param{};
        sched_getparam(t.thread, &param);
        text += (text.empty() ? "" : ", ") + std::string("thread ") + std::to_string(t.thread) + " SCHED_RR "
              + std::to_string(param.sched_priority);
    }
    return text + " " + how;
}

void askInBackground(const std::shared_ptr<RealtimeScheduling::Request>& request, const std::string& directError)
{
    const auto ask = [request, directError] {
        std::vector<pid_t> ids;
        {
            std::lock_guard<std::mutex> guard(request->lock);
            for (const ThreadPolicy& t : request->threads)
                ids.push_back(t.thread);
        }
        std::string error;
        const std::vector<bool> granted = askRealtimeKit(ids, error);
        std::lock_guard<std::mutex> guard(request->lock);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!granted[i])
                continue;
            if (request->ended)
                restorePolicy(request->threads[i]);
            else
                request->threads[i].granted = true;
        }
        if (std::find(granted.begin(), granted.end(), true) != granted.end())
            debugLine(grantedText(request->threads, "from RealtimeKit") + (error.empty() ? "" : " (" + error + ")"));
        else
            debugLine("not granted (" + directError + "; " + error + ")");
    };
    try {
        // The asker is no library's thread, and the stop signals stay with the playback thread.
        StopSignalBlock block;
        std::thread(ask).detach();
    } catch (const std::system_error& e) {
        debugLine("not granted (" + directError + "; cannot start a thread: " + e.what() + ")");
    }
}

}  // namespace

RealtimeScheduling::RealtimeScheduling() : request_(std::make_shared<Request>())
{
    std::vector<pid_t> ids{gettid()};
    for (const pid_t thread : processThreads()) {
        if (thread != ids.front()
            && std::find(threadsBeforeMain.begin(), threadsBeforeMain.end(), thread) == threadsBeforeMain.end())
            ids.push_back(thread);
    }
    std::vector<ThreadPolicy> threads;
    for (const pid_t id : ids) {
        ThreadPolicy t;
        t.thread = id;
        t.policy = sched_getscheduler(id);
        const int base = t.policy & ~SCHED_RESET_ON_FORK;
        if (t.policy >= 0 && sched_getparam(id, &t.param) == 0
            && (base == SCHED_OTHER || base == SCHED_BATCH || base == SCHED_IDLE))
            threads.push_back(t);
    }
    if (threads.empty()) {
        debugLine("real-time already");
        return;
    }
    limitRealtimeTime();
    // The right is the process's: where the calling thread may have it, so may the others (one that
    // has ended meanwhile is passed over).
    std::string error;
    threads.front().granted = setRealtimeDirectly(threads.front().thread, error);
    if (threads.front().granted) {
        for (std::size_t i = 1; i < threads.size(); ++i) {
            std::string ignored;
            threads[i].granted = setRealtimeDirectly(threads[i].thread, ignored);
        }
        debugLine(grantedText(threads, "set directly"));
        request_->threads = std::move(threads);
        return;
    }
    request_->threads = std::move(threads);
    askInBackground(request_, error);
}

RealtimeScheduling::~RealtimeScheduling()
{
    std::lock_guard<std::mutex> guard(request_->lock);
    request_->ended = true;
    for (ThreadPolicy& t : request_->threads) {
        if (t.granted)
            restorePolicy(t);
        t.granted = false;
    }
}

}  // namespace notica
