#pragma once
// A tone output without a device: it renders the engine itself, as fast as the sink takes frames.
// It serves the audio file and the tests, so a file holds exactly what the speaker plays.

#include "tone_engine.h"
#include "tone_output.h"

#include <cstddef>
#include <functional>

namespace notica {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Takes frameCount mono frames. Returns false on a write failure; no more frames follow then.
    virtual bool write(const float* frames, std::size_t frameCount) = 0;
};

class OfflineToneOutput : public ToneOutput {
public:
    // Neither the engine nor the sink is owned. stopRequested, when set, is asked between blocks of
    // frames; true ends the current wait as an interruption.
    OfflineToneOutput(ToneEngine& engine, FrameSink& sink, std::function<bool()> stopRequested = {});

    bool soundTone(std::int16_t frequency, double lengthTicks) override;
    void silenceTones() override;
    bool endWithSoundingTone() override;
    bool finish() override;

    // True once the sink refused frames; every wait then returns false.
    bool sinkFailed() const;

private:
    // Renders blocks into the sink until done(engine) holds. False on a stop request (the sound is
    // then silenced) or a sink failure.
    bool renderUntil(bool (*done)(const ToneEngine&));
    // Renders at most frameCount frames (at least one, at most one block) into the sink.
    bool renderBlock(std::int64_t frameCount);
    // Renders what is left of the fade after a stop.
    void drainFade();
    ToneEngine& engine_;
    FrameSink& sink_;
    std::function<bool()> stopRequested_;
    bool sinkFailed_ = false;
};

}  // namespace notica
