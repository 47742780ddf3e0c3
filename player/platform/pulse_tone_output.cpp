#include "pulse_tone_output.h"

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
// What the player keeps written ahead of the listener, and when it writes again: some 30 writes a
// second, so that the player stays well under 1% of a core.
constexpr std::int64_t queueTargetUs = 60'000;
constexpr std::int64_t refillBelowUs = 30'000;
// What the hand-over needs beyond the sink's latency and the fade: the wake-up, render and write.
constexpr std::int64_t handOverSlackUs = 2'500;
// How long the server may take to answer the connection, and to start the stream once it was asked.
constexpr auto connectTimeout = std::chrono::seconds(1);
constexpr auto streamStartTimeout = std::chrono::seconds(2);
// Nothing heard, or no answer to a timing request, for this long while playing: the server stopped.
constexpr auto stallTimeout = std::chrono::seconds(2);
// ... and for this long: the server is stalling, and Esc ends the player at once.
constexpr auto stallingTime = std::chrono::milliseconds(250);
// How often the playback thread asks the server for its timing, to notice a server that stopped.
constexpr auto timingRequestInterval = std::chrono::milliseconds(100);
// What taking the next tone needs before a server that reads whole periods takes the period that
// holds its first frames: the wake-up, render and write.
constexpr std::int64_t periodSlackUs = 1'500;
// A server's reading in periods is trusted from this many different stops, and from a period this long.
constexpr int periodStopsNeeded = 3;
constexpr std::int64_t shortestPeriodFrames = 32;
// How far ahead of a tone's heard end the player asks where the server's reading stands.
constexpr std::int64_t askNearBoundaryUs = 45'000;
// The loop looks at the stream at least this often; the end of the drain and a failure wake it at once.
constexpr auto longestSleep = std::chrono::milliseconds(100);
// A server may wait for a whole period of its own before it plays frames held back before a boundary
// (PipeWire does): when what is heard has not moved for this long while writing waits, the next tone
// is handed over at once.
constexpr auto heldStallTime = std::chrono::milliseconds(3);

}  // namespace

// libpulse's objects, and what its thread tells the playback thread.
struct PulseToneOutput::Connection {
    ToneEngine* engine = nullptr;
    int sampleRate = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::vector<float> scratch;    // the engine's frames before they become 16-bit; playback thread only

    // The server's reading, from the timing updates that the playback thread asks for: when each was
    // asked for and where the reading stood in its answer, the last few; and the greatest common
    // divisor of the different stops. Under the loop's lock.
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
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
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

using Connection = PulseToneOutput::Connection;

extern "C" void onDrained(pa_stream*, int success, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    if (success) {
        c.drained.store(true, std::memory_order_release);
        c.wakePlayback();
    } else
        c.fail("the sound server could not play the end of the melody: " + c.contextError());
}

extern "C" void onStreamState(pa_stream* stream, void* userdata);

extern "C" void onTimingUpdated(pa_stream* stream, int success, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index <= 0)
        return;
    const std::int64_t frame = timing->read_index / static_cast<std::int64_t>(sizeof(std::int16_t));
    c.reads[c.readCount++ % Connection::keptReads] = {c.timingAskedAt, frame};
    if (frame != c.lastReadStop) {
        c.lastReadStop = frame;
        c.readStopGcd = std::gcd(c.readStopGcd, frame);
        ++c.readStops;
    }
}

// Creates the stream and asks the server for it, on libpulse's thread as soon as the connection is
// up, so that the server sets it up while the tables are built and the first key is checked.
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
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        startStream(c);
        c.wakePlayback();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        c.fail("the sound server closed the connection: " + c.contextError());
        break;
    default:
        break;
    }
}

extern "C" void onStreamState(pa_stream* stream, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        c.wakePlayback();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        c.fail("the sound server closed the stream: " + c.contextError());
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
ServerWait waitForServer(Connection& c, MonotonicClock::time_point deadline, const std::function<bool()>& done)
{
    for (;;) {
        {
            LoopLock lock(c.loop);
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
        pollfd fds[2] = {{stopWakeFd(), POLLIN, 0}, {c.wakeFd, POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) > 0) {
            if (fds[0].revents & POLLIN)
                drainStopWakeFd();
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = read(c.wakeFd, &count, sizeof count);
            }
        }
    }
}

void closeConnection(Connection& c)
{
    if (c.loop) {
        {
            LoopLock lock(c.loop);
            if (c.stream) {
                pa_stream_set_state_callback(c.stream, nullptr, nullptr);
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
        }
        pa_threaded_mainloop_stop(c.loop);
        pa_threaded_mainloop_free(c.loop);
        c.loop = nullptr;
    }
    if (c.wakeFd >= 0) {
        close(c.wakeFd);
        c.wakeFd = -1;
    }
}

// The server the context was pointed at ("unix:/run/user/1000/pulse/native"); "" when unknown.
std::string serverName(Connection& c)
{
    LoopLock lock(c.loop);
    const char* name = pa_context_get_server(c.context);
    return name ? name : "";
}

std::int64_t framesOfUs(std::int64_t us, int sampleRate)
{
    return us * sampleRate / 1'000'000;
}

}  // namespace

std::unique_ptr<PulseToneOutput> PulseToneOutput::open(ToneEngine& engine, std::string& error,
                                                       const std::function<void()>& meanwhile,
                                                       PulseOpenFailure* failure)
{
    PulseOpenFailure ignored = PulseOpenFailure::NoServer;
    PulseOpenFailure& why = failure ? *failure : ignored;
    why = PulseOpenFailure::NoServer;
    auto c = std::make_unique<Connection>();
    c->engine = &engine;
    c->sampleRate = engine.sampleRate();
    c->scratch.resize(static_cast<std::size_t>(framesOfUs(queueTargetUs, c->sampleRate)));
    c->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c->wakeFd < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
        error = "cannot start libpulse's thread";
        closeConnection(*c);
        return nullptr;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Notica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.notica.ZenvarNotica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "zenvar_notica");
    c->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop), "Notica", properties);
    pa_proplist_free(properties);
    if (!c->context) {
        error = "cannot create a libpulse context";
        closeConnection(*c);
        return nullptr;
    }
    pa_context_set_state_callback(c->context, onContextState, c.get());
    {
        // libpulse's thread starts in here and inherits the block, so signals reach the player's thread.
        StopSignalBlock block;
        if (pa_threaded_mainloop_start(c->loop) != 0) {
            error = "cannot start libpulse's thread";
            closeConnection(*c);
            return nullptr;
        }
    }
    const auto deadline = MonotonicClock::now() + connectTimeout;
    {
        LoopLock lock(c->loop);
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            error = c->contextError();
    }
    if (error.empty()) {
        meanwhile();  // while libpulse's thread connects
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        bool answered = false;  // the server took part in the handshake
        const ServerWait waited = waitForServer(*c, deadline, [&] {
            state = pa_context_get_state(c->context);
            answered = answered || state == PA_CONTEXT_SETTING_NAME;
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        const std::string server = serverName(*c);
        if (waited == ServerWait::Stopped) {
            why = PulseOpenFailure::Stopped;
            error = "interrupted";
        } else if (waited == ServerWait::TimedOut) {
            why = PulseOpenFailure::NoAnswer;
            error = (server.empty() ? "it" : server) + " did not answer within a second";
        } else if (state != PA_CONTEXT_READY) {
            const int code = pa_context_errno(c->context);
            // A server that closes a connection it has just accepted is full: PulseAudio and PipeWire
            // drop the clients beyond their limit that way.
            if (code == PA_ERR_CONNECTIONTERMINATED && !answered) {
                why = PulseOpenFailure::Refused;
                error = "the sound server refused: too many clients";
            }
            else
                error = (server.empty() ? "" : server + ": ") + pa_strerror(code);
        }
        // A connection that never came up is said in `error`, not as a failure of playback.
        if (!error.empty()) {
            c->failed.store(false);
            c->failure.clear();
        }
    }
    if (!error.empty()) {
        closeConnection(*c);
        return nullptr;
    }
    return std::unique_ptr<PulseToneOutput>(new PulseToneOutput(std::move(c)));
}

PulseToneOutput::PulseToneOutput(std::unique_ptr<Connection> connection) : c_(std::move(connection)) {}

PulseToneOutput::~PulseToneOutput()
{
    if (c_->timingRequest) {
        LoopLock lock(c_->loop);
        pa_operation_cancel(c_->timingRequest);
        pa_operation_unref(c_->timingRequest);
        c_->timingRequest = nullptr;
    }
    closeConnection(*c_);
}

bool PulseToneOutput::openStream()
{
    // A server answers within a round trip of the stream's creation, unless nothing in it starts
    // streams (PipeWire without its session manager); a failure or a vanished server ends the wait too.
    const ServerWait waited = waitForServer(*c_, MonotonicClock::now() + streamStartTimeout, [&] {
        return c_->failed.load() || !c_->stream || pa_stream_get_state(c_->stream) != PA_STREAM_CREATING;
    });
    if (waited == ServerWait::Stopped)
        c_->fail("interrupted");
    else if (waited == ServerWait::TimedOut)
        c_->fail("the sound server did not start the stream");
    LoopLock lock(c_->loop);
    if (!c_->failed.load() && (!c_->stream || pa_stream_get_state(c_->stream) != PA_STREAM_READY))
        c_->fail("cannot open the sound stream: " + c_->contextError());
    streamReady_ = !c_->failed.load();
    return streamReady_;
}

MonotonicClock::duration PulseToneOutput::silentFor(MonotonicClock::time_point now) const
{
    if (!streamReady_ || paused_ || framesWritten_ == 0 || c_->drained.load(std::memory_order_acquire))
        return MonotonicClock::duration::zero();
    const bool awaiting = timingRequestedAt_ != MonotonicClock::time_point{}
                          && c_->timingAnswers.load(std::memory_order_acquire) == timingAnswersAtRequest_;
    const auto unanswered = awaiting ? now - timingRequestedAt_ : MonotonicClock::duration::zero();
    // A server that plays slower than real time (PipeWire after its session manager went away) falls
    // behind what real time allows to have been heard.
    const auto behind = std::chrono::nanoseconds((mostHeardFrameAt(now) - heardFrame_) * 1'000'000'000 / c_->sampleRate);
    return std::max({unanswered, now - heardChangedAt_, std::chrono::duration_cast<MonotonicClock::duration>(behind)});
}

bool PulseToneOutput::checkProgress(MonotonicClock::time_point now)
{
    if (!streamReady_ || paused_)
        return true;
    const std::uint32_t answers = c_->timingAnswers.load(std::memory_order_acquire);
    const bool awaiting = timingRequestedAt_ != MonotonicClock::time_point{} && answers == timingAnswersAtRequest_;
    if (!awaiting && now - timingRequestedAt_ >= timingRequestInterval) {
        timingRequestedAt_ = now;
        timingAnswersAtRequest_ = answers;
        LoopLock lock(c_->loop);
        if (pa_operation* op = pa_stream_update_timing_info(c_->stream, onTimingAnswer, c_.get()))
            pa_operation_unref(op);
    }
    const bool drainLate = drainRequested_ && now > drainDueAt_ + stallTimeout && !c_->drained.load();
    if (silentFor(now) >= stallTimeout || drainLate) {
        c_->fail("the sound server stopped playing");
        c_->engine->silenceTones();
        return false;
    }
    return true;
}

bool PulseToneOutput::stalling(MonotonicClock::time_point now) const
{
    return silentFor(now) >= stallingTime;
}

std::int64_t PulseToneOutput::heardFrameAt(MonotonicClock::time_point) const
{
    if (!streamReady_)
        return 0;
    LoopLock lock(c_->loop);
    pa_usec_t usec = 0;
    if (pa_stream_get_time(c_->stream, &usec) != 0)
        return heardFrame_;
    return std::min(framesOfUs(static_cast<std::int64_t>(usec), c_->sampleRate), framesWritten_);
}

std::int64_t PulseToneOutput::mostHeardFrameAt(MonotonicClock::time_point now) const
{
    if (framesWritten_ == 0)
        return 0;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - playingSince_).count();
    const std::int64_t byClock = playingSinceFrame_ + std::max<std::int64_t>(since, 0) * c_->sampleRate / 1'000'000'000;
    return std::min(std::max(heardFrame_, byClock), framesWritten_);
}

std::int64_t PulseToneOutput::handOverLeadFrames() const
{
    std::int64_t sinkFrames = 0;
    if (streamReady_) {
        LoopLock lock(c_->loop);
        if (const pa_timing_info* timing = pa_stream_get_timing_info(c_->stream))
            sinkFrames = framesOfUs(static_cast<std::int64_t>(timing->sink_usec), c_->sampleRate);
    }
    // A sink holds no more than it was given beyond what is heard. A larger figure is a clock that is
    // still settling (an idle PulseAudio sink starts with seconds of it): the latency asked for holds
    // then, and a server that turns out to need more is learned from.
    if (sinkFrames > framesWritten_ - heardFrame_)
        sinkFrames = framesOfUs(askedSinkLatencyUs, c_->sampleRate);
    return std::max(sinkFrames + framesOfUs(handOverSlackUs, c_->sampleRate) + c_->sampleRate / 1000, learnedLeadFrames_);
}

void PulseToneOutput::followServerReading(MonotonicClock::time_point now)
{
    if (!streamReady_ || paused_)
        return;
    const EngineProgress p = c_->engine->progress();
    const bool boundaryNear = p.sounding.tone != 0 && !lastToneGiven_
                           && p.sounding.endFrame - heardFrame_ < framesOfUs(askNearBoundaryUs, c_->sampleRate);
    LoopLock lock(c_->loop);
    if (c_->timingRequest && pa_operation_get_state(c_->timingRequest) != PA_OPERATION_RUNNING) {
        pa_operation_unref(c_->timingRequest);
        c_->timingRequest = nullptr;
    }
    // Until the period is known, and as a boundary nears: each question costs the server a round trip.
    if (!c_->timingRequest && (c_->readStops < periodStopsNeeded || boundaryNear)) {
        c_->timingAskedAt = now;
        c_->timingRequest = pa_stream_update_timing_info(c_->stream, onTimingUpdated, c_.get());
    }
}

MonotonicClock::time_point PulseToneOutput::periodTakenAt() const
{
    constexpr auto unknown = MonotonicClock::time_point::max();
    const EngineProgress p = c_->engine->progress();
    if (!streamReady_ || p.sounding.tone == 0)
        return unknown;
    LoopLock lock(c_->loop);
    const std::int64_t period = c_->readStopGcd;
    if (c_->readStops < periodStopsNeeded || period < shortestPeriodFrames)
        return unknown;
    // The period that holds the first frame held back.
    const std::int64_t held = std::max<std::int64_t>(p.sounding.endFrame - c_->sampleRate / 1000, 0);
    const std::int64_t periodStart = held / period * period;
    // A read that stood at `frame` when the update was asked for at the latest: the periods up to
    // periodStart follow it one a period apart at the soonest, the first right away. The latest of
    // these bounds is the closest.
    auto takenAt = MonotonicClock::time_point::min();
    const std::size_t count = std::min(c_->readCount, Connection::keptReads);
    for (std::size_t i = 0; i < count; ++i) {
        const Connection::ServerRead& read = c_->reads[i];
        const auto ahead = std::chrono::nanoseconds((periodStart - read.frame) * 1'000'000'000 / c_->sampleRate);
        takenAt = std::max(takenAt, read.askedAt + ahead);
    }
    return count == 0 ? unknown : takenAt;
}

std::int64_t PulseToneOutput::holdFrame() const
{
    if (c_->engine->hasPendingTone())
        return std::numeric_limits<std::int64_t>::max();
    if (lastToneGiven_) {
        // Nothing follows: write to the end of the sound and no further, so that the drain ends with it.
        const EngineProgress p = c_->engine->progress();
        return p.sounding.tone != 0 ? p.sounding.endFrame : p.framesRendered + c_->sampleRate / 500;
    }
    // The next tone is not decided: stop before the sounding tone's last frames (its fade, should
    // nothing follow), so that the key of the next tone can still be taken at the last moment.
    const EngineProgress p = c_->engine->progress();
    if (p.sounding.tone != 0)
        return p.sounding.endFrame - c_->sampleRate / 1000;
    return streamOpened_ ? std::numeric_limits<std::int64_t>::max() : framesWritten_;
}

std::int64_t PulseToneOutput::writeLimit(std::int64_t heardFrame) const
{
    return std::min(heardFrame + framesOfUs(queueTargetUs, c_->sampleRate), holdFrame());
}

bool PulseToneOutput::writeUpTo(std::int64_t frameTarget)
{
    LoopLock lock(c_->loop);
    while (framesWritten_ < frameTarget) {
        void* data = nullptr;
        size_t size = static_cast<size_t>(frameTarget - framesWritten_) * sizeof(std::int16_t);
        if (pa_stream_begin_write(c_->stream, &data, &size) != 0 || !data) {
            c_->fail("cannot write to the sound server: " + c_->contextError());
            return false;
        }
        const std::size_t frameCount = std::min({size / sizeof(std::int16_t), c_->scratch.size(),
                                                 static_cast<std::size_t>(frameTarget - framesWritten_)});
        c_->engine->render(c_->scratch.data(), frameCount);
        toPcm16(c_->scratch.data(), static_cast<std::int16_t*>(data), frameCount);
        if (pa_stream_write(c_->stream, data, frameCount * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) != 0) {
            c_->fail("cannot write to the sound server: " + c_->contextError());
            return false;
        }
        framesWritten_ += static_cast<std::int64_t>(frameCount);
        if (lastToneGiven_ && !c_->engine->hasPendingTone() && c_->engine->progress().idle) {
            allWritten_ = true;
            break;
        }
    }
    return true;
}

bool PulseToneOutput::update(MonotonicClock::time_point now)
{
    if (c_->failed.load()) {
        c_->engine->silenceTones();
        return false;
    }
    // Writing starts once a tone waits and its key check is done: the stream asked for at the
    // connection must be set up by then.
    if (!streamOpened_ && c_->engine->hasPendingTone()) {
        streamOpened_ = true;
        if (!openStream())
            return false;
    }
    if (!streamOpened_ || paused_)
        return true;
    const std::int64_t heard = heardFrameAt(now);
    if (heard != heardFrame_ || heardChangedAt_ == MonotonicClock::time_point{})
        heardChangedAt_ = now;
    heardFrame_ = heard;
    lastUpdate_ = now;
    followServerReading(now);
    if (!checkProgress(now))
        return false;
    if (!lastToneGiven_ && holdFrame() <= framesWritten_ && now - heardChangedAt_ >= heldStallTime) {
        // The server waits for more before it plays on: from now on the next tone goes over that much
        // earlier, so that it never has to wait again.
        const EngineProgress p = c_->engine->progress();
        if (p.sounding.tone != 0)
            learnedLeadFrames_ = std::max(learnedLeadFrames_, 2 * (p.sounding.endFrame - heardFrame_) + c_->sampleRate / 1000);
    }
    if (!allWritten_ && lastToneGiven_ && !c_->engine->hasPendingTone() && c_->engine->progress().idle)
        allWritten_ = true;
    if (!allWritten_) {
        if (framesWritten_ == 0)
            playingSince_ = now;
        const std::int64_t mostHeard = mostHeardFrameAt(now);
        const std::int64_t limit = writeLimit(mostHeard);
        // Write in few large pieces: when the queue runs low, or right after a hand-over.
        const bool low = framesWritten_ - mostHeard < framesOfUs(refillBelowUs, c_->sampleRate);
        if (limit > framesWritten_ && (low || c_->engine->hasPendingTone() || lastToneGiven_)) {
            if (!writeUpTo(limit))
                return false;
        }
    }
    if (allWritten_ && !drainRequested_) {
        drainRequested_ = true;
        drainDueAt_ = now + std::chrono::nanoseconds((framesWritten_ - heardFrame_) * 1'000'000'000 / c_->sampleRate);
        LoopLock lock(c_->loop);
        if (pa_operation* op = pa_stream_drain(c_->stream, onDrained, c_.get()))
            pa_operation_unref(op);
        else
            c_->fail("cannot drain the sound stream: " + c_->contextError());
    }
    return true;
}

MonotonicClock::time_point PulseToneOutput::nextUpdate(MonotonicClock::time_point now) const
{
    if (!streamOpened_ && c_->engine->hasPendingTone())
        return now;
    const int rate = c_->sampleRate;
    auto framesToTime = [&](std::int64_t frames) {
        return now + std::chrono::nanoseconds(std::max<std::int64_t>(frames, 0) * 1'000'000'000 / rate);
    };
    if (drainRequested_)
        return now + longestSleep;  // the end of the drain wakes the loop
    // When the queue runs low, unless writing waits for the next tone.
    auto next = now + longestSleep;
    if (holdFrame() > framesWritten_)
        next = framesToTime(framesWritten_ - framesOfUs(refillBelowUs, rate) - mostHeardFrameAt(now));
    // When the next tone is due to be handed over, or a server that waits for more is noticed.
    const EngineProgress p = c_->engine->progress();
    if (p.sounding.tone != 0 && !c_->engine->hasPendingTone() && !lastToneGiven_) {
        const auto takenAt = periodTakenAt();
        if (takenAt != MonotonicClock::time_point::max())
            next = std::min(next, std::max(now, takenAt - std::chrono::microseconds(periodSlackUs)));
        if (takenAt == MonotonicClock::time_point::max() || learnedLeadFrames_ > 0)
            next = std::min(next, framesToTime(p.sounding.endFrame - handOverLeadFrames() - heardFrame_));
        if (holdFrame() <= framesWritten_)
            next = std::min(next, std::max(now, heardChangedAt_ + heldStallTime));
    }
    return std::min(next, now + longestSleep);
}

bool PulseToneOutput::readyForHandOver() const
{
    if (!streamOpened_)
        return c_->engine->readyForHandOver(0);
    if (!c_->engine->readyForHandOver(std::numeric_limits<std::int64_t>::max() / 4))
        return false;
    const EngineProgress p = c_->engine->progress();
    if (p.sounding.tone == 0)
        return true;
    // A server that reads whole periods: just before it takes the period with the held-back frames.
    // Another, or one that has had to wait all the same: the lead ahead of what is heard.
    const auto takenAt = periodTakenAt();
    if (takenAt != MonotonicClock::time_point::max() && lastUpdate_ + std::chrono::microseconds(periodSlackUs) >= takenAt)
        return true;
    if ((takenAt == MonotonicClock::time_point::max() || learnedLeadFrames_ > 0)
        && p.sounding.endFrame - heardFrame_ <= handOverLeadFrames())
        return true;
    return holdFrame() <= framesWritten_ && lastUpdate_ - heardChangedAt_ >= heldStallTime;
}

void PulseToneOutput::handOver(Tone tone)
{
    c_->engine->handOver(tone);
}

void PulseToneOutput::endWithSoundingTone()
{
    c_->engine->endWithSoundingTone();
    noMoreTones();
}

void PulseToneOutput::silenceTones()
{
    c_->engine->silenceTones();
    noMoreTones();
}

void PulseToneOutput::noMoreTones()
{
    lastToneGiven_ = true;
}

bool PulseToneOutput::finished() const
{
    if (!streamOpened_)
        return !c_->engine->hasPendingTone();
    return c_->drained.load(std::memory_order_acquire);
}

HeardPosition PulseToneOutput::heardPosition(MonotonicClock::time_point now) const
{
    return heardPositionAt(c_->engine->progress(), heardFrameAt(now), c_->sampleRate);
}

void PulseToneOutput::pause()
{
    if (!streamReady_ || paused_)
        return;
    paused_ = true;
    LoopLock lock(c_->loop);
    if (pa_operation* op = pa_stream_cork(c_->stream, 1, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseToneOutput::resume()
{
    if (!streamReady_ || !paused_)
        return;
    LoopLock lock(c_->loop);
    if (pa_operation* op = pa_stream_cork(c_->stream, 0, nullptr, nullptr))
        pa_operation_unref(op);
    paused_ = false;
    c_->readCount = 0;  // the server's reading stood still meanwhile
    playingSince_ = MonotonicClock::now();
    playingSinceFrame_ = heardFrame_;
    heardChangedAt_ = playingSince_;
    timingRequestedAt_ = {};
}

int PulseToneOutput::wakeFd() const
{
    return c_->wakeFd;
}

std::string PulseToneOutput::error() const
{
    std::lock_guard<std::mutex> guard(c_->failureLock);
    return c_->failure;
}

}  // namespace notica
