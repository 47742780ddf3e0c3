#include "sdl_tone_output.h"

#include "sdl_library.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <atomic>

namespace notica {

namespace {
// Frames the sound server may still hold after the device's own buffers, at most.
constexpr double serverLatencySeconds = 0.15;
// Buffers rendered silent after the last sound before the device may be closed.
constexpr int drainBuffers = 4;
// No frame rendered for this long while playing: the device stalled.
constexpr auto stallTime = std::chrono::seconds(2);
// The loop looks at the device at least this often, to notice a stall.
constexpr auto longestSleep = std::chrono::milliseconds(250);
}  // namespace

// Written by the audio callback, read by the playback thread: atomics only.
struct SdlToneOutput::Device {
    const SdlLibrary* sdl = nullptr;
    SDL_AudioDeviceID id = 0;
    int bufferFrames = 0;
    std::int64_t drainFrames = 0;
    std::int64_t burstGapNs = 0;  // callbacks closer than this come in one burst
    ToneEngine* engine = nullptr;

    std::atomic<std::int64_t> framesPlayed{0};      // frames handed to the device so far
    std::atomic<std::int64_t> lastAudibleFrame{0};  // framesPlayed at the end of the last audible buffer
    // Some servers (PipeWire) call back several times in a row for one large buffer of their own: the
    // hand-over margin grows to the widest such burst seen, so the next tone is always there in time.
    std::atomic<std::int64_t> widestBurstFrames{0};
    // The callback's own.
    std::int64_t burstFrames = 0;
    std::int64_t lastCallbackNs = 0;
};

namespace {

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(MonotonicClock::now().time_since_epoch()).count();
}

extern "C" void SDLCALL renderCallback(void* userdata, Uint8* stream, int byteCount)
{
    // Real-time audio thread: it renders the engine and stores a few atomics; no lock, no allocation,
    // no I/O, no wait.
    auto& d = *static_cast<SdlToneOutput::Device*>(userdata);
    const auto frameCount = static_cast<std::size_t>(byteCount) / sizeof(float);
    const std::int64_t now = monotonicNs();
    d.burstFrames = (now - d.lastCallbackNs < d.burstGapNs ? d.burstFrames : 0) + static_cast<std::int64_t>(frameCount);
    d.lastCallbackNs = now;
    if (d.burstFrames > d.widestBurstFrames.load(std::memory_order_relaxed))
        d.widestBurstFrames.store(d.burstFrames, std::memory_order_relaxed);
    const bool audible = !d.engine->progress().idle || d.engine->hasPendingTone();
    d.engine->render(reinterpret_cast<float*>(stream), frameCount);
    const std::int64_t played = d.framesPlayed.load(std::memory_order_relaxed) + static_cast<std::int64_t>(frameCount);
    if (audible)
        d.lastAudibleFrame.store(played, std::memory_order_relaxed);
    d.framesPlayed.store(played, std::memory_order_release);
}

}  // namespace

std::unique_ptr<SdlToneOutput> SdlToneOutput::open(ToneEngine& engine, std::string& error)
{
    const SdlLibrary* sdl = loadSdlLibrary(error);
    if (!sdl)
        return nullptr;
    sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Notica");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Melody");
    if (sdl->initSubSystem(SDL_INIT_AUDIO) != 0) {
        error = sdl->getError();
        return nullptr;
    }
    auto device = std::make_unique<Device>();
    device->sdl = sdl;
    device->engine = &engine;
    SDL_AudioSpec wanted = {};
    wanted.freq = engine.sampleRate();
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    wanted.callback = renderCallback;
    wanted.userdata = device.get();
    SDL_AudioSpec obtained = {};
    // Rate, format and channels stay as asked (SDL converts if the device differs); the buffer may not.
    device->id = sdl->openAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device->id == 0) {
        error = sdl->getError();
        sdl->quitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    device->bufferFrames = obtained.samples;
    device->burstGapNs = std::int64_t{250'000'000} * obtained.samples / obtained.freq;
    device->drainFrames = static_cast<std::int64_t>(drainBuffers) * obtained.samples
                          + static_cast<std::int64_t>(serverLatencySeconds * obtained.freq);
    return std::unique_ptr<SdlToneOutput>(new SdlToneOutput(engine, std::move(device)));
}

std::unique_ptr<SdlToneOutput> SdlToneOutput::openWithoutServer(ToneEngine& engine, std::string& error)
{
    const SdlLibrary* sdl = loadSdlLibrary(error);
    if (!sdl)
        return nullptr;
    std::string drivers;
    for (int i = 0; i < sdl->getNumAudioDrivers(); ++i) {
        const std::string name = sdl->getAudioDriver(i);
        // dummy and disk play into nothing: only SDL_AUDIODRIVER chooses them.
        if (name != "pulseaudio" && name != "dummy" && name != "disk")
            drivers += (drivers.empty() ? "" : ",") + name;
    }
    if (!drivers.empty())
        sdl->setHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
    const char* server = std::getenv("PULSE_SERVER");
    if (!server || !*server) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string folder = runtime && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
        setenv("PULSE_SERVER", ("unix:" + folder + "/pulse/native").c_str(), 1);
    }
    return open(engine, error);
}

SdlToneOutput::SdlToneOutput(ToneEngine& engine, std::unique_ptr<Device> device)
    : engine_(engine), device_(std::move(device))
{
}

SdlToneOutput::~SdlToneOutput()
{
    device_->sdl->closeAudioDevice(device_->id);
    device_->sdl->quitSubSystem(SDL_INIT_AUDIO);
}

std::int64_t SdlToneOutput::handOverMarginFrames() const
{
    return engine_.periodFrames()
         + std::max<std::int64_t>(device_->bufferFrames, device_->widestBurstFrames.load(std::memory_order_relaxed));
}

bool SdlToneOutput::update(MonotonicClock::time_point now)
{
    if (stalled_)
        return false;
    // The device starts once a tone waits and its key check is done.
    if (!started_ && engine_.hasPendingTone()) {
        started_ = true;
        device_->sdl->pauseAudioDevice(device_->id, 0);
        lastProgressAt_ = now;
    }
    const std::int64_t played = device_->framesPlayed.load(std::memory_order_acquire);
    if (played != lastFramesSeen_ || !started_ || paused_) {
        lastFramesSeen_ = played;
        lastProgressAt_ = now;
    } else if (now - lastProgressAt_ > stallTime) {
        stalled_ = true;
        engine_.silenceTones();
        return false;
    }
    return true;
}

MonotonicClock::time_point SdlToneOutput::nextUpdate(MonotonicClock::time_point now) const
{
    if (!started_ && engine_.hasPendingTone())
        return now;
    const EngineProgress p = engine_.progress();
    const int rate = engine_.sampleRate();
    std::int64_t framesAhead = 0;
    if (p.sounding.tone != 0 && !engine_.hasPendingTone())
        framesAhead = p.sounding.endFrame - p.framesRendered - handOverMarginFrames();
    else if (p.idle)
        framesAhead = device_->lastAudibleFrame.load(std::memory_order_relaxed) + device_->drainFrames
                      - device_->framesPlayed.load(std::memory_order_relaxed);
    else
        framesAhead = device_->bufferFrames;
    const auto ahead = std::chrono::nanoseconds(std::max<std::int64_t>(framesAhead, 0) * 1'000'000'000 / rate);
    return now + std::clamp<std::chrono::nanoseconds>(ahead, std::chrono::milliseconds(1), longestSleep);
}

bool SdlToneOutput::readyForHandOver() const
{
    return engine_.readyForHandOver(handOverMarginFrames());
}

void SdlToneOutput::handOver(Tone tone)
{
    engine_.handOver(tone);
}

void SdlToneOutput::endWithSoundingTone()
{
    engine_.endWithSoundingTone();
}

void SdlToneOutput::silenceTones()
{
    engine_.silenceTones();
}

void SdlToneOutput::noMoreTones() {}

bool SdlToneOutput::finished() const
{
    if (engine_.hasPendingTone() || !engine_.progress().idle)
        return false;
    // Never started: nothing has to reach the speaker.
    if (!started_)
        return true;
    return device_->framesPlayed.load(std::memory_order_acquire)
        >= device_->lastAudibleFrame.load(std::memory_order_relaxed) + device_->drainFrames;
}

HeardPosition SdlToneOutput::heardPosition(MonotonicClock::time_point) const
{
    // SDL says nothing of the server's latency: the frames before the last buffer count as heard.
    const EngineProgress p = engine_.progress();
    return heardPositionAt(p, p.framesRendered - device_->bufferFrames, engine_.sampleRate());
}

void SdlToneOutput::pause()
{
    if (started_ && !paused_) {
        device_->sdl->pauseAudioDevice(device_->id, 1);
        paused_ = true;
    }
}

void SdlToneOutput::resume()
{
    if (paused_) {
        device_->sdl->pauseAudioDevice(device_->id, 0);
        paused_ = false;
    }
}

std::string SdlToneOutput::error() const
{
    return stalled_ ? "the sound device stopped playing" : "";
}

bool SdlToneOutput::stalled() const
{
    return stalled_;
}

}  // namespace notica
