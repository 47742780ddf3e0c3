#include "speaker_tone_output.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace notica {

namespace {
// How long the loop may sleep while nothing is due (idle, paused or failed): it wakes up anyway.
constexpr std::int64_t idleSleepNs = 100'000'000;
// One timer period: the lead the speaker needs, and how long the last tone's pitch may go on
// sounding while the next is not decided, so that a decision a little late still joins it.
constexpr std::int64_t periodNs = timer::positionAfter(1, timer::nanosecondsPerSecond);

MonotonicClock::time_point timePointOf(std::int64_t ns)
{
    return MonotonicClock::time_point(std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::nanoseconds(ns)));
}
}  // namespace

SpeakerToneOutput::SpeakerToneOutput(const Timeline& timeline, Speaker& speaker, Clock clock)
    : ToneOutput(timer::nanosecondsPerSecond), timeline_(timeline), speaker_(speaker), clock_(std::move(clock))
{
}

std::int64_t SpeakerToneOutput::nanoseconds(MonotonicClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

MonotonicClock::time_point SpeakerToneOutput::decideBy(int tone) const
{
    if (!originNs_)
        return MonotonicClock::time_point::min();
    return timePointOf(*originNs_ + timeline_.end(tone, timer::nanosecondsPerSecond) - periodNs);
}

bool SpeakerToneOutput::send(int valueHz, std::int64_t nowNs)
{
    switch (speaker_.setTone(valueHz)) {
    case SpeakerWrite::Written:
        refusedSinceNs_.reset();
        return true;
    case SpeakerWrite::Busy:
        if (!refusedSinceNs_)
            refusedSinceNs_ = nowNs;
        if (nowNs - *refusedSinceNs_ >= speakerStallNs)
            fail("cannot write to " + speaker_.name() + ": it took no event for "
                 + std::to_string(speakerStallNs / timer::nanosecondsPerSecond) + " s");
        return false;
    case SpeakerWrite::Failed:
        fail(speaker_.error());
        return false;
    }
    return false;
}

void SpeakerToneOutput::fail(std::string error)
{
    failed_ = true;
    setError(std::move(error));
    speaker_.setTone(0);  // best effort: the pitch set last must not go on sounding
}

int SpeakerToneOutput::dueAt(std::int64_t position) const
{
    const int limit = lastPlayable();
    const std::int64_t soundEnd = timeline_.end(limit, timer::nanosecondsPerSecond);
    if (limit > 0 && position < soundEnd)
        return std::max(1, timeline_.toneAt(position, timer::nanosecondsPerSecond));
    if (lastTone_ < 0 && position < soundEnd + periodNs)
        return 0;
    return -1;
}

void SpeakerToneOutput::release(int tone, bool last)
{
    if (tone > 0 && !originNs_)
        originNs_ = nanoseconds(clock_());
    released_ = std::max(released_, std::min(tone, timeline_.toneCount()));
    if (!last)
        return;
    lastTone_ = std::clamp(tone, 0, released_);
    // Stopped before anything sounded: the speaker is still switched off, should another program
    // have left it sounding.
    if (!originNs_)
        offSent_ = false;
}

void SpeakerToneOutput::silence()
{
    const std::int64_t nowNs = nanoseconds(clock_());
    lastTone_ = released_;
    silenced_ = true;
    switchOff(nowNs);
}

bool SpeakerToneOutput::finished() const
{
    if (lastTone_ < 0 || !offSent_)
        return false;
    return silenced_ || !originNs_ || lastNowNs_ - *originNs_ >= timeline_.end(lastTone_, timer::nanosecondsPerSecond);
}

OutputState SpeakerToneOutput::service(MonotonicClock::time_point now)
{
    serve(now);
    if (failed_)
        return OutputState::Failed;
    return finished() ? OutputState::Finished : OutputState::Playing;
}

void SpeakerToneOutput::serve(MonotonicClock::time_point now)
{
    if (failed_)
        return;
    const std::int64_t nowNs = nanoseconds(now);
    if (!originNs_ && lastTone_ >= 0 && !offSent_ && send(0, nowNs))
        offSent_ = true;
    if (paused_ || silenced_ || !originNs_)
        return;
    lastNowNs_ = nowNs;
    const int due = dueAt(nowNs - *originNs_);
    if (due > 0 && due != soundingTone_) {
        if (send(speakerValueOf(timeline_.divisor(due)), nowNs)) {
            soundingTone_ = due;
            offSent_ = false;
        }
    } else if (due < 0 && !offSent_) {
        if (send(0, nowNs)) {
            offSent_ = true;
            soundingTone_ = 0;
        }
    }
}

MonotonicClock::time_point SpeakerToneOutput::wakeAt(MonotonicClock::time_point now) const
{
    const std::int64_t nowNs = nanoseconds(now);
    if (!originNs_ && lastTone_ >= 0 && !offSent_)
        return refusedSinceNs_ ? timePointOf(std::min(nowNs + speakerRetryNs, *refusedSinceNs_ + speakerStallNs)) : now;
    if (failed_ || paused_ || silenced_ || !originNs_)
        return timePointOf(nowNs + idleSleepNs);
    const std::int64_t position = nowNs - *originNs_;
    const int due = dueAt(position);
    if ((due > 0 && due != soundingTone_) || (due < 0 && !offSent_)) {
        // An event the speaker refused is written again at the retry, or at the stall's deadline;
        // the timeline's moments still come on time, so that a late event moves none of the later ones.
        return refusedSinceNs_ ? timePointOf(std::min(nowNs + speakerRetryNs, *refusedSinceNs_ + speakerStallNs)) : now;
    }
    const int limit = lastPlayable();
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (int k = std::max(due, 1); k <= limit; ++k) {
        if (const std::int64_t start = timeline_.start(k, timer::nanosecondsPerSecond); start > position) {
            next = start;
            break;
        }
    }
    const std::int64_t soundEnd = timeline_.end(limit, timer::nanosecondsPerSecond);
    if (next == std::numeric_limits<std::int64_t>::max() && position < soundEnd)
        next = soundEnd;
    else if (next == std::numeric_limits<std::int64_t>::max() && lastTone_ < 0 && position < soundEnd + periodNs)
        next = soundEnd + periodNs;
    if (next == std::numeric_limits<std::int64_t>::max())
        return timePointOf(nowNs + idleSleepNs);
    return timePointOf(*originNs_ + next);
}

std::int64_t SpeakerToneOutput::heardAt(MonotonicClock::time_point now) const
{
    if (!originNs_)
        return 0;
    const std::int64_t position = (paused_ ? pausedAtNs_ : nanoseconds(now)) - *originNs_;
    return std::clamp<std::int64_t>(position, 0, timeline_.end(lastPlayable(), timer::nanosecondsPerSecond));
}

void SpeakerToneOutput::setPaused(bool paused)
{
    if (paused == paused_)
        return;
    if (paused)
        pause();
    else
        resume();
}

void SpeakerToneOutput::pause()
{
    const std::int64_t nowNs = nanoseconds(clock_());
    paused_ = true;
    pausedAtNs_ = nowNs;
    switchOff(nowNs);
}

void SpeakerToneOutput::switchOff(std::int64_t nowNs)
{
    soundingTone_ = 0;
    if (!failed_ && send(0, nowNs))
        offSent_ = true;
}

void SpeakerToneOutput::resume()
{
    const std::int64_t delay = nanoseconds(clock_()) - pausedAtNs_;
    if (originNs_)
        *originNs_ += delay;
    if (refusedSinceNs_)
        *refusedSinceNs_ += delay;  // the time stopped is no stall
    lastNowNs_ += delay;
    paused_ = false;
    // The rest of the interrupted tone sounds at the next service().
}

}  // namespace notica
