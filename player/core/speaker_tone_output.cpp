#include "speaker_tone_output.h"

#include <algorithm>
#include <utility>

namespace notica {

namespace {
// How long the loop may sleep while nothing is due (idle, paused or failed): it wakes up anyway.
constexpr std::int64_t idleSleepNs = 100'000'000;

MonotonicClock::time_point timePointOf(std::int64_t ns)
{
    return MonotonicClock::time_point(std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::nanoseconds(ns)));
}
}  // namespace

SpeakerToneOutput::SpeakerToneOutput(Speaker& speaker, Clock clock) : speaker_(speaker), clock_(std::move(clock)) {}

std::int64_t SpeakerToneOutput::nanoseconds(MonotonicClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t SpeakerToneOutput::atPeriods(std::int64_t periods) const
{
    return timeline_.chainStart() + timer::positionAfter(periods, timeline_.unitsPerSecond());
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
    error_ = std::move(error);
    speaker_.setTone(0);  // best effort: the pitch set last must not go on sounding
}

void SpeakerToneOutput::advanceTo(std::int64_t nowNs)
{
    while (sounding_ && nowNs >= atPeriods(sounding_->endPeriods)) {
        heardUntilNs_ = atPeriods(sounding_->endPeriods);
        sounding_ = waiting_;
        waiting_.reset();
        soundingSent_ = false;
    }
}

bool SpeakerToneOutput::update(MonotonicClock::time_point now)
{
    if (failed_)
        return false;
    const std::int64_t nowNs = nanoseconds(now);
    lastNowNs_ = nowNs;
    if (paused_)
        return true;
    advanceTo(nowNs);
    if (sounding_ && !soundingSent_) {
        if (!send(sounding_->valueHz, nowNs))
            return !failed_;
        soundingSent_ = true;
        offSent_ = false;
        lastHeardTone_ = sounding_->tone;
    } else if (!sounding_ && !offSent_ && !successorMayJoin(nowNs)) {
        if (!send(0, nowNs))
            return !failed_;
        offSent_ = true;
    }
    return true;
}

bool SpeakerToneOutput::successorMayJoin(std::int64_t nowNs) const
{
    // The loop hands the next tone over right after this update; a wake-up that came less than a
    // period late (as one may come a period early) must not break the chain.
    return !offSent_ && !noMoreTones_ && nowNs < heardUntilNs_ + periodNs();
}

std::int64_t SpeakerToneOutput::periodNs() const
{
    return timer::positionAfter(1, timer::nanosecondsPerSecond);
}

MonotonicClock::time_point SpeakerToneOutput::nextUpdate(MonotonicClock::time_point now) const
{
    const std::int64_t nowNs = nanoseconds(now);
    if (failed_ || paused_)
        return timePointOf(nowNs + idleSleepNs);
    if (!sounding_ && successorMayJoin(lastNowNs_))
        return timePointOf(heardUntilNs_ + periodNs());
    // An event the speaker refused is written again at the retry, or at the stall's deadline; the
    // timeline's moments still come on time, so that a late event moves none of the later ones.
    const std::int64_t writeNs =
        refusedSinceNs_ ? std::min(nowNs + speakerRetryNs, *refusedSinceNs_ + speakerStallNs) : nowNs;
    if (!sounding_)
        return timePointOf(offSent_ ? nowNs + idleSleepNs : writeNs);
    if (!soundingSent_ && !refusedSinceNs_)
        return now;
    std::int64_t nextNs = atPeriods(sounding_->endPeriods);
    if (!waiting_ && !noMoreTones_) {
        const std::int64_t readyNs = atPeriods(sounding_->endPeriods - 1);
        if (lastNowNs_ < readyNs)
            nextNs = readyNs;
    }
    return timePointOf(soundingSent_ ? nextNs : std::min(nextNs, writeNs));
}

bool SpeakerToneOutput::readyForHandOver() const
{
    if (failed_ || paused_ || waiting_)
        return false;
    return !sounding_ || lastNowNs_ >= atPeriods(sounding_->endPeriods - 1);
}

void SpeakerToneOutput::handOver(Tone tone)
{
    ++handedOver_;
    if (tone.lengthTicks <= 0) {
        silenceTones();
        return;
    }
    Span span;
    span.tone = handedOver_;
    span.valueHz = speakerValueOf(tone.frequency);
    if (!sounding_) {
        const std::int64_t nowNs = nanoseconds(clock_());
        if (!successorMayJoin(nowNs))
            timeline_.startChain(nowNs);
        if (!firstStartNs_)
            firstStartNs_ = nowNs;
    }
    span.startPeriods = timeline_.periodsInChain();
    timeline_.append(timer::periodsOfTicks(tone.lengthTicks));
    span.endPeriods = timeline_.periodsInChain();
    if (sounding_) {
        waiting_ = span;
    } else {
        sounding_ = span;
        soundingSent_ = false;
        offSent_ = false;
    }
}

void SpeakerToneOutput::endWithSoundingTone()
{
    waiting_.reset();
    if (sounding_ && !soundingSent_) {
        // Not a moment of it was heard: dropped too, and the speaker stays off.
        sounding_.reset();
    }
}

void SpeakerToneOutput::silenceTones()
{
    const std::int64_t nowNs = nanoseconds(clock_());
    if (sounding_ && soundingSent_)
        heardUntilNs_ = nowNs;
    sounding_.reset();
    waiting_.reset();
    if (!failed_ && send(0, nowNs))
        offSent_ = true;
}

void SpeakerToneOutput::noMoreTones()
{
    noMoreTones_ = true;
}

bool SpeakerToneOutput::finished() const
{
    return noMoreTones_ && !sounding_ && !waiting_ && offSent_;
}

HeardPosition SpeakerToneOutput::heardPosition(MonotonicClock::time_point now) const
{
    HeardPosition heard;
    if (!firstStartNs_)
        return heard;
    std::int64_t nowNs = paused_ ? pausedAtNs_ : nanoseconds(now);
    heard.tone = lastHeardTone_;
    if (sounding_ && soundingSent_) {
        const std::int64_t endNs = atPeriods(sounding_->endPeriods);
        if (nowNs >= endNs && waiting_)
            heard.tone = waiting_->tone;
        else if (nowNs >= endNs)
            nowNs = endNs;
    } else if (!paused_) {
        nowNs = std::min(nowNs, heardUntilNs_);
    }
    heard.nanosecondsHeard = std::max<std::int64_t>(0, nowNs - *firstStartNs_);
    return heard;
}

void SpeakerToneOutput::pause()
{
    if (paused_)
        return;
    const std::int64_t nowNs = nanoseconds(clock_());
    advanceTo(nowNs);
    paused_ = true;
    pausedAtNs_ = nowNs;
    if (!failed_ && send(0, nowNs))
        offSent_ = true;
}

void SpeakerToneOutput::resume()
{
    if (!paused_)
        return;
    const std::int64_t nowNs = nanoseconds(clock_());
    const std::int64_t delay = nowNs - pausedAtNs_;
    timeline_.shift(delay);
    if (firstStartNs_)
        *firstStartNs_ += delay;
    heardUntilNs_ += delay;
    if (refusedSinceNs_)
        *refusedSinceNs_ += delay;  // the time stopped is no stall
    paused_ = false;
    lastNowNs_ = nowNs;
    if (sounding_)
        soundingSent_ = false;  // the rest of the interrupted tone sounds at the next update()
}

std::string SpeakerToneOutput::error() const
{
    return error_;
}

}  // namespace notica
