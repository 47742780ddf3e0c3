#pragma once
// The PC speaker as a tone output: every tone is one event that sets the speaker's pitch, sent at the
// tone's exact start on CLOCK_MONOTONIC. The starts come from the melody's timeline in nanoseconds,
// so they never drift, whatever the lateness of single wake-ups. What the speaker plays is what is
// heard: no buffer lies between them.

#include "timeline.h"
#include "tone_output.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace notica {

// The kernel's speaker driver turns the pitch back into a timer divisor with its own clock constant,
// 2 above the timer model's, and sounds only 21..32766 Hz (anything else switches it off).
inline constexpr std::int64_t kernelSpeakerClockHz = 1193182;
inline constexpr int kernelLowestToneHz = 21;
inline constexpr int kernelHighestToneHz = 32766;

// The timer divisor the kernel programs for a pitch value; 0 for a value it takes as "off".
constexpr std::int64_t kernelDivisorOf(int valueHz)
{
    return valueHz >= kernelLowestToneHz && valueHz <= kernelHighestToneHz ? kernelSpeakerClockHz / valueHz : 0;
}

// The pitch value sent for a timer divisor: 0 (off) for silence; otherwise the value whose divisor in
// the kernel is the given one, the one nearest the divisor's own pitch where several are, and where the
// kernel's whole hertz reach no value for it (below about 1092 Hz most divisors), the value whose
// divisor lies nearest.
constexpr int speakerValueOf(int divisor)
{
    if (divisor <= 0)
        return 0;
    // The values around the pitch; the kernel's divisor falls as the value rises.
    const std::int64_t wanted = divisor;
    int best = 0;
    std::int64_t bestMiss = 0;
    const std::int64_t middle = kernelSpeakerClockHz / wanted;
    for (std::int64_t value = middle - 1; value <= middle + 1; ++value) {
        if (value < kernelLowestToneHz || value > kernelHighestToneHz)
            continue;
        const std::int64_t kernel = kernelDivisorOf(static_cast<int>(value));
        const std::int64_t miss = kernel > wanted ? kernel - wanted : wanted - kernel;
        if (best == 0 || miss < bestMiss) {
            best = static_cast<int>(value);
            bestMiss = miss;
        }
    }
    if (best == 0)
        return std::clamp(static_cast<int>(middle), kernelLowestToneHz, kernelHighestToneHz);
    // Among the values with that divisor (many at the top of the range), the one nearest the pitch.
    const int pitch = static_cast<int>(
        std::clamp<std::int64_t>((timer::clockHz + wanted / 2) / wanted, kernelLowestToneHz, kernelHighestToneHz));
    return kernelDivisorOf(pitch) == kernelDivisorOf(best) ? pitch : best;
}

// What became of one event handed to the speaker.
enum class SpeakerWrite {
    Written,  // taken whole
    Busy,     // not taken, because the speaker cannot take one yet (a FIFO whose reader is behind)
    Failed,   // an error or a short write
};

// Where the events go: the speaker's event device, a FIFO, or a recorder in the tests.
class Speaker {
public:
    virtual ~Speaker() = default;
    // Sets the pitch (0 = off) without ever waiting. After Failed, error() says why in one line.
    virtual SpeakerWrite setTone(int valueHz) = 0;
    virtual std::string error() const = 0;
    // What an error line calls the speaker, such as "the speaker /dev/input/event3".
    virtual std::string name() const = 0;
};

// An event the speaker would not take yet is tried again this often; a speaker that takes no event
// for speakerStallNs is a failure.
inline constexpr std::int64_t speakerRetryNs = 5'000'000;
inline constexpr std::int64_t speakerStallNs = 2'000'000'000;

// Counts the timeline in nanoseconds of the monotonic clock from the moment tone 1 is released; asks
// for one timer period of lead. One event per tone at its start (0 for a rest), and one off event at
// the end.
class SpeakerToneOutput : public ToneOutput {
public:
    using Clock = std::function<MonotonicClock::time_point()>;

    // Neither the timeline, the speaker nor what the clock reads is owned; all must outlive the
    // output. The clock gives the time of the first release and of pause() and resume(): the same
    // clock as the `now` given to service().
    SpeakerToneOutput(const Timeline& timeline, Speaker& speaker, Clock clock);

    // One timer period before the tone's end.
    MonotonicClock::time_point decideBy(int tone) const override;
    std::int64_t heardAt(MonotonicClock::time_point now) const override;
    void release(int tone, bool last) override;
    // Off at once; a failed write shows at the next service().
    void silence() override;
    // Sends the event due at `now`; an event the speaker did not take is sent again at a later call
    // (the one due by then). Failed once a write failed or the speaker took no event for
    // speakerStallNs (the speaker is then switched off where it can still be reached); Finished once
    // the last tone has ended and the speaker has been switched off.
    OutputState service(MonotonicClock::time_point now) override;
    // The exact time of the next event; while the speaker holds one back, speakerRetryNs from now at
    // the latest.
    MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const override;
    // Off while paused; going on sounds the rest of the interrupted tone at once and moves every later
    // start by the time spent paused.
    void setPaused(bool paused) override;

private:
    static std::int64_t nanoseconds(MonotonicClock::time_point t);
    void serve(MonotonicClock::time_point now);
    bool finished() const;
    void pause();
    void resume();
    // The last tone that may sound now: the one stopAfter() named, else the last released.
    int lastPlayable() const { return lastTone_ >= 0 ? lastTone_ : released_; }
    // The tone due at timeline position `position`, -1 for "off", 0 for "nothing to change".
    int dueAt(std::int64_t position) const;
    // Writes one event; true when the speaker took it. A refusal counts towards the stall; a failure
    // or a stall fails the output.
    bool send(int valueHz, std::int64_t nowNs);
    // The speaker off now: nothing sounds, and the off is sent unless the speaker failed.
    void switchOff(std::int64_t nowNs);
    void fail(std::string error);

    const Timeline& timeline_;
    Speaker& speaker_;
    Clock clock_;
    std::optional<std::int64_t> originNs_;  // where the timeline's 0 lies on the clock
    int released_ = 0;
    int lastTone_ = -1;
    int soundingTone_ = 0;   // the tone whose event the speaker took last; 0 after off
    bool offSent_ = true;    // the speaker was switched off and no tone was sent since
    bool failed_ = false;
    std::optional<std::int64_t> refusedSinceNs_;  // the first refused write since the last one taken
    bool paused_ = false;
    bool silenced_ = false;
    std::int64_t pausedAtNs_ = 0;
    std::int64_t lastNowNs_ = 0;  // at the last service()
};

}  // namespace notica
