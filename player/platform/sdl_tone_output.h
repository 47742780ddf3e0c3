#pragma once
// The sound device output: SDL2's audio callback renders the ToneEngine, 48000 Hz mono float.
//
// Threads: the callback runs on SDL's audio thread, everything else on the playback thread. Both
// take one short lock around the engine. The playback loop blocks on a semaphore that the callback
// posts when the loop's wait is over (and the signal handlers post to interrupt it); it never spins.

#include "tone_engine.h"
#include "tone_output.h"

#include <semaphore.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace notica {

class SdlToneOutput : public ToneOutput {
public:
    // Opens the default sound device for the engine's sample rate, paused: it starts sounding at the
    // first wait, that is after the first key check. stopRequested is asked after every wake-up of a
    // wait; true ends the wait as an interruption, with the sound silenced. The engine is not owned
    // and must outlive the output. Returns nullptr with SDL's message in error when no device opens.
    static std::unique_ptr<SdlToneOutput> open(ToneEngine& engine, std::function<bool()> stopRequested,
                                               std::string& error);
    // Closes the device at once, dropping whatever the sound server still holds.
    ~SdlToneOutput() override;
    SdlToneOutput(const SdlToneOutput&) = delete;
    SdlToneOutput& operator=(const SdlToneOutput&) = delete;

    bool soundTone(std::int16_t frequency, double lengthTicks) override;
    void silenceTones() override;
    bool endWithSoundingTone() override;
    bool finish() override;

    // Lets the sound fade out and reach the speaker (a few buffers plus the server's latency), so
    // that closing cuts nothing. Returns false when interrupted or when the device stalled.
    bool drain();

    // Stops and restarts the device's callback (Ctrl-Z); the engine keeps its place meanwhile.
    void pause();
    void resume();

    // Frames per callback as the device gave them.
    int bufferFrames() const;
    // Posting it ends the current wait early (the signal handlers do); owned by the output.
    sem_t* wakeSemaphore();
    // True once a wait gave up because the device rendered nothing for two seconds.
    bool stalled() const;

    // The state shared with the audio callback; defined with the implementation.
    struct Device;

private:
    SdlToneOutput(ToneEngine& engine, std::function<bool()> stopRequested, Device* device);
    bool waitFor(bool (*done)(const Device&));
    void start();

    ToneEngine& engine_;
    std::function<bool()> stopRequested_;
    Device* device_;
    bool started_ = false;
    bool paused_ = false;
    bool stalled_ = false;
};

}  // namespace notica
