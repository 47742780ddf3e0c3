#include "frame_output.h"

#include "pcm16.h"

#include <algorithm>

namespace notica {

namespace {
// What the output keeps written beyond the moment the device needs it, and when it writes again:
// some 30 writes a second, so that the player stays well under 1% of a core.
constexpr auto queueTarget = std::chrono::milliseconds(60);
constexpr auto refillBelow = std::chrono::milliseconds(30);
// What a decision needs before the device's moment: the wake-up, the render and the write.
constexpr auto decisionTime = std::chrono::milliseconds(3);
// Nothing heard for this long while frames are due: the device is stalling, and Esc ends the
// player at once.
constexpr auto stallingTime = std::chrono::milliseconds(250);
// The loop looks at the device at least this often; a device with news may wake it earlier.
constexpr auto longestSleep = std::chrono::milliseconds(100);
constexpr std::size_t chunkFrames = 4096;

std::int64_t nanosecondsOf(MonotonicClock::duration d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}
}  // namespace

FrameOutput::FrameOutput(const SquareWave& wave, FrameDevice& device)
    : ToneOutput(wave.sampleRate()), wave_(wave), device_(device), rendered_(chunkFrames), pcm_(chunkFrames)
{
}

std::int64_t FrameOutput::heardAt(MonotonicClock::time_point) const
{
    return heardFrame_;
}

MonotonicClock::time_point FrameOutput::decideBy(int tone) const
{
    // The first write comes first, at once: the device's moments count from it.
    if (framesWritten_ == 0)
        return holdFrame() > 0 ? MonotonicClock::time_point::max() : MonotonicClock::time_point::min();
    return device_.writeBy(wave_.endFrame(tone) - wave_.fadeFrames()) - decisionTime;
}

void FrameOutput::release(int tone, bool last)
{
    released_ = std::max(released_, std::min(tone, wave_.timeline().toneCount()));
    if (last && lastTone_ < 0)
        lastTone_ = std::clamp(tone, 0, released_);
    releasedSinceWrite_ = true;
}

void FrameOutput::silence()
{
    silenced_ = true;
    if (lastTone_ < 0)
        lastTone_ = released_;
    if (framesWritten_ > 0)
        device_.dropQueued();
}

std::int64_t FrameOutput::holdFrame() const
{
    if (lastTone_ >= 0)
        return wave_.endFrame(lastTone_);
    if (released_ == 0)
        return 0;
    return wave_.endFrame(released_) - wave_.fadeFrames();
}

std::int64_t FrameOutput::framesBeforeDue(std::int64_t frame, MonotonicClock::time_point now) const
{
    return timer::positionOf(nanosecondsOf(device_.writeBy(frame) - now), wave_.sampleRate());
}

std::int64_t FrameOutput::writeTarget(MonotonicClock::time_point now) const
{
    const std::int64_t target = framesWritten_ == 0
                                    ? timer::positionOf(nanosecondsOf(queueTarget), wave_.sampleRate())
                                    : framesWritten_ + timer::positionOf(nanosecondsOf(queueTarget), wave_.sampleRate())
                                          - framesBeforeDue(framesWritten_, now);
    return std::min(target, holdFrame());
}

OutputState FrameOutput::fail(std::string why)
{
    setError(std::move(why));
    if (framesWritten_ > 0)
        device_.dropQueued();
    return OutputState::Failed;
}

bool FrameOutput::writeUpTo(std::int64_t frameTarget)
{
    const int lastTone = lastPlayable();
    while (framesWritten_ < frameTarget) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(frameTarget - framesWritten_, chunkFrames));
        wave_.render(framesWritten_, std::span<float>(rendered_.data(), count), lastTone);
        toPcm16(rendered_.data(), pcm_.data(), count);
        if (!device_.write(std::span<const std::int16_t>(pcm_.data(), count)))
            return false;
        framesWritten_ += static_cast<std::int64_t>(count);
    }
    return true;
}

OutputState FrameOutput::service(MonotonicClock::time_point now)
{
    if (!error().empty())
        return OutputState::Failed;
    if (silenced_ || drained_ || (lastTone_ >= 0 && wave_.endFrame(lastTone_) == 0))
        return OutputState::Finished;
    // The device starts with the first write, once the first tone is decided.
    if (released_ == 0 || paused_)
        return OutputState::Playing;
    if (framesWritten_ == 0 && !writeUpTo(writeTarget(now)))
        return fail(device_.error());
    const std::int64_t heard = device_.heardAt(now);
    if (heard != heardFrame_ || !watching_)
        heardChangedAt_ = now;
    watching_ = true;
    heardFrame_ = heard;
    if (const std::string why = device_.error(); !why.empty())
        return fail(why);
    const std::int64_t hold = holdFrame();
    // Write in few large pieces: when the queue runs low, or right after a decision.
    if (framesWritten_ < hold
        && (releasedSinceWrite_
            || framesBeforeDue(framesWritten_, now) <= timer::positionOf(nanosecondsOf(refillBelow), wave_.sampleRate()))
        && !writeUpTo(writeTarget(now)))
        return fail(device_.error());
    releasedSinceWrite_ = false;
    if (lastTone_ >= 0 && framesWritten_ >= hold) {
        drained_ = device_.drain();
        if (const std::string why = device_.error(); !why.empty())
            return fail(why);
        if (drained_)
            return OutputState::Finished;
    }
    const bool due = framesWritten_ > heardFrame_ && watching_;
    return due && now - heardChangedAt_ >= stallingTime ? OutputState::Stalling : OutputState::Playing;
}

MonotonicClock::time_point FrameOutput::wakeAt(MonotonicClock::time_point now) const
{
    if (releasedSinceWrite_ && !paused_ && !silenced_)
        return now;
    const auto latest = now + longestSleep;
    if (framesWritten_ == 0 || paused_ || silenced_ || drained_ || framesWritten_ >= holdFrame())
        return latest;  // a device with news (the end of its drain) wakes the loop earlier
    // When the queue runs low.
    return std::clamp(device_.writeBy(framesWritten_) - refillBelow, now, latest);
}

void FrameOutput::setPaused(bool paused)
{
    if (framesWritten_ == 0 || paused == paused_)
        return;
    paused_ = paused;
    device_.setPaused(paused);
    watching_ = false;  // the time stopped is no stall
}

}  // namespace notica
