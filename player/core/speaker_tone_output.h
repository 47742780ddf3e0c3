#pragma once
// The PC speaker as a tone output: every tone is one event that sets the speaker's pitch, sent at the
// tone's exact start on CLOCK_MONOTONIC. The starts come from the melody's whole timer periods
// through the one timeline (timeline.h, in nanoseconds), so they never drift, whatever the lateness of
// single wake-ups. What the speaker plays is what is heard: no buffer lies between them.

#include "timeline.h"
#include "tone.h"
#include "tone_output.h"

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

// The pitch value sent for a tone's frequency: 0 (off) for a rest (0 Hz, or the 32000 Hz above
// hearing) and for anything below 1; every other frequency unchanged.
constexpr int speakerValueOf(int frequency)
{
    return frequency <= 0 || frequency == 32000 ? 0 : frequency;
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

class SpeakerToneOutput : public ToneOutput {
public:
    using Clock = std::function<MonotonicClock::time_point()>;

    // Neither the speaker nor what the clock reads is owned; both must outlive the output. The clock
    // gives the time at which a tone handed over to an idle speaker starts, and the times of pause()
    // and resume(): the same clock as the `now` given to update().
    SpeakerToneOutput(Speaker& speaker, Clock clock);

    // Sends the events due at `now`: the start of a tone, or off once nothing sounds; an event the
    // speaker did not take is sent again at a later update (the one due by then, should a later
    // start have come meanwhile). False once a write failed or the speaker took no event for
    // speakerStallNs (the speaker is then switched off where it can still be reached).
    bool update(MonotonicClock::time_point now) override;
    // The exact time of the next event, or of the moment a tone may be handed over; while the speaker
    // holds an event back, speakerRetryNs from now at the latest.
    MonotonicClock::time_point nextUpdate(MonotonicClock::time_point now) const override;
    // True when nothing waits and the sounding tone has at most one timer period left (at the `now`
    // of the last update()).
    bool readyForHandOver() const override;
    void handOver(Tone tone) override;
    void endWithSoundingTone() override;
    // Off at once; a failed write shows at the next update().
    void silenceTones() override;
    void noMoreTones() override;
    // True once the last tone has ended and the speaker has been switched off.
    bool finished() const override;
    HeardPosition heardPosition(MonotonicClock::time_point now) const override;
    // Off while paused; resume() sounds the rest of the interrupted tone at once and moves every later
    // start by the time spent paused.
    void pause() override;
    void resume() override;
    // The output's own copy of the line: it stays valid once the speaker is gone.
    std::string error() const override;

private:
    struct Span {
        std::uint32_t tone = 0;        // hand-over number
        int valueHz = 0;
        std::int64_t startPeriods = 0;  // in the chain
        std::int64_t endPeriods = 0;
    };

    std::int64_t atPeriods(std::int64_t periods) const;  // ns on MonotonicClock
    static std::int64_t nanoseconds(MonotonicClock::time_point t);
    void advanceTo(std::int64_t nowNs);
    // True while the last tone has ended, the speaker still sounds it and a tone handed over now
    // would still start where it ended: less than a timer period after.
    bool successorMayJoin(std::int64_t nowNs) const;
    std::int64_t periodNs() const;
    // Writes one event at nowNs; true when the speaker took it. A refusal is counted towards the
    // stall; a failure or a stall fails the output.
    bool send(int valueHz, std::int64_t nowNs);
    void fail(std::string error);

    Speaker& speaker_;
    Clock clock_;
    ToneTimeline timeline_{timer::nanosecondsPerSecond};
    std::optional<Span> sounding_;
    std::optional<Span> waiting_;     // handed over, starts where the sounding tone ends
    bool soundingSent_ = false;       // the sounding tone's event has been written
    bool offSent_ = true;             // the speaker was switched off and no tone was sent since
    std::uint32_t handedOver_ = 0;
    std::uint32_t lastHeardTone_ = 0;
    bool noMoreTones_ = false;
    bool failed_ = false;
    std::string error_;
    std::optional<std::int64_t> refusedSinceNs_;  // the first refused write since the last one taken
    bool paused_ = false;
    std::int64_t pausedAtNs_ = 0;
    std::int64_t lastNowNs_ = 0;
    std::int64_t heardUntilNs_ = 0;             // where the last tone heard ended
    std::optional<std::int64_t> firstStartNs_;  // where the heard time counts from
};

}  // namespace notica
