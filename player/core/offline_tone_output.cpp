/*
 * Pulls frames from the engine and pushes them into the sink, one block per update(). The caller
 * alternates update() with readyForHandOver() and handOver(), and readySeen_ records that it had
 * its turn. A refused write latches sinkFailed_, after which update() renders nothing more and
 * returns false.
 */
#include "offline_tone_output.h"

#include <algorithm>
#include <array>

namespace notica {

namespace {
constexpr std::int64_t blockFrames = 4096;
}  // namespace

OfflineToneOutput::OfflineToneOutput(ToneEngine& engine, FrameSink& sink) : engine_(engine), sink_(sink) {}

bool OfflineToneOutput::renderFrames(std::int64_t frameCount)
{
    std::array<float, blockFrames> block;
    // At least one frame, so that each step moves on even when nothing is left of the sounding
    // tone.
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(frameCount, 1, blockFrames));
    engine_.render(block.data(), count);
    if (!sink_.write(block.data(), count)) {
        sinkFailed_ = true;
        engine_.silenceTones();
        return false;
    }
    return true;
}

bool OfflineToneOutput::update(MonotonicClock::time_point)
{
    if (sinkFailed_)
        return false;
    if (finished())
        return true;
    const bool ready = readyForHandOver();
    // The first ready update() renders nothing, so the caller can hand over a tone. If none came
    // by the next call, rendering goes on towards the tone's end. With 8000 frames left and a
    // period of 512, the steps before this point are 4096 and 3392 frames.
    if (ready && !readySeen_) {
        readySeen_ = true;
        return true;
    }
    readySeen_ = false;
    const EngineProgress p = engine_.progress();
    std::int64_t frames = p.sounding.tone != 0 ? p.sounding.endFrame - p.framesRendered : 1;
    // Stop at the hand-over point, so that the next tone is taken exactly where a device would take it.
    if (!ready && !engine_.hasPendingTone() && p.sounding.tone != 0)
        frames -= engine_.periodFrames();
    return renderFrames(frames);
}

MonotonicClock::time_point OfflineToneOutput::nextUpdate(MonotonicClock::time_point now) const
{
    return now;
}

bool OfflineToneOutput::readyForHandOver() const
{
    return engine_.readyForHandOver(engine_.periodFrames());
}

void OfflineToneOutput::handOver(Tone tone)
{
    engine_.handOver(tone);
    readySeen_ = false;
}

void OfflineToneOutput::endWithSoundingTone()
{
    engine_.endWithSoundingTone();
}

void OfflineToneOutput::silenceTones()
{
    engine_.silenceTones();
    // Only the fade after a stop is left: it ends the audio without a click.
    while (!sinkFailed_ && !finished())
        renderFrames(1);
}

void OfflineToneOutput::noMoreTones() {}

bool OfflineToneOutput::finished() const
{
    return !engine_.hasPendingTone() && engine_.progress().idle;
}

HeardPosition OfflineToneOutput::heardPosition(MonotonicClock::time_point) const
{
    const EngineProgress p = engine_.progress();
    // Frames count as heard once rendered, as no device delays them.
    return heardPositionAt(p, p.framesRendered, engine_.sampleRate());
}

std::string OfflineToneOutput::error() const
{
    return sinkFailed_ ? "the sink refused frames" : "";
}

}  // namespace notica
