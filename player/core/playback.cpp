/*
 * Runs a melody as one loop that services the output, decides the tones now due, reports what is
 * heard and sleeps until the nearest deadline. Deciding a tone takes a key and releases the tone
 * to the output; the first Esc or the last tone fixes lastTone_, after which no more tones are
 * decided and the loop waits for the output to finish. The progress lives in members, so run() can
 * be called again after a suspension.
 */
#include "playback.h"

#include <algorithm>

namespace notica {

Playback::Playback(const Timeline& timeline, ToneOutput& output, Keyboard& keyboard, Waiter& waiter,
                   PlaybackObserver* observer)
    : timeline_(timeline), output_(output), keyboard_(keyboard), waiter_(waiter), observer_(observer)
{
}

HeardPosition Playback::heardAt(MonotonicClock::time_point now) const
{
    const std::int64_t units = output_.unitsPerSecond();
    const std::int64_t heard = std::clamp<std::int64_t>(output_.heardAt(now), 0, timeline_.total(units));
    return {static_cast<std::uint32_t>(timeline_.toneAt(heard, units)), timer::nanosecondsOf(heard, units)};
}

void Playback::decideDueTones(MonotonicClock::time_point now)
{
    // A late wake-up may find several tones due, so the loop goes on until one is not.
    while (lastTone_ < 0) {
        const int next = decided_ + 1;
        if (next > 1 && now < output_.decideBy(decided_))
            return;
        // One key per tone, taken as the tone is decided.
        if (keyboard_.takeKey() == std::string(1, escKey)) {
            // Esc taken for tone 3 releases tone 2 a second time, now marked as the last; Esc
            // taken for tone 1 gives 0, as no tone has been released yet.
            stopAfter(decided_, true);
            return;
        }
        decided_ = next;
        if (decided_ == timeline_.toneCount())
            stopAfter(decided_, false);
        else
            output_.release(decided_, false);
    }
}

void Playback::stopAfter(int tone, bool escaped)
{
    lastTone_ = tone;
    escaped_ = escaped;
    output_.release(tone, true);
}

MonotonicClock::time_point Playback::nextDecision() const
{
    if (lastTone_ >= 0)
        return MonotonicClock::time_point::max();
    return decided_ == 0 ? MonotonicClock::time_point::min() : output_.decideBy(decided_);
}

PlaybackEnd Playback::run()
{
    // Without this, decided_ would step to 1, past a count of 0, and the last tone would never be
    // recognised.
    if (timeline_.toneCount() == 0)
        return PlaybackEnd::Finished;
    for (;;) {
        const auto now = waiter_.now();
        const OutputState state = output_.service(now);
        if (state == OutputState::Failed)
            return PlaybackEnd::Failed;
        decideDueTones(now);
        // escaped_ comes first so that an Esc already taken does not cost a second key.
        if (state == OutputState::Stalling && (escaped_ || keyboard_.takeKey() == std::string(1, escKey))) {
            // Nothing is heard meanwhile: Esc ends the melody here instead of at a tone's end.
            output_.silence();
            if (observer_)
                observer_->show(heardAt(now), now);
            return PlaybackEnd::Escaped;
        }
        if (lastTone_ >= 0 && state == OutputState::Finished) {
            if (observer_) {
                // The sound ended exactly at the end of the last tone played.
                const HeardPosition end{static_cast<std::uint32_t>(lastTone_),
                                        timeline_.end(lastTone_, timer::nanosecondsPerSecond)};
                observer_->show(end, now);
            }
            return escaped_ ? PlaybackEnd::Escaped : PlaybackEnd::Finished;
        }
        if (observer_)
            observer_->show(heardAt(now), now);
        auto until = std::min(output_.wakeAt(now), nextDecision());
        if (observer_)
            until = std::min(until, observer_->nextShow());
        switch (waiter_.waitUntil(until)) {
        case WakeReason::Deadline:
        case WakeReason::OutputNews:
            break;
        case WakeReason::StopSignal:
            output_.silence();
            return PlaybackEnd::Stopped;
        case WakeReason::SuspendRequest:
            return PlaybackEnd::Suspended;
        }
    }
}

}  // namespace notica
