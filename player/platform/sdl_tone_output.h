#pragma once
// The SDL2 output, for machines without a sound server (ALSA only) and for SDL_AUDIODRIVER (its
// `dummy` driver plays in real time into nothing). SDL's audio callback renders the engine; SDL has
// no drain and no latency query, so the output hands over a buffer early and, after the last tone,
// feeds a fixed margin of silence before it may be closed.

#include "tone_engine.h"
#include "tone_output.h"

#include <memory>
#include <string>

namespace notica {

class SdlToneOutput : public ToneOutput {
public:
    // Opens the default device at the engine's rate, paused: it starts at the first update() after a
    // tone was handed over, so after the first key check. The engine is not owned and must outlive the
    // output. Returns nullptr with SDL's message in `error` when no device opens.
    static std::unique_ptr<SdlToneOutput> open(ToneEngine& engine, std::string& error);
    // The same, after the sound server did not answer: SDL2 must not start one then. Its own PulseAudio
    // driver is left out, and ALSA's PulseAudio plugin is pointed at the server's usual place (a server
    // named so is never started by libpulse), so that a server that came up since is still found.
    static std::unique_ptr<SdlToneOutput> openWithoutServer(ToneEngine& engine, std::string& error);
    // Closes the device, dropping what the sound server still holds (see finished()).
    ~SdlToneOutput() override;
    SdlToneOutput(const SdlToneOutput&) = delete;
    SdlToneOutput& operator=(const SdlToneOutput&) = delete;

    bool update(MonotonicClock::time_point now) override;
    MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const override;
    bool readyForHandOver() const override;
    void handOver(Tone tone) override;
    void endWithSoundingTone() override;
    void silenceTones() override;
    void noMoreTones() override;
    bool finished() const override;
    HeardPosition heardPosition(MonotonicClock::time_point now) const override;
    void pause() override;
    void resume() override;
    std::string error() const override;

    // True once the device rendered nothing for two seconds while it should have: closing it might
    // then hang in SDL's audio thread.
    bool stalled() const;

    struct Device;  // what the audio callback shares, defined with the implementation

private:
    SdlToneOutput(ToneEngine& engine, std::unique_ptr<Device> device);
    std::int64_t handOverMarginFrames() const;

    ToneEngine& engine_;
    std::unique_ptr<Device> device_;
    bool started_ = false;
    bool paused_ = false;
    bool stalled_ = false;
    std::int64_t lastFramesSeen_ = -1;
    MonotonicClock::time_point lastProgressAt_{};
};

}  // namespace notica
