#include "realtime_priority.h"

#include "stop_signals.h"

#include <dbus/dbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace notica {

namespace {

constexpr auto realtimeKitTimeout = std::chrono::milliseconds(500);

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

// Asks RealtimeKit for SCHED_RR for `thread`, a thread of this process, and waits for the answer
// until the timeout or a stop signal; true when it granted it, else the bus's or RealtimeKit's message.
bool askRealtimeKit(pid_t thread, std::string& error)
{
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &failure);
    if (!bus) {
        error = std::string("the system bus: ") + failure.message;
        dbus_error_free(&failure);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool granted = false;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                     "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    const dbus_uint64_t threadId = static_cast<dbus_uint64_t>(thread);
    const dbus_uint32_t priority = RealtimeScheduling::priority;
    DBusPendingCall* pending = nullptr;
    if (!call || !dbus_message_append_args(call, DBUS_TYPE_UINT64, &threadId, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID)
        || !dbus_connection_send_with_reply(bus, call, &pending, DBUS_TIMEOUT_INFINITE) || !pending) {
        error = "RealtimeKit: out of memory";
    } else {
        const auto deadline = std::chrono::steady_clock::now() + realtimeKitTimeout;
        while (!dbus_pending_call_get_completed(pending) && pendingStopSignal() == 0
               && std::chrono::steady_clock::now() < deadline) {
            if (!dbus_connection_read_write_dispatch(bus, 20))
                break;
        }
        if (DBusMessage* reply = dbus_pending_call_steal_reply(pending)) {
            if (dbus_set_error_from_message(&failure, reply)) {
                error = std::string("RealtimeKit: ") + failure.message;
                dbus_error_free(&failure);
            } else
                granted = true;
            dbus_message_unref(reply);
        } else
            error = "RealtimeKit: no answer";
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    if (call)
        dbus_message_unref(call);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

void debugGranted(const char* how)
{
    sched_param param{};
    sched_getparam(0, &param);
    debugLine("thread " + std::to_string(gettid()) + " SCHED_RR " + std::to_string(param.sched_priority) + " " + how);
}

}  // namespace

RealtimeScheduling::RealtimeScheduling()
{
    policy_ = sched_getscheduler(0);
    const int base = policy_ & ~SCHED_RESET_ON_FORK;
    if (policy_ < 0 || sched_getparam(0, &param_) != 0 || (base != SCHED_OTHER && base != SCHED_BATCH && base != SCHED_IDLE)) {
        debugLine("real-time already");
        return;
    }
    limitRealtimeTime();
    std::string directError;
    if (setRealtimeDirectly(0, directError)) {
        granted_ = true;
        debugGranted("set directly");
        return;
    }
    std::string error;
    granted_ = askRealtimeKit(gettid(), error);
    if (granted_)
        debugGranted("from RealtimeKit");
    else
        debugLine("not granted (" + directError + "; " + error + ")");
}

RealtimeScheduling::~RealtimeScheduling()
{
    if (!granted_)
        return;
    // Clearing SCHED_RESET_ON_FORK takes CAP_SYS_NICE; without it the flag stays, which is harmless.
    if (sched_setscheduler(0, policy_, &param_) != 0)
        sched_setscheduler(0, policy_ | SCHED_RESET_ON_FORK, &param_);
}

}  // namespace notica
