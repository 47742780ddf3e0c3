#pragma once
// SDL2 as a frame device (frame_output.h), for machines without a sound server (ALSA only) and for
// SDL_AUDIODRIVER (its `dummy` driver plays in real time into nothing). Frames go through SDL's
// queue (SDL_QueueAudio), so that none of our code runs on SDL's audio thread. SDL says nothing of
// the server's latency, and has no drain: what is heard counts one device buffer behind what SDL has
// taken from the queue, and the end is a fixed margin of silence.

#include "frame_output.h"

#include <memory>
#include <string>

namespace notica {

struct SdlLibrary;

class SdlDevice : public FrameDevice {
public:
    // Opens the default device at sampleRate, paused: it starts with the first write. Returns nullptr
    // with SDL's message in `error` when no device opens; an open that lasts 3 s ends the player with
    // one line (DeviceOpenGuard), and so does a stop signal meanwhile, by that signal.
    static std::unique_ptr<SdlDevice> open(int sampleRate, std::string& error);
    // The same, after the sound server could not be reached: SDL2 must not start one then. Its own
    // PulseAudio driver is left out, and ALSA's PulseAudio plugin is pointed at the server's usual place
    // (a server named so is never started by libpulse). Where a server listens on a local socket named
    // there, it took the connection and failed, and ALSA would reach it again: nullptr, SDL2 not tried.
    static std::unique_ptr<SdlDevice> openWithoutServer(int sampleRate, std::string& error);
    // Closes the device, dropping what it still holds.
    ~SdlDevice() override;
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    bool write(std::span<const std::int16_t> frames) override;
    // The frames SDL has taken from the queue, less one device buffer.
    std::int64_t heardAt(MonotonicClock::time_point now) override;
    // One device buffer and a timer period before it is heard.
    MonotonicClock::time_point writeBy(std::int64_t frame) const override;
    // Queues the margin of silence at the first call; true once SDL has taken it all.
    bool drain() override;
    void dropQueued() override;
    void setPaused(bool paused) override;
    // Set once a write was refused, or SDL took nothing from the queue for 2 s.
    std::string error() const override { return error_; }

    // True once anything was written: closing a device that stalled may hang in SDL's audio thread.
    bool started() const { return started_; }

private:
    SdlDevice(const SdlLibrary& sdl, std::uint32_t id, int sampleRate, int bufferFrames);
    std::int64_t queuedFrames() const;

    const SdlLibrary& sdl_;
    std::uint32_t id_;  // SDL_AudioDeviceID
    int sampleRate_;
    int bufferFrames_;
    std::int64_t framesQueued_ = 0;  // ours and the margin's
    std::int64_t written_ = 0;       // ours
    std::int64_t taken_ = 0;         // what SDL had taken at the last heardAt()
    MonotonicClock::time_point lastNow_{};
    MonotonicClock::time_point takenMovedAt_{};
    bool started_ = false;
    bool paused_ = false;
    bool draining_ = false;
    std::string error_;
};

}  // namespace notica
