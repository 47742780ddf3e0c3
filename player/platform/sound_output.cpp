/*
 * Chooses the playback device by trying the sound server first and SDL2 second, and returns it
 * with the wave that feeds it. Control falls through to SDL2 when SDL_AUDIODRIVER names a driver
 * or the server attempt ends with neither a device nor a returned failure. The text in serverError
 * then decides how SDL2 is opened and what the final message says.
 */
#include "sound_output.h"

#include "pulse_device.h"
#include "sdl_device.h"
#include "stop_signals.h"

#include <cstdlib>
#include <string>

namespace notica {

Result<SoundDevice> openFrameDevice(const Timeline& timeline)
{
    SoundDevice opened;
    const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
    std::string serverError;
    if (!sdlDriver || !*sdlDriver) {
        if (auto pulse = PulseDevice::connect(SquareWave::defaultSampleRate, serverError)) {
            opened.wave = std::make_unique<SquareWave>(timeline);  // while the server answers
            PulseOpenFailure failure = PulseOpenFailure::NoServer;
            if (pulse->awaitConnection(serverError, failure)) {
                // Taken before the move on the next line, which leaves pulse null; the pointer
                // stays good while opened.device owns the object.
                opened.pollSource = pulse.get();
                opened.device = std::move(pulse);
            } else if (failure == PulseOpenFailure::Stopped) {
                return Failure{};
            } else if (failure == PulseOpenFailure::Refused || failure == PulseOpenFailure::Failed) {
                return Failure{serverError};
            } else if (failure == PulseOpenFailure::NoAnswer) {
                return Failure{"sound server: " + serverError + "; SDL2 was not tried, as it would wait on the same server"};
            }
        }
    }
    // Already built when a connection was begun but found no server; otherwise, as when
    // SDL_AUDIODRIVER is set, it is built here, because SDL2 is opened at its sample rate.
    if (!opened.wave)
        opened.wave = std::make_unique<SquareWave>(timeline);
    if (!opened.device) {
        std::string sdlError;
        {
            // SDL's threads (the audio thread, a sound server's client threads) start in here and
            // inherit the block, so the signals always reach the playback thread.
            StopSignalBlock block;
            if (serverError.empty())
                opened.device = SdlDevice::open(opened.wave->sampleRate(), sdlError);
            else
                opened.device = SdlDevice::openWithoutServer(opened.wave->sampleRate(), sdlError);
        }
        if (!opened.device) {
            if (pendingStopSignal() != 0)
                return Failure{};
            return Failure{serverError.empty() ? "SDL2: " + sdlError : "sound server: " + serverError + "; SDL2: " + sdlError};
        }
    }
    return opened;
}

}  // namespace notica
