#include "sdl_device.h"

#include "sdl_library.h"
#include "stop_signals.h"

#include <SDL.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace notica {

namespace {
// Frames the sound server may still hold after the device's own buffers, at most.
constexpr double serverLatencySeconds = 0.15;
// Device buffers of silence after the last sound before the device may be closed.
constexpr int drainBuffers = 4;
// The longest SDL2 may take to open its device.
constexpr int openLimitSeconds = 3;

// Whether something accepts connections on the local socket of a libpulse server string's entry
// ("unix:/run/user/1000/pulse/native", "/path", "{machine}unix:/path"); false for a network entry.
bool localServerListens(std::string entry)
{
    if (!entry.empty() && entry.front() == '{' && entry.find('}') != std::string::npos)
        entry.erase(0, entry.find('}') + 1);
    if (entry.rfind("unix:", 0) == 0)
        entry.erase(0, 5);
    sockaddr_un address{};
    if (entry.empty() || entry.front() != '/' || entry.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, entry.c_str(), entry.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full listen queue (EAGAIN) is a server too.
    const bool listens = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    close(fd);
    return listens;
}
// SDL that takes nothing from a queue that holds frames for this long has stopped playing.
constexpr auto stallTimeout = std::chrono::seconds(2);
}  // namespace

std::unique_ptr<SdlDevice> SdlDevice::open(int sampleRate, std::string& error)
{
    const SdlLibrary* sdl = loadSdlLibrary(error);
    if (!sdl)
        return nullptr;
    sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Notica");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Melody");
    // A driver may wait without an end in here (ALSA's PulseAudio plugin on a server that took the
    // connection and failed): the guard ends the player after the limit, or at a stop signal.
    const std::string tooLong = "notica: cannot open the sound device: SDL2 did not open its device within "
                              + std::to_string(openLimitSeconds) + " s";
    DeviceOpenGuard guard(tooLong.c_str(), openLimitSeconds);
    if (sdl->initSubSystem(SDL_INIT_AUDIO) != 0) {
        error = sdl->getError();
        return nullptr;
    }
    SDL_AudioSpec wanted = {};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    wanted.callback = nullptr;  // the queue
    SDL_AudioSpec obtained = {};
    // Rate, format and channels stay as asked (SDL converts if the device differs); the buffer may not.
    const SDL_AudioDeviceID id = sdl->openAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (id == 0) {
        error = sdl->getError();
        sdl->quitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::unique_ptr<SdlDevice>(new SdlDevice(*sdl, id, sampleRate, obtained.samples));
}

std::unique_ptr<SdlDevice> SdlDevice::openWithoutServer(int sampleRate, std::string& error)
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
    // A server that listens there took the connection and failed: ALSA's default device is then its
    // PulseAudio plugin, which reaches the same server through the same libpulse, and fails the same
    // way or waits for good. SDL2 is for a machine where no server listens.
    std::istringstream entries(std::getenv("PULSE_SERVER"));
    for (std::string entry; entries >> entry;) {
        if (localServerListens(entry)) {
            error = "not tried, as ALSA would reach the same server";
            return nullptr;
        }
    }
    return open(sampleRate, error);
}

SdlDevice::SdlDevice(const SdlLibrary& sdl, std::uint32_t id, int sampleRate, int bufferFrames)
    : sdl_(sdl), id_(id), sampleRate_(sampleRate), bufferFrames_(bufferFrames)
{
}

// Closes the device before giving back the audio subsystem that open() took.
SdlDevice::~SdlDevice()
{
    sdl_.closeAudioDevice(id_);
    sdl_.quitSubSystem(SDL_INIT_AUDIO);
}

std::int64_t SdlDevice::queuedFrames() const
{
    return static_cast<std::int64_t>(sdl_.getQueuedAudioSize(id_) / sizeof(std::int16_t));
}

bool SdlDevice::write(std::span<const std::int16_t> frames)
{
    if (sdl_.queueAudio(id_, frames.data(), static_cast<Uint32>(frames.size_bytes())) != 0) {
        error_ = std::string("cannot write to the sound device: ") + sdl_.getError();
        return false;
    }
    framesQueued_ += static_cast<std::int64_t>(frames.size());
    if (!draining_)
        written_ += static_cast<std::int64_t>(frames.size());
    if (!started_) {
        started_ = true;
        takenMovedAt_ = MonotonicClock::now();
        sdl_.pauseAudioDevice(id_, 0);
    }
    return true;
}

std::int64_t SdlDevice::heardAt(MonotonicClock::time_point now)
{
    lastNow_ = now;
    const std::int64_t taken = framesQueued_ - queuedFrames();
    if (taken != taken_ || paused_ || taken == framesQueued_)
        takenMovedAt_ = now;
    taken_ = taken;
    if (now - takenMovedAt_ >= stallTimeout && error_.empty())
        error_ = "the sound device stopped playing";
    return std::clamp<std::int64_t>(taken - bufferFrames_, 0, written_);
}

MonotonicClock::time_point SdlDevice::writeBy(std::int64_t frame) const
{
    const std::int64_t heard = std::clamp<std::int64_t>(taken_ - bufferFrames_, 0, written_);
    const std::int64_t ahead = frame - heard - bufferFrames_ - timer::positionAfter(1, sampleRate_);
    return lastNow_ + std::chrono::nanoseconds(timer::nanosecondsOf(ahead, sampleRate_));
}

bool SdlDevice::drain()
{
    if (!draining_) {
        const auto margin = static_cast<std::size_t>(drainBuffers * bufferFrames_ + static_cast<int>(serverLatencySeconds * sampleRate_));
        const std::vector<std::int16_t> silence(margin, 0);
        draining_ = true;
        if (!write(silence))
            return false;
    }
    return queuedFrames() == 0;
}

void SdlDevice::dropQueued()
{
    sdl_.clearQueuedAudio(id_);
}

void SdlDevice::setPaused(bool paused)
{
    paused_ = paused;
    if (started_)
        sdl_.pauseAudioDevice(id_, paused ? 1 : 0);
}

}  // namespace notica
