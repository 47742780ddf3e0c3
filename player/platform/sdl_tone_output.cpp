#include "sdl_tone_output.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

namespace notica {

namespace {
// Frames the sound server may still hold after the device's own buffers, at most.
constexpr double serverLatencySeconds = 0.15;
// Buffers rendered silent after the last sound before the device may be closed.
constexpr int drainBuffers = 4;
// A wait that sees no frame rendered for this long, twice in a row, gives up: the device stalled.
constexpr int stallSeconds = 2;
}  // namespace

struct SdlToneOutput::Device {
    SDL_AudioDeviceID id = 0;
    int bufferFrames = 0;
    std::int64_t drainFrames = 0;
    std::int64_t periodFrames = 0;
    std::chrono::nanoseconds burstGap{0};  // callbacks closer than this come in one burst
    ToneEngine* engine = nullptr;
    sem_t wake;

    // Guarded by lock: shared between the callback and the playback loop.
    std::mutex lock;
    bool (*waiting)(const Device&) = nullptr;  // what the loop waits for; nullptr when it does not
    std::int64_t framesPlayed = 0;             // frames handed to the device so far
    std::int64_t lastAudibleFrame = 0;         // framesPlayed at the end of the last audible buffer
    // Some servers (PipeWire) call back several times in a row for one large buffer of their own:
    // the hand-over margin grows to the widest such burst seen, so the next tone is always there.
    std::int64_t burstFrames = 0;
    std::int64_t widestBurstFrames = 0;
    std::chrono::steady_clock::time_point lastCallback{};
};

namespace {

bool readyForHandOver(const SdlToneOutput::Device& d)
{
    return d.engine->readyForHandOver(d.periodFrames + std::max<std::int64_t>(d.bufferFrames, d.widestBurstFrames));
}

bool drained(const SdlToneOutput::Device& d)
{
    return d.engine->isIdle() && d.framesPlayed >= d.lastAudibleFrame + d.drainFrames;
}

extern "C" void SDLCALL renderCallback(void* userdata, Uint8* stream, int byteCount)
{
    // Real-time audio thread: it takes only the short engine lock, allocates nothing, does no I/O
    // and never waits; it posts the loop's semaphore once what the loop waits for has come true.
    auto& d = *static_cast<SdlToneOutput::Device*>(userdata);
    const auto frameCount = static_cast<std::size_t>(byteCount) / sizeof(float);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(d.lock);
    d.burstFrames = (now - d.lastCallback < d.burstGap ? d.burstFrames : 0) + static_cast<std::int64_t>(frameCount);
    d.widestBurstFrames = std::max(d.widestBurstFrames, d.burstFrames);
    d.lastCallback = now;
    const bool audible = !d.engine->isIdle();
    d.engine->render(reinterpret_cast<float*>(stream), frameCount);
    d.framesPlayed += static_cast<std::int64_t>(frameCount);
    if (audible)
        d.lastAudibleFrame = d.framesPlayed;
    if (d.waiting && d.waiting(d)) {
        d.waiting = nullptr;
        sem_post(&d.wake);
    }
}

}  // namespace

std::unique_ptr<SdlToneOutput> SdlToneOutput::open(ToneEngine& engine, std::function<bool()> stopRequested,
                                                   std::string& error)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Notica");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Melody");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    auto* device = new Device;
    device->engine = &engine;
    sem_init(&device->wake, 0, 0);

    SDL_AudioSpec wanted = {};
    wanted.freq = engine.sampleRate();
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = 1024;
    wanted.callback = renderCallback;
    wanted.userdata = device;
    SDL_AudioSpec obtained = {};
    // Rate, format and channels stay as asked (SDL converts if the device differs); the buffer may not.
    device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device->id == 0 || obtained.freq != engine.sampleRate()) {
        error = device->id == 0 ? SDL_GetError() : "the device refused the sample rate";
        if (device->id != 0)
            SDL_CloseAudioDevice(device->id);
        sem_destroy(&device->wake);
        delete device;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    device->bufferFrames = obtained.samples;
    device->periodFrames = engine.periodFrames();
    device->burstGap = std::chrono::nanoseconds(std::int64_t{250'000'000} * obtained.samples / obtained.freq);
    device->drainFrames = static_cast<std::int64_t>(drainBuffers) * obtained.samples
                          + static_cast<std::int64_t>(serverLatencySeconds * obtained.freq);
    return std::unique_ptr<SdlToneOutput>(new SdlToneOutput(engine, std::move(stopRequested), device));
}

SdlToneOutput::SdlToneOutput(ToneEngine& engine, std::function<bool()> stopRequested, Device* device)
    : engine_(engine), stopRequested_(std::move(stopRequested)), device_(device)
{
}

SdlToneOutput::~SdlToneOutput()
{
    SDL_CloseAudioDevice(device_->id);
    sem_destroy(&device_->wake);
    delete device_;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlToneOutput::soundTone(std::int16_t frequency, double lengthTicks)
{
    if (!waitFor(readyForHandOver))
        return false;
    std::lock_guard<std::mutex> guard(device_->lock);
    engine_.soundTone(frequency, lengthTicks);
    return true;
}

void SdlToneOutput::silenceTones()
{
    std::lock_guard<std::mutex> guard(device_->lock);
    engine_.silenceTones();
}

bool SdlToneOutput::endWithSoundingTone()
{
    {
        std::lock_guard<std::mutex> guard(device_->lock);
        engine_.endWithSoundingTone();
    }
    return finish();
}

bool SdlToneOutput::finish()
{
    return waitFor(drained);
}

bool SdlToneOutput::drain()
{
    return waitFor(drained);
}

void SdlToneOutput::start()
{
    started_ = true;
    SDL_PauseAudioDevice(device_->id, 0);
}

void SdlToneOutput::pause()
{
    if (started_ && !paused_) {
        SDL_PauseAudioDevice(device_->id, 1);
        paused_ = true;
    }
}

void SdlToneOutput::resume()
{
    if (paused_) {
        SDL_PauseAudioDevice(device_->id, 0);
        paused_ = false;
    }
}

int SdlToneOutput::bufferFrames() const
{
    return device_->bufferFrames;
}

sem_t* SdlToneOutput::wakeSemaphore()
{
    return &device_->wake;
}

bool SdlToneOutput::stalled() const
{
    return stalled_;
}

bool SdlToneOutput::waitFor(bool (*done)(const Device&))
{
    int silentWaits = 0;
    for (;;) {
        if (stopRequested_ && stopRequested_()) {
            silenceTones();
            return false;
        }
        std::int64_t framesBefore = 0;
        {
            std::lock_guard<std::mutex> guard(device_->lock);
            if (done(*device_)) {
                device_->waiting = nullptr;
                return true;
            }
            // Never started and nothing left to sound: nothing has to reach the speaker.
            if (!started_ && !engine_.hasPendingTone() && engine_.framesLeftInSoundingTone() == 0)
                return true;
            device_->waiting = done;
            framesBefore = device_->framesPlayed;
        }
        // The device starts at the first wait: by then the first tone's key check has been made.
        if (!started_)
            start();
        timespec deadline = {};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += stallSeconds;
        const int waited = sem_clockwait(&device_->wake, CLOCK_MONOTONIC, &deadline);
        const bool timedOut = waited != 0 && errno == ETIMEDOUT;
        bool progressed = true;
        {
            std::lock_guard<std::mutex> guard(device_->lock);
            progressed = device_->framesPlayed != framesBefore;
        }
        // A process stopped and continued may time out once at no fault of the device: give it a
        // second chance before calling it stalled.
        silentWaits = timedOut && !progressed && !paused_ ? silentWaits + 1 : 0;
        if (silentWaits >= 2) {
            stalled_ = true;
            silenceTones();
            return false;
        }
    }
}

}  // namespace notica
