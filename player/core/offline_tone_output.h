#pragma once
// A tone output without a device: it renders the engine itself, on the playback thread, as fast as the
// sink takes frames. It serves the audio file and the tests, so a file holds exactly what a sound
// device plays.

#include "tone_engine.h"
#include "tone_output.h"

#include <cstddef>
#include <string>

namespace notica {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Takes frameCount mono frames. Returns false on a write failure; no more frames follow then.
    virtual bool write(const float* frames, std::size_t frameCount) = 0;
};

class OfflineToneOutput : public ToneOutput {
public:
    // Neither the engine nor the sink is owned; both must outlive the output. The engine must hold
    // every frequency that will be handed over (prepareTone).
    OfflineToneOutput(ToneEngine& engine, FrameSink& sink);

    // Renders one step: up to the hand-over point, or on to the end once the loop had its chance to
    // hand a tone over. Never waits: nextUpdate() is always `now`.
    bool update(MonotonicClock::time_point now) override;
    MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const override;
    bool readyForHandOver() const override;
    void handOver(Tone tone) override;
    void endWithSoundingTone() override;
    void silenceTones() override;
    void noMoreTones() override;
    bool finished() const override;
    HeardPosition heardPosition(MonotonicClock::time_point now) const override;
    void pause() override {}
    void resume() override {}
    // "the sink refused frames" once the sink failed.
    std::string error() const override;

    bool sinkFailed() const { return sinkFailed_; }

private:
    bool renderFrames(std::int64_t frameCount);

    ToneEngine& engine_;
    FrameSink& sink_;
    bool sinkFailed_ = false;
    bool readySeen_ = false;  // update() found the output ready and left the loop its turn
};

}  // namespace notica
