#include "pulse_device.h"

#include "stop_signals.h"

#include <pulse/pulseaudio.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace notica {

namespace {
// The stream's buffer: with PA_STREAM_ADJUST_LATENCY the server gives the sink (tlength - 2 minreq) / 2
// of latency, here 2 ms, and asks for frames only every minreq, which the player does not need: it
// writes on its own schedule.
constexpr pa_usec_t tlengthUs = 84'000;
constexpr pa_usec_t minreqUs = 40'000;
// How long the server may take to answer the connection, and to start the stream once it was asked.
constexpr auto connectTimeout = std::chrono::seconds(1);
constexpr auto streamStartTimeout = std::chrono::seconds(2);
// How often the server is asked where its reading stands: often enough to see each of PipeWire's
// periods at its start now and then, and a server that stopped.
constexpr auto timingInterval = std::chrono::milliseconds(20);
// How far the stream's clock may run past the server's last answer.
constexpr auto heardPastAnswer = std::chrono::milliseconds(60);
// A server that answers nothing, or reads none of the frames it holds, for this long has stopped.
constexpr auto stallTimeout = std::chrono::seconds(2);
// How long a cork may take to reach the server before the player stops itself.
constexpr auto corkTimeout = std::chrono::milliseconds(200);
// What the server took ahead of what was heard, in its last answers; the least counted, as a sink
// renders some ms at a time (PulseAudio's beside a recorder of 10 ms drops the late frames of a
// boundary written 5 ms ahead), and the most it may be.
constexpr std::size_t keptTakes = 32;
constexpr auto shortestTake = std::chrono::milliseconds(8);
constexpr auto widestTake = std::chrono::milliseconds(50);

std::int64_t framesOfUs(std::int64_t us, int sampleRate)
{
    return timer::positionOf(us * 1000, sampleRate);
}

std::int64_t framesOf(MonotonicClock::duration d, int sampleRate)
{
    return timer::positionOf(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), sampleRate);
}

timespec timespecOf(MonotonicClock::duration d)
{
    const auto ns = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), 0);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}
}  // namespace

// libpulse's objects and what their callbacks (the on... functions below) tell the device. All of it
// lives on the player's thread: the callbacks run inside poll().
struct PulseDevice::Connection {
    int sampleRate = 0;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    // The poll that libpulse's loop runs: the waiter's descriptors and timeout beside libpulse's.
    std::span<pollfd> callerFds;
    timespec callerTimeout{};
    std::vector<pollfd> pollFds;
    bool news = false;  // a callback had something for the playback loop

    std::string failure;
    bool drainAsked = false;
    bool drained = false;
    bool paused = false;
    bool suspended = false;
    std::int64_t written = 0;
    // The frames written before the loop first waits, sent then as one piece. PulseAudio rewinds its
    // sink, by up to its latency (2 ms), for each piece that reaches a stream the sink has not taken
    // from yet, and the start of the melody heard on the sink's monitor is as much shorter: the first
    // write and the few frames that follow it at once, sent apart and met by a busy server, made two
    // rewinds and 4 ms less.
    std::vector<std::int16_t> startFrames;
    bool started = false;

    // The server's answers.
    pa_operation* timingRequest = nullptr;  // while it runs
    MonotonicClock::time_point requestedAt{};
    MonotonicClock::time_point answeredAt{};
    std::int64_t heardAtAnswer = 0;
    std::int64_t readFrame = -1;  // what the server has taken of the stream
    MonotonicClock::time_point readMovedAt{};
    std::array<std::int64_t, keptTakes> takes{};
    std::size_t takeCount = 0;

    // What heardAt() found.
    MonotonicClock::time_point lastNow{};
    std::int64_t heard = 0;

    void fail(const std::string& why)
    {
        if (failure.empty())
            failure = why;
        news = true;
    }

    std::string contextError() const { return pa_strerror(pa_context_errno(context)); }

    // Sends the frames held for the start; false on a failure, this one or an earlier one.
    bool sendStart()
    {
        if (started || startFrames.empty() || !failure.empty())
            return failure.empty();
        started = true;
        const int sent = pa_stream_write(stream, startFrames.data(), startFrames.size() * sizeof(std::int16_t),
                                         nullptr, 0, PA_SEEK_RELATIVE);
        startFrames.clear();
        startFrames.shrink_to_fit();
        if (sent != 0)
            fail("cannot write to the sound server: " + contextError());
        return failure.empty();
    }

    // The frames the server needs ahead of what is heard.
    std::int64_t neededAhead() const
    {
        std::int64_t most = framesOf(shortestTake, sampleRate);
        for (std::size_t i = 0; i < std::min(takeCount, keptTakes); ++i)
            most = std::max(most, takes[i]);
        return 2 * most + sampleRate / 1000;
    }

    // Watches for news from the server (an answer, the end of the drain, a state) until `done` holds,
    // the deadline passes or a stop signal comes; false unless `done`.
    bool runUntil(MonotonicClock::time_point deadline, const std::function<bool()>& done);
};

namespace {

using Connection = PulseDevice::Connection;

extern "C" int pollWithCaller(pollfd* ufds, unsigned long nfds, int timeoutMs, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    c.pollFds.assign(c.callerFds.begin(), c.callerFds.end());
    c.pollFds.insert(c.pollFds.end(), ufds, ufds + nfds);
    timespec timeout = c.callerTimeout;
    // libpulse's own timers count in whole milliseconds; the caller's to the nanosecond.
    if (timeoutMs >= 0 && static_cast<std::int64_t>(timeoutMs) * 1'000'000
                              < static_cast<std::int64_t>(timeout.tv_sec) * 1'000'000'000 + timeout.tv_nsec)
        timeout = timespecOf(std::chrono::milliseconds(timeoutMs));
    const int ready = ppoll(c.pollFds.data(), c.pollFds.size(), &timeout, nullptr);
    for (std::size_t i = 0; i < c.pollFds.size(); ++i) {
        if (i < c.callerFds.size())
            c.callerFds[i].revents = c.pollFds[i].revents;
        else
            ufds[i - c.callerFds.size()].revents = c.pollFds[i].revents;
    }
    return ready;
}

extern "C" void onDrained(pa_stream*, int success, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    if (success) {
        c.drained = true;
        c.news = true;
    } else
        c.fail("the sound server could not play the end of the melody: " + c.contextError());
}

extern "C" void onLatencyUpdate(pa_stream* stream, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    pa_usec_t usec = 0;
    if (!timing || pa_stream_get_time(stream, &usec) != 0)
        return;
    const auto now = MonotonicClock::now();
    c.answeredAt = now;
    c.heardAtAnswer = framesOfUs(static_cast<std::int64_t>(usec), c.sampleRate);
    if (timing->read_index_corrupt || timing->read_index < 0)
        return;
    const std::int64_t read = timing->read_index / static_cast<std::int64_t>(sizeof(std::int16_t));
    if (read != c.readFrame) {
        c.readFrame = read;
        c.readMovedAt = now;
    }
    // PulseAudio's reading runs a little ahead of what is heard, by the sink's latency; PipeWire's
    // stands at the start of the period it took last, up to a period behind the stream's clock,
    // which runs on meanwhile. Either way the server may take a frame that much before it is heard.
    // A gap wider than any period is a clock still settling (an idle PulseAudio sink starts with
    // hundreds of ms of it, while the server has read nothing).
    const std::int64_t take = std::abs(read - c.heardAtAnswer);
    if (timing->playing && !c.paused && read > 0 && take <= framesOf(widestTake, c.sampleRate))
        c.takes[c.takeCount++ % keptTakes] = take;
}

extern "C" void onSuspended(pa_stream* stream, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    c.suspended = pa_stream_is_suspended(stream) == 1;
    c.readMovedAt = MonotonicClock::now();  // the time suspended is no stall
}

// A new state of the connection or the stream (`what`): ready is news for the loop; failed or
// terminated ends the device with one line.
void followState(Connection& c, bool ready, bool ended, const char* what)
{
    if (ready)
        c.news = true;
    else if (ended)
        c.fail(std::string("the sound server closed the ") + what + ": " + c.contextError());
}

extern "C" void onStreamState(pa_stream* stream, void* userdata)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    followState(*static_cast<Connection*>(userdata), state == PA_STREAM_READY,
                state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED, "stream");
}

// Creates the stream and asks the server for it as soon as the connection is up, so that the server
// sets it up while the melody is built and the first key is checked.
void startStream(Connection& c)
{
    // 16-bit frames, as in the audio file: PipeWire takes some 4 ms longer to start a float stream.
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(c.sampleRate), 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    c.stream = pa_stream_new_with_proplist(c.context, "Melody", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!c.stream) {
        c.fail("cannot create the sound stream: " + c.contextError());
        return;
    }
    pa_stream_set_state_callback(c.stream, onStreamState, &c);
    pa_stream_set_latency_update_callback(c.stream, onLatencyUpdate, &c);
    pa_stream_set_suspended_callback(c.stream, onSuspended, &c);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(tlengthUs, &spec));
    // Play as soon as a frame is there, at the start and after a late write alike.
    attributes.prebuf = sizeof(std::int16_t);
    attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(minreqUs, &spec));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                                      | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(c.stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        c.fail("cannot open the sound stream: " + c.contextError());
}

extern "C" void onContextState(pa_context* context, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        startStream(c);
    followState(c, state == PA_CONTEXT_READY, state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED,
                "connection");
}

void closeConnection(Connection& c)
{
    if (c.timingRequest) {
        pa_operation_cancel(c.timingRequest);
        pa_operation_unref(c.timingRequest);
        c.timingRequest = nullptr;
    }
    if (c.stream) {
        pa_stream_set_state_callback(c.stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(c.stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(c.stream, nullptr, nullptr);
        pa_stream_disconnect(c.stream);
        pa_stream_unref(c.stream);
        c.stream = nullptr;
    }
    if (c.context) {
        pa_context_set_state_callback(c.context, nullptr, nullptr);
        pa_context_disconnect(c.context);
        pa_context_unref(c.context);
        c.context = nullptr;
    }
    if (c.loop) {
        pa_mainloop_free(c.loop);
        c.loop = nullptr;
    }
}

// Why this process could not reach a server, where the cause is its own: no file descriptor left,
// or not the address space for libpulse's memory pools (its own and those the server shares with it,
// 64 MiB each). "" when it has both.
std::string ownShortage()
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0 && (errno == EMFILE || errno == ENFILE))
        return std::strerror(errno);
    if (probe >= 0)
        close(probe);
    constexpr std::size_t poolBytes = 4 * (64u << 20);
    void* pool = mmap(nullptr, poolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pool == MAP_FAILED)
        return "out of memory";
    munmap(pool, poolBytes);
    return "";
}

bool debugWanted()
{
    const char* debug = std::getenv("NOTICA_DEBUG");
    return debug && *debug && std::strcmp(debug, "0") != 0;
}

}  // namespace

bool Connection::runUntil(MonotonicClock::time_point deadline, const std::function<bool()>& done)
{
    for (;;) {
        if (done())
            return true;
        if (pendingStopSignal() != 0)
            return false;
        const auto now = MonotonicClock::now();
        if (now >= deadline)
            return false;
        pollfd fds[1] = {{stopWakeFd(), POLLIN, 0}};
        callerFds = fds;
        callerTimeout = timespecOf(deadline - now);
        if (pa_mainloop_prepare(loop, -1) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            callerFds = {};
            fail("libpulse's loop ended: " + contextError());
            return done();
        }
        callerFds = {};
        if (fds[0].revents & POLLIN)
            drainStopWakeFd();
    }
}

std::unique_ptr<PulseDevice> PulseDevice::connect(int sampleRate, std::string& error)
{
    // libpulse's own lines (out of memory, refused connections) go to the system log, not beside the
    // player's one line; libpulse has no way to turn them off.
    if (!debugWanted())
        setenv("PULSE_LOG_SYSLOG", "1", 0);
    auto connection = std::make_unique<Connection>();
    connection->sampleRate = sampleRate;
    connection->loop = pa_mainloop_new();
    if (!connection->loop) {
        const std::string shortage = ownShortage();
        error = "cannot create libpulse's loop" + (shortage.empty() ? "" : ": " + shortage);
        return nullptr;
    }
    pa_mainloop_set_poll_func(connection->loop, pollWithCaller, connection.get());
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Notica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.notica.ZenvarNotica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "zenvar_notica");
    connection->context = pa_context_new_with_proplist(pa_mainloop_get_api(connection->loop), "Notica", properties);
    pa_proplist_free(properties);
    if (!connection->context) {
        const std::string shortage = ownShortage();
        error = "cannot create a libpulse context" + (shortage.empty() ? "" : ": " + shortage);
        closeConnection(*connection);
        return nullptr;
    }
    pa_context_set_state_callback(connection->context, onContextState, connection.get());
    // A connection that fails at once leaves the context failed: awaitConnection() says why.
    pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    return std::unique_ptr<PulseDevice>(new PulseDevice(std::move(connection), MonotonicClock::now() + connectTimeout));
}

bool PulseDevice::awaitConnection(std::string& error, PulseOpenFailure& failure)
{
    Connection& c = *connection_;
    failure = PulseOpenFailure::NoServer;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    bool answered = false;  // the server took part in the handshake
    const bool done = c.runUntil(connectDeadline_, [&] {
        state = pa_context_get_state(c.context);
        answered = answered || state == PA_CONTEXT_SETTING_NAME;
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    const char* name = pa_context_get_server(c.context);
    const std::string server = name ? name : "";
    const std::string shortage = state == PA_CONTEXT_READY ? "" : ownShortage();
    if (!done && pendingStopSignal() != 0) {
        failure = PulseOpenFailure::Stopped;
        error = "interrupted";
    } else if (!shortage.empty()) {
        failure = PulseOpenFailure::Failed;
        error = "sound server: " + shortage;
    } else if (!done) {
        failure = PulseOpenFailure::NoAnswer;
        error = (server.empty() ? "it" : server) + " did not answer within a second";
    } else if (state != PA_CONTEXT_READY) {
        const int code = pa_context_errno(c.context);
        // A server that closes a connection it has just accepted is full: PulseAudio and PipeWire
        // drop the clients beyond their limit that way.
        if (code == PA_ERR_CONNECTIONTERMINATED && !answered) {
            failure = PulseOpenFailure::Refused;
            error = "the sound server refused: too many clients";
        } else
            error = (server.empty() ? "" : server + ": ") + pa_strerror(code);
    }
    if (error.empty())
        return true;
    // A connection that never came up is said in `error`, not as a failure of playback.
    c.failure.clear();
    return false;
}

PulseDevice::PulseDevice(std::unique_ptr<Connection> connection, MonotonicClock::time_point connectDeadline)
    : connection_(std::move(connection)), connectDeadline_(connectDeadline)
{
}

PulseDevice::~PulseDevice()
{
    closeConnection(*connection_);
}

int PulseDevice::poll(std::span<pollfd> fds, const timespec& timeout, bool& news)
{
    Connection& c = *connection_;
    c.news = false;
    c.sendStart();  // a failure is news
    c.callerFds = fds;
    c.callerTimeout = timeout;
    int ready = 0;
    if (pa_mainloop_prepare(c.loop, -1) < 0 || (ready = pa_mainloop_poll(c.loop)) < 0 || pa_mainloop_dispatch(c.loop) < 0)
        c.fail("libpulse's loop ended: " + c.contextError());
    c.callerFds = {};
    news = c.news;
    ready = 0;
    for (const pollfd& fd : fds)
        ready += fd.revents != 0;
    return ready;
}

bool PulseDevice::write(std::span<const std::int16_t> frames)
{
    Connection& c = *connection_;
    if (!c.failure.empty())
        return false;
    if (!c.stream || pa_stream_get_state(c.stream) != PA_STREAM_READY) {
        // A server answers within a round trip of the stream's creation, unless nothing in it starts
        // streams (PipeWire without its session manager).
        const bool ready = c.runUntil(MonotonicClock::now() + streamStartTimeout, [&] {
            return !c.failure.empty() || (c.stream && pa_stream_get_state(c.stream) != PA_STREAM_CREATING);
        });
        if (!ready && pendingStopSignal() != 0)
            c.fail("interrupted");
        else if (!ready)
            c.fail("the sound server did not start the stream");
        else if (!c.stream || pa_stream_get_state(c.stream) != PA_STREAM_READY)
            c.fail("cannot open the sound stream: " + c.contextError());
        if (!c.failure.empty())
            return false;
        c.readMovedAt = MonotonicClock::now();
    }
    if (!c.started) {
        c.startFrames.insert(c.startFrames.end(), frames.begin(), frames.end());
        c.written += static_cast<std::int64_t>(frames.size());
        return true;
    }
    if (pa_stream_write(c.stream, frames.data(), frames.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) != 0) {
        c.fail("cannot write to the sound server: " + c.contextError());
        return false;
    }
    c.written += static_cast<std::int64_t>(frames.size());
    return true;
}

std::int64_t PulseDevice::heardAt(MonotonicClock::time_point now)
{
    Connection& c = *connection_;
    c.lastNow = now;
    if (!c.stream || !c.failure.empty())
        return c.heard;
    if (c.timingRequest && pa_operation_get_state(c.timingRequest) != PA_OPERATION_RUNNING) {
        pa_operation_unref(c.timingRequest);
        c.timingRequest = nullptr;
    }
    if (c.paused || c.suspended || c.drained) {
        c.readMovedAt = now;
        c.requestedAt = {};
    } else {
        if (!c.timingRequest && now - c.requestedAt >= timingInterval) {
            c.requestedAt = now;
            c.timingRequest = pa_stream_update_timing_info(c.stream, nullptr, nullptr);
        }
        // A server that answers nothing, or holds frames it does not take: PulseAudio stopped, or
        // PipeWire whose graph stopped running (the daemon stopped, its session manager gone).
        const bool unanswered = c.timingRequest && now - c.requestedAt >= stallTimeout;
        const bool notReading = c.readFrame > 0 && c.written > c.readFrame && now - c.readMovedAt >= stallTimeout;
        if (unanswered || notReading)
            c.fail("the sound server stopped playing");
    }
    pa_usec_t usec = 0;
    if (pa_stream_get_time(c.stream, &usec) == 0) {
        std::int64_t heard = framesOfUs(static_cast<std::int64_t>(usec), c.sampleRate);
        if (c.answeredAt != MonotonicClock::time_point{} && !c.paused)
            heard = std::min(heard, c.heardAtAnswer + framesOf(std::min<MonotonicClock::duration>(now - c.answeredAt, heardPastAnswer), c.sampleRate));
        c.heard = std::clamp(heard, c.heard, c.written);
    }
    return c.heard;
}

MonotonicClock::time_point PulseDevice::writeBy(std::int64_t frame) const
{
    const Connection& c = *connection_;
    const std::int64_t ahead = frame - c.heard - c.neededAhead();
    return c.lastNow + std::chrono::nanoseconds(timer::nanosecondsOf(ahead, c.sampleRate));
}

bool PulseDevice::drain()
{
    Connection& c = *connection_;
    if (!c.drainAsked && c.sendStart()) {
        c.drainAsked = true;
        if (pa_operation* op = pa_stream_drain(c.stream, onDrained, &c))
            pa_operation_unref(op);
        else
            c.fail("cannot drain the sound stream: " + c.contextError());
    }
    return c.drained;
}

void PulseDevice::dropQueued()
{
    Connection& c = *connection_;
    c.startFrames.clear();
    if (c.stream && pa_stream_get_state(c.stream) == PA_STREAM_READY) {
        if (pa_operation* op = pa_stream_flush(c.stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

void PulseDevice::setPaused(bool paused)
{
    Connection& c = *connection_;
    c.paused = paused;
    c.takeCount = 0;  // the server's reading stands still meanwhile
    if (!c.stream || pa_stream_get_state(c.stream) != PA_STREAM_READY || !c.sendStart())
        return;
    pa_operation* op = pa_stream_cork(c.stream, paused ? 1 : 0, nullptr, nullptr);
    if (!op)
        return;
    // The player stops itself right after a cork: it must have reached the server by then.
    if (paused)
        c.runUntil(MonotonicClock::now() + corkTimeout, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_operation_unref(op);
}

std::string PulseDevice::error() const
{
    return connection_->failure;
}

}  // namespace notica
