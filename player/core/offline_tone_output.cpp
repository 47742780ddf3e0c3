#include "offline_tone_output.h"

#include <algorithm>
#include <array>

namespace notica {

namespace {

constexpr std::int64_t blockFrames = 1024;

bool readyForHandOver(const ToneEngine& engine)
{
    return engine.readyForHandOver(engine.periodFrames());
}

bool idle(const ToneEngine& engine)
{
    return engine.isIdle();
}

}  // namespace

OfflineToneOutput::OfflineToneOutput(ToneEngine& engine, FrameSink& sink, std::function<bool()> stopRequested)
    : engine_(engine), sink_(sink), stopRequested_(std::move(stopRequested))
{
}

bool OfflineToneOutput::soundTone(std::int16_t frequency, double lengthTicks)
{
    engine_.prepareTone(frequency);
    if (!renderUntil(readyForHandOver))
        return false;
    engine_.soundTone(frequency, lengthTicks);
    return true;
}

void OfflineToneOutput::silenceTones()
{
    engine_.silenceTones();
    drainFade();
}

bool OfflineToneOutput::endWithSoundingTone()
{
    engine_.endWithSoundingTone();
    return renderUntil(idle);
}

bool OfflineToneOutput::finish()
{
    return renderUntil(idle);
}

bool OfflineToneOutput::sinkFailed() const
{
    return sinkFailed_;
}

bool OfflineToneOutput::renderBlock(std::int64_t frameCount)
{
    std::array<float, blockFrames> block;
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(frameCount, 1, blockFrames));
    engine_.render(block.data(), count);
    if (!sink_.write(block.data(), count)) {
        sinkFailed_ = true;
        engine_.silenceTones();
        return false;
    }
    return true;
}

void OfflineToneOutput::drainFade()
{
    // Only the fade after a stop is left: it ends the audio without a click.
    while (!sinkFailed_ && !engine_.isIdle())
        renderBlock(engine_.framesLeftInSoundingTone());
}

bool OfflineToneOutput::renderUntil(bool (*done)(const ToneEngine&))
{
    const bool toHandOver = done == readyForHandOver;
    while (!done(engine_)) {
        if (sinkFailed_)
            return false;
        if (stopRequested_ && stopRequested_()) {
            silenceTones();
            return false;
        }
        // Never render past the frame at which the wait ends: the hand-over point, the end of the
        // sounding tone, or (for a fade with no tone left) one frame at a time.
        std::int64_t frames = engine_.framesLeftInSoundingTone();
        if (toHandOver && !engine_.hasPendingTone())
            frames -= engine_.periodFrames();
        if (!renderBlock(frames))
            return false;
    }
    return !sinkFailed_;
}

}  // namespace notica
