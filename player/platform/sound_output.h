#pragma once
// The sound device a live melody plays on: the sound server (PulseAudio, or PipeWire through its
// PulseAudio server) when one answers, else SDL2; SDL_AUDIODRIVER chooses SDL2 and its driver.

#include "frame_output.h"
#include "poll_waiter.h"
#include "result.h"
#include "square_wave.h"
#include "timeline.h"

#include <memory>

namespace notica {

// The device and the wave that renders the melody for it (at the device's rate).
struct SoundDevice {
    std::unique_ptr<SquareWave> wave;
    std::unique_ptr<FrameDevice> device;
    PollSource* pollSource = nullptr;  // the device's library, run in the playback loop's poll; not owned
};

// Opens the device for `timeline` (not owned; it must outlive the wave), rendering the melody while
// the server is reached. A server that accepted the connection and then refused it or never answered
// is not tried again through SDL2, whose ALSA would reach the same server (and wait on a silent one
// without an end); nor is anything after a stop signal. The failure says why, without the words
// "cannot open the sound device"; its message is empty after a stop signal.
Result<SoundDevice> openFrameDevice(const Timeline& timeline);

}  // namespace notica
