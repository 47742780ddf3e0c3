#include "pulse_tone_output.h"

#include "offline_tone_output.h"
#include "stop_signals.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace notica {

namespace {
// What the stream asks of the server: the frames it keeps ahead of the listener, and the smallest
// request. Small enough that a key taken at the hand-over is taken within a few ms of the heard end
// of the tone; the server may give more, which the hand-over margin then follows.
constexpr pa_usec_t targetLatencyUs = 4000;
constexpr pa_usec_t minimumRequestUs = 1000;
// How long the server may take to answer the connection.
constexpr pa_usec_t connectTimeoutUs = 1'000'000;
// The loop looks at the stream at least this often, to notice a server that went away.
constexpr auto longestSleep = std::chrono::milliseconds(100);

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(MonotonicClock::now().time_since_epoch()).count();
}

}  // namespace

struct PulseToneOutput::Connection {
    ToneEngine* engine = nullptr;
    int sampleRate = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool connectTimedOut = false;  // under the loop's lock

    // Written on libpulse's thread, read by the playback thread.
    std::atomic<std::int64_t> framesWritten{0};
    std::atomic<std::int64_t> largestRequestFrames{0};
    std::atomic<std::int64_t> heardFrames{0};       // heard at heardStampNs
    std::atomic<std::int64_t> heardStampNs{0};
    std::atomic<bool> allWritten{false};            // the last frame went to the server
    std::atomic<bool> drained{false};               // and the server played it
    std::atomic<bool> failed{false};
    // Written by the playback thread, read on libpulse's thread.
    std::atomic<bool> lastToneGiven{false};         // no tone will follow the ones handed over
    std::atomic<bool> paused{false};
    // libpulse's thread's own.
    bool firstWriteDone = false;

    // The playback thread's own.
    bool streamOpened = false;
    bool drainRequested = false;
    std::string failure;
    std::mutex failureLock;  // never taken on the render path

    void fail(const std::string& why)
    {
        {
            std::lock_guard<std::mutex> guard(failureLock);
            if (failure.empty())
                failure = why;
        }
        failed.store(true);
        pa_threaded_mainloop_signal(loop, 0);
    }

    std::string contextError() const { return pa_strerror(pa_context_errno(context)); }
};

namespace {

using Connection = PulseToneOutput::Connection;

void noteHeard(Connection& c, pa_stream* s)
{
    pa_usec_t usec = 0;
    if (pa_stream_get_time(s, &usec) == 0) {
        c.heardFrames.store(static_cast<std::int64_t>(usec) * c.sampleRate / 1'000'000, std::memory_order_relaxed);
        c.heardStampNs.store(monotonicNs(), std::memory_order_release);
    }
}

extern "C" void onWriteRequest(pa_stream* s, size_t byteCount, void* userdata)
{
    // The server wants frames: this renders the engine into libpulse's own buffer and writes it. It
    // takes no lock of ours, allocates nothing of ours and never waits; the frames and times it learns
    // go out through atomics.
    auto& c = *static_cast<Connection*>(userdata);
    if (c.allWritten.load(std::memory_order_relaxed))
        return;
    // After the last tone nothing more is written, not even silence: the drain then ends with the
    // last frame of sound instead of a request later.
    std::size_t framesLeft = byteCount / sizeof(float);
    const bool lastTone = c.lastToneGiven.load(std::memory_order_acquire) && !c.engine->hasPendingTone();
    if (lastTone) {
        const EngineProgress p = c.engine->progress();
        if (p.idle) {
            c.allWritten.store(true, std::memory_order_release);
            return;
        }
        if (p.sounding.tone != 0 && p.sounding.endFrame > p.framesRendered)
            framesLeft = std::min(framesLeft, static_cast<std::size_t>(p.sounding.endFrame - p.framesRendered));
    }
    void* data = nullptr;
    size_t size = framesLeft * sizeof(float);
    if (pa_stream_begin_write(s, &data, &size) != 0 || !data)
        return;
    const std::size_t frameCount = std::min(size / sizeof(float), framesLeft);
    if (frameCount == 0) {
        pa_stream_cancel_write(s);
        return;
    }
    c.engine->render(static_cast<float*>(data), frameCount);
    pa_stream_write(s, data, frameCount * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    c.framesWritten.fetch_add(static_cast<std::int64_t>(frameCount), std::memory_order_release);
    // The first request fills the whole buffer at once; the requests after it are what the hand-over
    // margin must cover.
    if (c.firstWriteDone && static_cast<std::int64_t>(frameCount) > c.largestRequestFrames.load(std::memory_order_relaxed))
        c.largestRequestFrames.store(static_cast<std::int64_t>(frameCount), std::memory_order_relaxed);
    c.firstWriteDone = true;
    noteHeard(c, s);
    if (lastTone && c.engine->progress().idle)
        c.allWritten.store(true, std::memory_order_release);
}

extern "C" void onTimingUpdate(pa_stream* s, int success, void* userdata)
{
    if (success)
        noteHeard(*static_cast<Connection*>(userdata), s);
}

extern "C" void onDrained(pa_stream*, int success, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    if (success) {
        c.drained.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(c.loop, 0);
    }
}

extern "C" void onContextState(pa_context* context, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_threaded_mainloop_signal(c.loop, 0);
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
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED)
        c.fail("the sound server refused the stream: " + c.contextError());
}

extern "C" void onConnectTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto& c = *static_cast<Connection*>(userdata);
    c.connectTimedOut = true;
    pa_threaded_mainloop_signal(c.loop, 0);
}

// Holds libpulse's lock for a call from the playback thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void closeConnection(Connection& c)
{
    if (!c.loop)
        return;
    {
        LoopLock lock(c.loop);
        if (c.stream) {
            pa_stream_set_write_callback(c.stream, nullptr, nullptr);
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

}  // namespace

std::unique_ptr<PulseToneOutput> PulseToneOutput::open(ToneEngine& engine, std::string& error)
{
    auto c = std::make_unique<Connection>();
    c->engine = &engine;
    c->sampleRate = engine.sampleRate();
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
        error = "cannot start libpulse's thread";
        return nullptr;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Notica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.notica.ZenvarNotica");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "notica");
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
    {
        LoopLock lock(c->loop);
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = c->contextError();
        } else {
            pa_context_rttime_new(c->context, pa_rtclock_now() + connectTimeoutUs, onConnectTimeout, c.get());
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(c->context);
                if (state == PA_CONTEXT_READY)
                    break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    error = c->contextError();
                    break;
                }
                if (c->connectTimedOut) {
                    error = "no answer within a second";
                    break;
                }
                pa_threaded_mainloop_wait(c->loop);
            }
        }
        // The connection's own failure is said in `error`, not as a failure of playback.
        c->failed.store(false);
        c->failure.clear();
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
    closeConnection(*c_);
}

bool PulseToneOutput::openStream()
{
    LoopLock lock(c_->loop);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(c_->sampleRate), 1};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    c_->stream = pa_stream_new_with_proplist(c_->context, "Melody", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!c_->stream) {
        c_->fail("cannot create the sound stream: " + c_->contextError());
        return false;
    }
    pa_stream_set_state_callback(c_->stream, onStreamState, c_.get());
    pa_stream_set_write_callback(c_->stream, onWriteRequest, c_.get());
    pa_stream_set_latency_update_callback(c_->stream, nullptr, nullptr);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatencyUs, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(minimumRequestUs, &spec));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                                      | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(c_->stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        c_->fail("cannot open the sound stream: " + c_->contextError());
        return false;
    }
    return true;
}

std::int64_t PulseToneOutput::handOverMarginFrames() const
{
    // The next request may render up to the boundary, and the one before it may come any moment: the
    // tone behind must be there two requests and a fade ahead of the frames written.
    const std::int64_t request = std::max<std::int64_t>(c_->largestRequestFrames.load(std::memory_order_relaxed),
                                                        static_cast<std::int64_t>(minimumRequestUs) * c_->sampleRate / 1'000'000);
    return 2 * request + c_->sampleRate / 1000;
}

bool PulseToneOutput::update(MonotonicClock::time_point)
{
    if (c_->failed.load()) {
        c_->engine->silenceTones();
        return false;
    }
    // The stream opens once a tone waits and its key check is done.
    if (!c_->streamOpened && c_->engine->hasPendingTone()) {
        c_->streamOpened = true;
        if (!openStream())
            return false;
    }
    if (c_->allWritten.load(std::memory_order_acquire) && !c_->drainRequested) {
        c_->drainRequested = true;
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
    if (!c_->streamOpened && c_->engine->hasPendingTone())
        return now;
    if (c_->drainRequested)
        return now + std::chrono::milliseconds(1);
    const EngineProgress p = c_->engine->progress();
    if (c_->allWritten.load(std::memory_order_acquire) || p.sounding.tone == 0 || c_->engine->hasPendingTone())
        return now + std::chrono::milliseconds(1);
    // The moment the frames written reach the hand-over point, at the pace of the sound.
    const std::int64_t framesAhead = p.sounding.endFrame - handOverMarginFrames() - c_->framesWritten.load(std::memory_order_acquire);
    const auto ahead = std::chrono::nanoseconds(std::max<std::int64_t>(framesAhead, 0) * 1'000'000'000 / c_->sampleRate);
    return now + std::min<std::chrono::nanoseconds>(ahead, longestSleep);
}

bool PulseToneOutput::readyForHandOver() const
{
    return c_->engine->readyForHandOver(handOverMarginFrames());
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

void PulseToneOutput::noMoreTones()
{
    c_->lastToneGiven.store(true, std::memory_order_release);
}

void PulseToneOutput::silenceTones()
{
    c_->engine->silenceTones();
    c_->lastToneGiven.store(true, std::memory_order_release);
}

bool PulseToneOutput::finished() const
{
    if (!c_->streamOpened)
        return !c_->engine->hasPendingTone();
    return c_->drained.load(std::memory_order_acquire);
}

HeardPosition PulseToneOutput::heardPosition(MonotonicClock::time_point now) const
{
    std::int64_t heard = c_->heardFrames.load(std::memory_order_relaxed);
    const std::int64_t stamp = c_->heardStampNs.load(std::memory_order_acquire);
    if (stamp != 0 && !c_->paused.load(std::memory_order_relaxed)) {
        const std::int64_t sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - stamp;
        heard += std::max<std::int64_t>(sinceNs, 0) * c_->sampleRate / 1'000'000'000;
    }
    heard = std::min(heard, c_->framesWritten.load(std::memory_order_acquire));
    return heardPositionAt(c_->engine->progress(), heard, c_->sampleRate);
}

void PulseToneOutput::pause()
{
    if (!c_->stream || c_->paused.load())
        return;
    c_->paused.store(true);
    LoopLock lock(c_->loop);
    if (pa_operation* op = pa_stream_cork(c_->stream, 1, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseToneOutput::resume()
{
    if (!c_->stream || !c_->paused.load())
        return;
    LoopLock lock(c_->loop);
    if (pa_operation* op = pa_stream_cork(c_->stream, 0, nullptr, nullptr))
        pa_operation_unref(op);
    c_->paused.store(false);
}

std::string PulseToneOutput::error() const
{
    std::lock_guard<std::mutex> guard(c_->failureLock);
    return c_->failure;
}

std::string PulseToneOutput::describe() const
{
    LoopLock lock(c_->loop);
    std::string text = pa_context_get_server(c_->context) ? pa_context_get_server(c_->context) : "?";
    if (c_->stream) {
        if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(c_->stream)) {
            const pa_sample_spec* spec = pa_stream_get_sample_spec(c_->stream);
            text += ", tlength " + std::to_string(pa_bytes_to_usec(a->tlength, spec) / 1000.0) + " ms, minreq "
                  + std::to_string(pa_bytes_to_usec(a->minreq, spec) / 1000.0) + " ms";
        }
    }
    return text;
}

}  // namespace notica
