#include "frame_output.h"

#include "pcm16.h"

#include <algorithm>
#include <limits>

namespace notica {

namespace {
// What the output keeps written ahead of the listener, and when it writes again: some 30 writes a
// second, so that the player stays well under 1% of a core.
constexpr std::int64_t queueTargetUs = 60'000;
constexpr std::int64_t refillBelowUs = 30'000;
// What the decision needs beyond the device's latency and the fade: the wake-up, render and write.
constexpr std::int64_t leadSlackUs = 2'500;
// What the decision needs before a device that reads whole periods takes the period that holds the
// held-back frames: the wake-up, render and write.
constexpr std::int64_t periodSlackUs = 1'500;
// How far ahead of a tone's heard end the device is asked where its reading stands.
constexpr std::int64_t askNearBoundaryUs = 45'000;
// Nothing heard, or no answer, for this long while playing: the device stopped.
constexpr auto stallTimeout = std::chrono::seconds(2);
// ... and for this long: it is stalling, and Esc ends the player at once.
constexpr auto stallingTime = std::chrono::milliseconds(250);
// The loop looks at the device at least this often; the end of the drain and a failure may wake it
// at once (wakeFd).
constexpr auto longestSleep = std::chrono::milliseconds(100);
// A device may wait for a whole period of its own before it plays frames held back before a
// boundary (PipeWire does): when what is heard has not moved for this long while writing waits, the
// lead grows so that the next tone is decided at once, and never has to be waited for again.
constexpr auto heldStallTime = std::chrono::milliseconds(3);
constexpr std::size_t chunkFrames = 4096;

std::int64_t framesOfUs(std::int64_t us, int rate)
{
    return timer::positionOf(us * 1000, rate);
}
}  // namespace

FrameOutput::FrameOutput(const SquareWave& wave, FrameDevice& device)
    : wave_(wave), device_(device), rendered_(chunkFrames), pcm_(chunkFrames)
{
}

std::int64_t FrameOutput::leadUnits() const
{
    const int rate = device_.sampleRate();
    const std::int64_t latency = started_ ? device_.latencyFrames(framesWritten_ - heardFrame_) : 0;
    const std::int64_t byLatency = std::max(latency + framesOfUs(leadSlackUs, rate) + rate / 1000, learnedLeadFrames_);
    if (!started_ || lastTone_ >= 0 || released_ == 0)
        return byLatency;
    // A device that reads whole periods: the decision comes just before it takes the period with the
    // held-back frames, counted here as the frames still to be heard until then. One that has had to
    // wait all the same also has the lead ahead of what is heard.
    const auto takenAt = device_.periodTakenAt(holdFrame());
    if (takenAt == MonotonicClock::time_point::max())
        return byLatency;
    const auto untilDecision = takenAt - std::chrono::microseconds(periodSlackUs) - lastService_;
    const std::int64_t framesUntil = timer::positionOf(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(untilDecision).count(), 0), rate);
    const std::int64_t byPeriod = wave_.endFrame(released_) - heardFrame_ - framesUntil;
    return learnedLeadFrames_ > 0 ? std::max(byPeriod, byLatency) : byPeriod;
}

std::int64_t FrameOutput::heardAt(MonotonicClock::time_point) const
{
    return started_ ? device_.heardFrame(framesWritten_) : 0;
}

void FrameOutput::release(int tone)
{
    released_ = std::max(released_, std::min(tone, wave_.timeline().toneCount()));
    releasedSinceWrite_ = true;
}

void FrameOutput::stopAfter(int tone)
{
    lastTone_ = std::clamp(tone, 0, released_);
    releasedSinceWrite_ = true;
}

void FrameOutput::silence()
{
    silenced_ = true;
    if (lastTone_ < 0)
        lastTone_ = released_;
    if (started_)
        device_.dropQueued();
}

bool FrameOutput::finished() const
{
    if (silenced_ || (!started_ && lastTone_ >= 0 && wave_.endFrame(lastTone_) == 0))
        return true;
    return started_ && device_.drained();
}

std::int64_t FrameOutput::holdFrame() const
{
    if (lastTone_ >= 0)
        return wave_.endFrame(lastTone_);
    if (released_ == 0)
        return 0;
    return wave_.endFrame(released_) - wave_.fadeFrames();
}

std::int64_t FrameOutput::mostHeardFrameAt(MonotonicClock::time_point now) const
{
    if (framesWritten_ == 0)
        return 0;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - playingSince_).count();
    const std::int64_t byClock = playingSinceFrame_ + timer::positionOf(std::max<std::int64_t>(since, 0), device_.sampleRate());
    return std::min(std::max(heardFrame_, byClock), framesWritten_);
}

MonotonicClock::duration FrameOutput::silentFor(MonotonicClock::time_point now) const
{
    if (!started_ || paused_ || silenced_ || framesWritten_ == 0 || device_.drained())
        return MonotonicClock::duration::zero();
    // A device that plays slower than real time (PipeWire after its session manager went away) falls
    // behind what real time allows to have been heard.
    const auto behind = std::chrono::nanoseconds(timer::nanosecondsOf(mostHeardFrameAt(now) - heardFrame_, device_.sampleRate()));
    const auto unanswered = unansweredSince_ == MonotonicClock::time_point{} ? MonotonicClock::duration::zero()
                                                                             : now - unansweredSince_;
    return std::max({unanswered, now - heardChangedAt_, std::chrono::duration_cast<MonotonicClock::duration>(behind)});
}

bool FrameOutput::stalling(MonotonicClock::time_point now) const
{
    return silentFor(now) >= stallingTime;
}

bool FrameOutput::fail(std::string why)
{
    if (failure_.empty())
        failure_ = std::move(why);
    if (started_)
        device_.dropQueued();
    return false;
}

bool FrameOutput::writeUpTo(std::int64_t frameTarget)
{
    const int lastTone = lastPlayable();
    while (framesWritten_ < frameTarget) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(frameTarget - framesWritten_, chunkFrames));
        wave_.render(framesWritten_, std::span<float>(rendered_.data(), count), lastTone);
        toPcm16(rendered_.data(), pcm_.data(), count);
        if (!device_.write(std::span<const std::int16_t>(pcm_.data(), count)))
            return fail(device_.error());
        framesWritten_ += static_cast<std::int64_t>(count);
    }
    releasedSinceWrite_ = false;
    return true;
}

bool FrameOutput::service(MonotonicClock::time_point now)
{
    if (!failure_.empty())
        return false;
    if (device_.failed())
        return fail(device_.error());
    if (silenced_)
        return true;
    // The device starts once the first tone is decided, so after the first key check.
    if (!started_ && released_ > 0) {
        if (!device_.start())
            return fail(device_.error());
        started_ = true;
    }
    if (!started_ || paused_)
        return true;
    const std::int64_t heard = device_.heardFrame(framesWritten_);
    if (heard != heardFrame_ || heardChangedAt_ == MonotonicClock::time_point{})
        heardChangedAt_ = now;
    heardFrame_ = heard;
    lastService_ = now;
    device_.followReading(now, lastTone_ < 0 && released_ > 0
                                   && wave_.endFrame(released_) - heardFrame_ < framesOfUs(askNearBoundaryUs, device_.sampleRate()));
    const auto unanswered = device_.unansweredFor(now);
    unansweredSince_ = unanswered > MonotonicClock::duration::zero() ? now - unanswered : MonotonicClock::time_point{};
    const bool drainLate = drainRequested_ && now > drainDueAt_ + stallTimeout && !device_.drained();
    if (silentFor(now) >= stallTimeout || drainLate)
        return fail(device_.stallError());
    if (lastTone_ < 0 && holdFrame() <= framesWritten_ && now - heardChangedAt_ >= heldStallTime) {
        // The device waits for more before it plays on: from now on the next tone is decided that
        // much earlier.
        learnedLeadFrames_ = std::max(learnedLeadFrames_,
                                      2 * (wave_.endFrame(released_) - heardFrame_) + device_.sampleRate() / 1000);
    }
    if (!allWritten_) {
        if (framesWritten_ == 0)
            playingSince_ = now;
        const std::int64_t mostHeard = mostHeardFrameAt(now);
        const std::int64_t limit = std::min(mostHeard + framesOfUs(queueTargetUs, device_.sampleRate()), holdFrame());
        // Write in few large pieces: when the queue runs low, or right after a decision.
        const bool low = framesWritten_ - mostHeard <= framesOfUs(refillBelowUs, device_.sampleRate());
        if (limit > framesWritten_ && (low || releasedSinceWrite_ || lastTone_ >= 0)) {
            if (!writeUpTo(limit))
                return false;
        }
        allWritten_ = lastTone_ >= 0 && framesWritten_ >= holdFrame();
    }
    if (allWritten_ && !drainRequested_) {
        drainRequested_ = true;
        drainDueAt_ = now + std::chrono::nanoseconds(timer::nanosecondsOf(framesWritten_ - heardFrame_, device_.sampleRate()));
        if (!device_.drain())
            return fail(device_.error());
    }
    return true;
}

MonotonicClock::time_point FrameOutput::wakeAt(MonotonicClock::time_point now) const
{
    if (!started_ && released_ > 0)
        return now;
    if (!started_ || paused_ || silenced_ || drainRequested_)
        return now + longestSleep;  // the end of the drain wakes the loop
    const int rate = device_.sampleRate();
    const auto framesToTime = [&](std::int64_t frames) {
        return now + std::chrono::nanoseconds(timer::nanosecondsOf(std::max<std::int64_t>(frames, 0), rate));
    };
    auto next = now + longestSleep;
    if (holdFrame() > framesWritten_) {
        const std::int64_t mostHeard = mostHeardFrameAt(now);
        const std::int64_t limit = std::min(mostHeard + framesOfUs(queueTargetUs, rate), holdFrame());
        if (releasedSinceWrite_ && limit > framesWritten_)
            return now;
        // When the queue runs low.
        next = framesToTime(framesWritten_ - framesOfUs(refillBelowUs, rate) - mostHeard);
    } else if (lastTone_ < 0) {
        // When a device that waits for more would be noticed.
        next = std::min(next, std::max(now, heardChangedAt_ + heldStallTime));
    }
    return std::min(next, now + longestSleep);
}

void FrameOutput::pause()
{
    if (!started_ || paused_)
        return;
    paused_ = true;
    device_.setPaused(true);
}

void FrameOutput::resume()
{
    if (!paused_)
        return;
    device_.setPaused(false);
    paused_ = false;
    playingSince_ = MonotonicClock::now();
    playingSinceFrame_ = heardFrame_;
    heardChangedAt_ = playingSince_;
    unansweredSince_ = {};
}

std::string FrameOutput::error() const
{
    return failure_;
}

}  // namespace notica
