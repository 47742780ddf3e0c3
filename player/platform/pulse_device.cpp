#include "pulse_device.h"

#include "pcm16.h"
#include "stop_signals.h"

#include <pulse/pulseaudio.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <vector>

namespace notica {

namespace {
// The stream's buffer: with PA_STREAM_ADJUST_LATENCY the server gives the sink (tlength - 2 minreq) / 2
// of latency, here 2 ms, and asks for frames only every minreq, which the player does not need: it
// writes on its own schedule.
constexpr pa_usec_t tlengthUs = 84'000;
constexpr pa_usec_t minreqUs = 40'000;
constexpr std::int64_t askedSinkLatencyUs = (tlengthUs - 2 * minreqUs) / 2;
// How long the server may take to answer the connection, and to start the stream once it was asked.
constexpr auto connectTimeout = std::chrono::seconds(1);
constexpr auto streamStartTimeout = std::chrono::seconds(2);
// How often the playback thread asks the server for its timing, to notice a server that stopped.
constexpr auto timingRequestInterval = std::chrono::milliseconds(100);
// A server's reading in periods is trusted from this many different stops, and from a period this long.
constexpr int periodStopsNeeded = 3;
constexpr std::int64_t shortestPeriodFrames = 32;
}  // namespace

// libpulse's objects, and what its thread tells the playback thread. This is the one place where
// threads meet: libpulse runs its callbacks (the on... functions below) on its own thread with its
// loop's lock held, and they touch only the atomics, the failure (under its mutex), the wake
// descriptor and the server's readings (under the loop's lock); every other field is the playback
// thread's, which uses libpulse's objects and the readings under the same lock (LoopLock).
struct PulseDevice::Connection {
    int sampleRate = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    // The server's reading, from the timing updates that the playback thread asks for: when each was
    // asked for and where the reading stood in its answer, the last few; and the greatest common
    // divisor of the different stops. Written by libpulse's thread in onTimingUpdated and read by the
    // playback thread, both under the loop's lock.
    struct ServerRead {
        MonotonicClock::time_point askedAt{};
        std::int64_t frame = 0;
    };
    static constexpr std::size_t keptReads = 32;
    std::array<ServerRead, keptReads> reads{};
    std::size_t readCount = 0;  // since the stream started or resumed
    MonotonicClock::time_point timingAskedAt{};
    pa_operation* timingRequest = nullptr;  // while it runs
    std::int64_t lastReadStop = 0;
    std::int64_t readStopGcd = 0;
    int readStops = 0;

    std::atomic<bool> drained{false};
    std::atomic<bool> failed{false};
    std::atomic<std::uint32_t> timingAnswers{0};  // timing requests the server answered
    std::mutex failureLock;
    std::string failure;
    int wakeFd = -1;  // an eventfd that libpulse's thread writes when the drain ends or the stream fails

    void wakePlayback() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void fail(const std::string& why)
    {
        {
            std::lock_guard<std::mutex> guard(failureLock);
            if (failure.empty())
                failure = why;
        }
        failed.store(true);
        wakePlayback();
    }

    std::string contextError() const { return pa_strerror(pa_context_errno(context)); }
};

namespace {

using Connection = PulseDevice::Connection;

extern "C" void onDrained(pa_stream*, int success, void* userdata)
{
    auto& connection = *static_cast<Connection*>(userdata);
    if (success) {
        connection.drained.store(true, std::memory_order_release);
        connection.wakePlayback();
    } else
        connection.fail("the sound server could not play the end of the melody: " + connection.contextError());
}

extern "C" void onStreamState(pa_stream* stream, void* userdata);

extern "C" void onTimingUpdated(pa_stream* stream, int success, void* userdata)
{
    auto& connection = *static_cast<Connection*>(userdata);
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index <= 0)
        return;
    const std::int64_t frame = timing->read_index / static_cast<std::int64_t>(sizeof(std::int16_t));
    connection.reads[connection.readCount++ % Connection::keptReads] = {connection.timingAskedAt, frame};
    if (frame != connection.lastReadStop) {
        connection.lastReadStop = frame;
        connection.readStopGcd = std::gcd(connection.readStopGcd, frame);
        ++connection.readStops;
    }
}

// Creates the stream and asks the server for it, on libpulse's thread as soon as the connection is
// up, so that the server sets it up while the tables are built and the first key is checked.
void startStream(Connection& connection)
{
    // 16-bit frames, as in the audio file: PipeWire takes some 4 ms longer to start a float stream.
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(connection.sampleRate), 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    connection.stream = pa_stream_new_with_proplist(connection.context, "Melody", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!connection.stream) {
        connection.fail("cannot create the sound stream: " + connection.contextError());
        return;
    }
    pa_stream_set_state_callback(connection.stream, onStreamState, &connection);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(tlengthUs, &spec));
    // Play as soon as a frame is there, at the start and after a late write alike.
    attributes.prebuf = sizeof(std::int16_t);
    attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(minreqUs, &spec));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                                      | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(connection.stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        connection.fail("cannot open the sound stream: " + connection.contextError());
}

extern "C" void onContextState(pa_context* context, void* userdata)
{
    auto& connection = *static_cast<Connection*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        startStream(connection);
        connection.wakePlayback();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        connection.fail("the sound server closed the connection: " + connection.contextError());
        break;
    default:
        break;
    }
}

extern "C" void onStreamState(pa_stream* stream, void* userdata)
{
    auto& connection = *static_cast<Connection*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        connection.wakePlayback();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        connection.fail("the sound server closed the stream: " + connection.contextError());
        break;
    default:
        break;
    }
}

extern "C" void onTimingAnswer(pa_stream*, int, void* userdata)
{
    static_cast<Connection*>(userdata)->timingAnswers.fetch_add(1, std::memory_order_release);
}

// Holds libpulse's lock for calls from the playback thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

enum class ServerWait { Done, TimedOut, Stopped };

// Waits on the playback thread, libpulse's lock released, until `done` (called under the lock) holds,
// the deadline passes or a stop signal comes. libpulse's thread writes the wake descriptor whenever the
// connection or the stream changes state.
ServerWait waitForServer(Connection& connection, MonotonicClock::time_point deadline, const std::function<bool()>& done)
{
    for (;;) {
        {
            LoopLock lock(connection.loop);
            if (done())
                return ServerWait::Done;
        }
        if (pendingStopSignal() != 0)
            return ServerWait::Stopped;
        const auto now = MonotonicClock::now();
        if (now >= deadline)
            return ServerWait::TimedOut;
        const auto wait = std::min<MonotonicClock::duration>(deadline - now, std::chrono::milliseconds(50));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pollfd fds[2] = {{stopWakeFd(), POLLIN, 0}, {connection.wakeFd, POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) > 0) {
            if (fds[0].revents & POLLIN)
                drainStopWakeFd();
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = read(connection.wakeFd, &count, sizeof count);
            }
        }
    }
}

void closeConnection(Connection& connection)
{
    if (connection.loop) {
        {
            LoopLock lock(connection.loop);
            if (connection.stream) {
                pa_stream_set_state_callback(connection.stream, nullptr, nullptr);
                pa_stream_disconnect(connection.stream);
                pa_stream_unref(connection.stream);
                connection.stream = nullptr;
            }
            if (connection.context) {
                pa_context_set_state_callback(connection.context, nullptr, nullptr);
                pa_context_disconnect(connection.context);
                pa_context_unref(connection.context);
                connection.context = nullptr;
            }
        }
        pa_threaded_mainloop_stop(connection.loop);
        pa_threaded_mainloop_free(connection.loop);
        connection.loop = nullptr;
    }
    if (connection.wakeFd >= 0) {
        close(connection.wakeFd);
        connection.wakeFd = -1;
    }
}

// The server the context was pointed at ("unix:/run/user/1000/pulse/native"); "" when unknown.
std::string serverName(Connection& connection)
{
    LoopLock lock(connection.loop);
    const char* name = pa_context_get_server(connection.context);
    return name ? name : "";
}

std::int64_t framesOfUs(std::int64_t us, int sampleRate)
{
    return timer::positionOf(us * 1000, sampleRate);
}

}  // namespace

std::unique_ptr<PulseDevice> PulseDevice::connect(int sampleRate, std::string& error)
{
    auto connection = std::make_unique<Connection>();
    connection->sampleRate = sampleRate;
    connection->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    connection->loop = pa_threaded_mainloop_new();
    if (!connection->loop) {
        error = "cannot start libpulse's thread";
        closeConnection(*connection);
        return nullptr;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Notica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.notica.ZenvarNotica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "zenvar_notica");
    connection->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop), "Notica", properties);
    pa_proplist_free(properties);
    if (!connection->context) {
        error = "cannot create a libpulse context";
        closeConnection(*connection);
        return nullptr;
    }
    pa_context_set_state_callback(connection->context, onContextState, connection.get());
    {
        // libpulse's thread starts in here and inherits the block, so signals reach the player's thread.
        StopSignalBlock block;
        if (pa_threaded_mainloop_start(connection->loop) != 0) {
            error = "cannot start libpulse's thread";
            closeConnection(*connection);
            return nullptr;
        }
    }
    {
        LoopLock lock(connection->loop);
        if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            error = connection->contextError();
    }
    if (!error.empty()) {
        closeConnection(*connection);
        return nullptr;
    }
    return std::unique_ptr<PulseDevice>(new PulseDevice(std::move(connection), MonotonicClock::now() + connectTimeout));
}

bool PulseDevice::awaitConnection(std::string& error, PulseOpenFailure& failure)
{
    failure = PulseOpenFailure::NoServer;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    bool answered = false;  // the server took part in the handshake
    const ServerWait waited = waitForServer(*connection_, connectDeadline_, [&] {
        state = pa_context_get_state(connection_->context);
        answered = answered || state == PA_CONTEXT_SETTING_NAME;
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    const std::string server = serverName(*connection_);
    if (waited == ServerWait::Stopped) {
        failure = PulseOpenFailure::Stopped;
        error = "interrupted";
    } else if (waited == ServerWait::TimedOut) {
        failure = PulseOpenFailure::NoAnswer;
        error = (server.empty() ? "it" : server) + " did not answer within a second";
    } else if (state != PA_CONTEXT_READY) {
        const int code = pa_context_errno(connection_->context);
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
    connection_->failed.store(false);
    connection_->failure.clear();
    return false;
}

PulseDevice::PulseDevice(std::unique_ptr<Connection> connection, MonotonicClock::time_point connectDeadline)
    : connection_(std::move(connection)), connectDeadline_(connectDeadline)
{
}

PulseDevice::~PulseDevice()
{
    if (connection_->timingRequest) {
        LoopLock lock(connection_->loop);
        pa_operation_cancel(connection_->timingRequest);
        pa_operation_unref(connection_->timingRequest);
        connection_->timingRequest = nullptr;
    }
    closeConnection(*connection_);
}

int PulseDevice::sampleRate() const
{
    return connection_->sampleRate;
}

bool PulseDevice::start()
{
    // A server answers within a round trip of the stream's creation, unless nothing in it starts
    // streams (PipeWire without its session manager); a failure or a vanished server ends the wait too.
    const ServerWait waited = waitForServer(*connection_, MonotonicClock::now() + streamStartTimeout, [&] {
        return connection_->failed.load() || !connection_->stream || pa_stream_get_state(connection_->stream) != PA_STREAM_CREATING;
    });
    if (waited == ServerWait::Stopped)
        connection_->fail("interrupted");
    else if (waited == ServerWait::TimedOut)
        connection_->fail("the sound server did not start the stream");
    LoopLock lock(connection_->loop);
    if (!connection_->failed.load() && (!connection_->stream || pa_stream_get_state(connection_->stream) != PA_STREAM_READY))
        connection_->fail("cannot open the sound stream: " + connection_->contextError());
    return !connection_->failed.load();
}

bool PulseDevice::write(std::span<const std::int16_t> frames)
{
    LoopLock lock(connection_->loop);
    if (pa_stream_write(connection_->stream, frames.data(), frames.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) != 0) {
        connection_->fail("cannot write to the sound server: " + connection_->contextError());
        return false;
    }
    return true;
}

std::int64_t PulseDevice::heardFrame(std::int64_t framesWritten) const
{
    LoopLock lock(connection_->loop);
    pa_usec_t usec = 0;
    if (pa_stream_get_time(connection_->stream, &usec) != 0)
        return lastHeard_;
    lastHeard_ = std::min(framesOfUs(static_cast<std::int64_t>(usec), connection_->sampleRate), framesWritten);
    return lastHeard_;
}

std::int64_t PulseDevice::latencyFrames(std::int64_t framesAhead) const
{
    std::int64_t sinkFrames = 0;
    {
        LoopLock lock(connection_->loop);
        if (const pa_timing_info* timing = pa_stream_get_timing_info(connection_->stream))
            sinkFrames = framesOfUs(static_cast<std::int64_t>(timing->sink_usec), connection_->sampleRate);
    }
    // A sink holds no more than it was given beyond what is heard. A larger figure is a clock that is
    // still settling (an idle PulseAudio sink starts with seconds of it): the latency asked for holds
    // then, and a server that turns out to need more is learned from.
    if (sinkFrames > framesAhead)
        sinkFrames = framesOfUs(askedSinkLatencyUs, connection_->sampleRate);
    return sinkFrames;
}

MonotonicClock::duration PulseDevice::unansweredFor(MonotonicClock::time_point now)
{
    if (paused_)
        return MonotonicClock::duration::zero();
    const std::uint32_t answers = connection_->timingAnswers.load(std::memory_order_acquire);
    const bool awaiting = timingRequestedAt_ != MonotonicClock::time_point{} && answers == timingAnswersAtRequest_;
    if (awaiting)
        return now - timingRequestedAt_;
    if (now - timingRequestedAt_ >= timingRequestInterval) {
        timingRequestedAt_ = now;
        timingAnswersAtRequest_ = answers;
        LoopLock lock(connection_->loop);
        if (pa_operation* op = pa_stream_update_timing_info(connection_->stream, onTimingAnswer, connection_.get()))
            pa_operation_unref(op);
    }
    return MonotonicClock::duration::zero();
}

void PulseDevice::followReading(MonotonicClock::time_point now, bool boundaryNear)
{
    if (paused_)
        return;
    LoopLock lock(connection_->loop);
    if (connection_->timingRequest && pa_operation_get_state(connection_->timingRequest) != PA_OPERATION_RUNNING) {
        pa_operation_unref(connection_->timingRequest);
        connection_->timingRequest = nullptr;
    }
    // Until the period is known, and as a boundary nears: each question costs the server a round trip.
    if (!connection_->timingRequest && (connection_->readStops < periodStopsNeeded || boundaryNear)) {
        connection_->timingAskedAt = now;
        connection_->timingRequest = pa_stream_update_timing_info(connection_->stream, onTimingUpdated, connection_.get());
    }
}

MonotonicClock::time_point PulseDevice::periodTakenAt(std::int64_t frame) const
{
    constexpr auto unknown = MonotonicClock::time_point::max();
    LoopLock lock(connection_->loop);
    const std::int64_t period = connection_->readStopGcd;
    if (connection_->readStops < periodStopsNeeded || period < shortestPeriodFrames)
        return unknown;
    const std::int64_t periodStart = std::max<std::int64_t>(frame, 0) / period * period;
    // A read that stood at `frame` when the update was asked for at the latest: the periods up to
    // periodStart follow it one a period apart at the soonest, the first right away. The latest of
    // these bounds is the closest.
    auto takenAt = MonotonicClock::time_point::min();
    const std::size_t count = std::min(connection_->readCount, Connection::keptReads);
    for (std::size_t i = 0; i < count; ++i) {
        const Connection::ServerRead& read = connection_->reads[i];
        const auto ahead = std::chrono::nanoseconds(timer::nanosecondsOf(periodStart - read.frame, connection_->sampleRate));
        takenAt = std::max(takenAt, read.askedAt + ahead);
    }
    return count == 0 ? unknown : takenAt;
}

bool PulseDevice::drain()
{
    LoopLock lock(connection_->loop);
    if (pa_operation* op = pa_stream_drain(connection_->stream, onDrained, connection_.get())) {
        pa_operation_unref(op);
        return true;
    }
    connection_->fail("cannot drain the sound stream: " + connection_->contextError());
    return false;
}

bool PulseDevice::drained() const
{
    return connection_->drained.load(std::memory_order_acquire);
}

void PulseDevice::dropQueued()
{
    LoopLock lock(connection_->loop);
    if (connection_->stream && pa_stream_get_state(connection_->stream) == PA_STREAM_READY) {
        if (pa_operation* op = pa_stream_flush(connection_->stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

void PulseDevice::setPaused(bool paused)
{
    paused_ = paused;
    if (!paused)
        timingRequestedAt_ = {};
    LoopLock lock(connection_->loop);
    if (!paused)
        connection_->readCount = 0;  // the server's reading stood still meanwhile
    if (pa_operation* op = pa_stream_cork(connection_->stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
}

bool PulseDevice::failed() const
{
    return connection_->failed.load();
}

std::string PulseDevice::error() const
{
    std::lock_guard<std::mutex> guard(connection_->failureLock);
    return connection_->failure;
}

std::string PulseDevice::stallError() const
{
    return "the sound server stopped playing";
}

int PulseDevice::wakeFd() const
{
    return connection_->wakeFd;
}

}  // namespace notica
