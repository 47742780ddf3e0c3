#include "playback.h"

#include <algorithm>

namespace notica {

Playback::Playback(const ToneTable& table, ToneOutput& output, Keyboard& keyboard, Waiter& waiter,
                   PlaybackObserver* observer)
    : table_(table), output_(output), keyboard_(keyboard), waiter_(waiter), observer_(observer)
{
}

PlaybackEnd Playback::run()
{
    const int toneCount = std::min(table_.toneCount, maxToneCount);
    if (toneCount <= 0)
        return PlaybackEnd::Finished;
    for (;;) {
        const auto now = waiter_.now();
        if (!output_.update(now))
            return PlaybackEnd::Failed;
        if (!escaped_ && playIndex_ < toneCount && output_.readyForHandOver()) {
            ++playIndex_;
            output_.handOver(table_.tone(playIndex_));
            // One key per tone, taken as the tone is handed over; any key but Esc is thrown away.
            if (keyboard_.takeKey() == std::string(1, escKey)) {
                escaped_ = true;
                output_.endWithSoundingTone();
            }
            if (escaped_ || playIndex_ == toneCount)
                output_.noMoreTones();
            continue;
        }
        if (output_.stalling(now) && (escaped_ || keyboard_.takeKey() == std::string(1, escKey))) {
            // Nothing is heard meanwhile: Esc ends the melody here instead of at a tone's end.
            output_.silenceTones();
            escaped_ = true;
            return PlaybackEnd::Escaped;
        }
        if ((escaped_ || playIndex_ == toneCount) && output_.finished()) {
            if (observer_)
                observer_->show(output_.heardPosition(now), now);
            return escaped_ ? PlaybackEnd::Escaped : PlaybackEnd::Finished;
        }
        if (observer_)
            observer_->show(output_.heardPosition(now), now);
        auto until = output_.nextUpdate(now);
        if (observer_)
            until = std::min(until, observer_->nextShow());
        switch (waiter_.waitUntil(until)) {
        case WakeReason::Time:
            break;
        case WakeReason::Stop:
            output_.silenceTones();
            return PlaybackEnd::Stopped;
        case WakeReason::Suspend:
            return PlaybackEnd::Suspended;
        }
    }
}

}  // namespace notica
