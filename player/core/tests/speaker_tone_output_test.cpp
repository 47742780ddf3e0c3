// The speaker output through the playback loop, on an injected clock that jumps to every time asked
// for: each event must come exactly at the timeline's nanosecond, and each key one timer period
// before the end of the sounding tone. And the pitch values: the kernel must program the divisor that
// the timer model uses for every frequency the decoder can make.

#include "decoder.h"
#include "playback.h"
#include "speaker_tone_output.h"
#include "test_support.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace notica {
namespace {

using test::melodyOf;
using test::TableTone;

using test::ScriptedKeyboard;

const std::string esc(1, escKey);

// A waiter on a clock of its own, which jumps to every requested time. On wake-up number
// `suspendAt` it stops halfway to the requested time and answers `reason` instead; wake-up number
// `lateAt` comes `lateBy` after the requested time.
class JumpingWaiter : public Waiter {
public:
    explicit JumpingWaiter(int suspendAt = 0, WakeReason reason = WakeReason::SuspendRequest)
        : suspendAt_(suspendAt), reason_(reason) {}
    static JumpingWaiter late(int lateAt, std::chrono::nanoseconds lateBy)
    {
        JumpingWaiter waiter;
        waiter.lateAt_ = lateAt;
        waiter.lateBy_ = lateBy;
        return waiter;
    }
    MonotonicClock::time_point now() const override { return now_; }
    WakeReason waitUntil(MonotonicClock::time_point until) override
    {
        if (++waits_ == suspendAt_) {
            now_ += (until - now_) / 2;
            return reason_;
        }
        now_ = std::max(now_, until) + (waits_ == lateAt_ ? lateBy_ : std::chrono::nanoseconds(0));
        return WakeReason::Deadline;
    }
    void advance(std::chrono::nanoseconds by) { now_ += by; }

private:
    MonotonicClock::time_point now_{};
    int waits_ = 0;
    int suspendAt_;
    WakeReason reason_;
    int lateAt_ = 0;
    std::chrono::nanoseconds lateBy_{0};
};

struct Event {
    int valueHz;
    std::int64_t ns;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.valueHz << " Hz at " << e.ns << " ns}";
}

std::int64_t nsOf(MonotonicClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A stretch of time [fromNs, untilNs) on the waiter's clock.
struct Window {
    std::int64_t fromNs;
    std::int64_t untilNs;
};

// Records every event taken with the waiter's time; the event numbered failAt (from 1) fails. Within
// the `refused` windows it takes nothing (a full FIFO) and notes the time of each write tried.
class RecordingSpeaker : public Speaker {
public:
    RecordingSpeaker(const Waiter& clock, int failAt = 0, std::vector<Window> refused = {})
        : clock_(clock), failAt_(failAt), refused_(std::move(refused)) {}
    SpeakerWrite setTone(int valueHz) override
    {
        const std::int64_t ns = nsOf(clock_.now());
        for (const Window& w : refused_) {
            if (ns >= w.fromNs && ns < w.untilNs) {
                refusals.push_back(ns);
                return SpeakerWrite::Busy;
            }
        }
        events.push_back({valueHz, ns});
        return static_cast<int>(events.size()) == failAt_ ? SpeakerWrite::Failed : SpeakerWrite::Written;
    }
    std::string error() const override { return "cannot write to the speaker /dev/x: No such device"; }
    std::string name() const override { return "the speaker /dev/x"; }
    std::vector<Event> events;
    std::vector<std::int64_t> refusals;

private:
    const Waiter& clock_;
    int failAt_;
    std::vector<Window> refused_;
};

// Notes the time of every key taken, that is of every hand-over.
class TimedKeyboard : public Keyboard {
public:
    TimedKeyboard(const Waiter& clock, std::map<int, std::string> keys) : clock_(clock), keys_(std::move(keys)) {}
    std::string takeKey() override
    {
        times.push_back(nsOf(clock_.now()));
        const auto it = keys_.find(static_cast<int>(times.size()));
        return it == keys_.end() ? std::string() : it->second;
    }
    std::vector<std::int64_t> times;

private:
    const Waiter& clock_;
    std::map<int, std::string> keys_;
};

struct SpeakerRun {
    PlaybackEnd end;
    std::vector<Event> events;
    std::vector<std::int64_t> keyTimes;
    std::string error;
    std::vector<std::int64_t> refusals;
};

SpeakerRun play(const std::vector<TableTone>& tones, std::map<int, std::string> keys = {}, JumpingWaiter waiter = JumpingWaiter(),
         int failAt = 0, std::vector<Window> refused = {})
{
    const Timeline timeline(melodyOf(tones));
    RecordingSpeaker speaker(waiter, failAt, std::move(refused));
    SpeakerToneOutput output(timeline, speaker, [&] { return waiter.now(); });
    TimedKeyboard keyboard(waiter, std::move(keys));
    Playback playback(timeline, output, keyboard, waiter);
    const PlaybackEnd end = playback.run();
    return {end, speaker.events, keyboard.times, output.error(), speaker.refusals};
}

// The events the first `heard` tones give when played from 0 with no pause: one per tone at its start,
// then off at the end of the last.
std::vector<Event> expectedEvents(const std::vector<TableTone>& tones, std::size_t heard)
{
    const Timeline timeline(melodyOf(tones));
    std::vector<Event> events;
    for (std::size_t k = 1; k <= heard; ++k)
        events.push_back({speakerValueOf(divisorOfFrequency(tones[k - 1].frequency)), timeline.start(static_cast<int>(k), timer::nanosecondsPerSecond)});
    events.push_back({0, timeline.end(static_cast<int>(heard), timer::nanosecondsPerSecond)});
    return events;
}

const std::vector<TableTone> melody = {{523, 5}, {587, 5}, {32000, 8}, {0, 5}, {659, 12}, {659, 15}, {880, 8}};

TEST(SpeakerToneOutput, EachToneStartsOnTheTimelineAndTheEndSwitchesOff)
{
    const SpeakerRun run = play(melody);
    EXPECT_EQ(run.end, PlaybackEnd::Finished);
    EXPECT_EQ(run.events, expectedEvents(melody, melody.size()));
    // The key of tone k+1 is taken one timer period before the sounding tone k ends.
    ASSERT_EQ(run.keyTimes.size(), melody.size());
    EXPECT_EQ(run.keyTimes[0], 0);
    const Timeline timeline(melodyOf(melody));
    const std::int64_t periodNs = timer::positionAfter(1, timer::nanosecondsPerSecond);
    for (int k = 1; k < static_cast<int>(melody.size()); ++k)
        EXPECT_EQ(run.keyTimes[static_cast<std::size_t>(k)], timeline.end(k, timer::nanosecondsPerSecond) - periodNs) << "tone " << k + 1;
}

TEST(SpeakerToneOutput, EscEndsWithTheToneDuringWhichItWasPressed)
{
    struct Case {
        const char* name;
        std::map<int, std::string> keys;
        std::size_t heard;
    };
    const Case cases[] = {
        {"already waiting at the start", {{1, esc}}, 0},
        {"during the first tone", {{2, esc}}, 1},
        {"another key, then Esc, during tone 3", {{4, "x"}, {5, esc}}, 4},
        {"an arrow is no Esc", {{2, std::string("\0H", 2)}}, melody.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeakerRun run = play(melody, c.keys);
        EXPECT_EQ(run.end, c.heard == melody.size() ? PlaybackEnd::Finished : PlaybackEnd::Escaped);
        EXPECT_EQ(run.events, expectedEvents(melody, c.heard));
    }
}

TEST(SpeakerToneOutput, ALateDecisionJoinsWithinAPeriodAndNeverMovesALaterStart)
{
    // Wake-up 2 is the one for the decision of tone 2, a period before tone 1 ends.
    const std::int64_t periodNs = timer::positionAfter(1, timer::nanosecondsPerSecond);
    const Timeline timeline(melodyOf(melody));
    const std::int64_t decisionNs = timeline.end(1, timer::nanosecondsPerSecond) - periodNs;
    const std::vector<Event> onTime = expectedEvents(melody, melody.size());
    {
        SCOPED_TRACE("half a period after the end of tone 1: tone 2 sounds then, every later start in place");
        const auto lateBy = std::chrono::nanoseconds(periodNs * 3 / 2);
        const SpeakerRun run = play(melody, {}, JumpingWaiter::late(2, lateBy));
        std::vector<Event> expected = onTime;
        expected[1].ns = decisionNs + lateBy.count();
        EXPECT_EQ(run.events, expected);
    }
    {
        SCOPED_TRACE("two periods after: off, then tone 2 at once, and every later start in place");
        const auto lateBy = std::chrono::nanoseconds(3 * periodNs);
        const SpeakerRun run = play(melody, {}, JumpingWaiter::late(2, lateBy));
        const std::int64_t lateNs = decisionNs + lateBy.count();
        std::vector<Event> expected = onTime;
        expected[1] = {0, lateNs};
        expected.insert(expected.begin() + 2, {speakerValueOf(divisorOfFrequency(melody[1].frequency)), lateNs});
        EXPECT_EQ(run.events, expected);
    }
}

TEST(SpeakerToneOutput, LengthZeroTakesNoTime)
{
    const SpeakerRun run = play({{523, 0}, {587, 5}});
    EXPECT_EQ(run.end, PlaybackEnd::Finished);
    const std::int64_t endNs = timer::positionAfter(165, timer::nanosecondsPerSecond);
    EXPECT_EQ(run.events, (std::vector<Event>{{587, 0}, {0, endNs}}));
    EXPECT_EQ(run.keyTimes, (std::vector<std::int64_t>{0, 0}));
}

TEST(SpeakerToneOutput, AStopSwitchesOffAtOnce)
{
    // Wake-up 5 comes halfway through the second tone's wait for the next decision.
    const SpeakerRun run = play(melody, {}, JumpingWaiter(5, WakeReason::StopSignal));
    EXPECT_EQ(run.end, PlaybackEnd::Stopped);
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1].valueHz, 587);
    EXPECT_EQ(run.events[2].valueHz, 0);
    EXPECT_GT(run.events[2].ns, run.events[1].ns);
}

TEST(SpeakerToneOutput, PauseSwitchesOffAndResumePlaysTheRestWithEveryLaterStartMoved)
{
    const std::vector<TableTone> tones = {{523, 5}, {587, 5}, {659, 5}};
    JumpingWaiter waiter(5);  // halfway through tone 2's wait for the next decision
    RecordingSpeaker speaker(waiter);
    const Timeline timeline(melodyOf(tones));
    SpeakerToneOutput output(timeline, speaker, [&] { return waiter.now(); });
    ScriptedKeyboard keyboard;
    Playback playback(timeline, output, keyboard, waiter);
    ASSERT_EQ(playback.run(), PlaybackEnd::Suspended);
    output.setPaused(true);
    const std::int64_t pausedNs = nsOf(waiter.now());
    const std::int64_t stoppedNs = 7'654'321'987;
    waiter.advance(std::chrono::nanoseconds(stoppedNs));
    output.setPaused(false);
    ASSERT_EQ(playback.run(), PlaybackEnd::Finished);

    std::vector<Event> expected = expectedEvents(tones, tones.size());
    expected.insert(expected.begin() + 2, {{0, pausedNs}, {587, pausedNs + stoppedNs}});
    for (std::size_t k = 4; k < expected.size(); ++k)
        expected[k].ns += stoppedNs;
    EXPECT_EQ(speaker.events, expected);
}

TEST(SpeakerToneOutput, AFailedWriteEndsTheRunWithTheSpeakerOff)
{
    const SpeakerRun run = play(melody, {}, JumpingWaiter(), 3);
    EXPECT_EQ(run.end, PlaybackEnd::Failed);
    EXPECT_EQ(run.error, "cannot write to the speaker /dev/x: No such device");
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(run.events[2].valueHz, 0);  // the rest: the write that failed
    EXPECT_EQ(run.events[3].valueHz, 0);  // and the switch-off tried after it
}

TEST(SpeakerToneOutput, TheErrorOutlivesTheSpeaker)
{
    JumpingWaiter waiter;
    auto speaker = std::make_unique<RecordingSpeaker>(waiter, 1);
    const Timeline timeline(melodyOf(melody));
    SpeakerToneOutput output(timeline, *speaker, [&] { return waiter.now(); });
    ScriptedKeyboard keyboard;
    Playback playback(timeline, output, keyboard, waiter);
    ASSERT_EQ(playback.run(), PlaybackEnd::Failed);
    speaker.reset();  // the player closes the device before it prints the line
    EXPECT_EQ(output.error(), "cannot write to the speaker /dev/x: No such device");
}

// The start of tone k (from 0) of the melody played from 0, in ns.
std::int64_t startNs(const std::vector<TableTone>& tones, std::size_t k)
{
    std::int64_t periods = 0;
    for (std::size_t i = 0; i < k; ++i)
        periods += timer::periodsOfTicks(tones[i].lengthTicks);
    return timer::positionAfter(periods, timer::nanosecondsPerSecond);
}

// Between the first refusal and the last, a wake-up at least every speakerRetryNs, and no more of
// them than those retries and the timeline's own moments: neither a long sleep nor a busy loop. (A
// wake-up that hands a tone over tries the write again right after, at the same time.)
void expectRetriesWithoutLongSleepOrBusyLoop(std::vector<std::int64_t> refusals, std::size_t toneCount)
{
    refusals.erase(std::unique(refusals.begin(), refusals.end()), refusals.end());
    for (std::size_t k = 1; k < refusals.size(); ++k)
        ASSERT_LE(refusals[k] - refusals[k - 1], speakerRetryNs) << "wake-up " << k;
    if (!refusals.empty()) {
        EXPECT_LE(refusals.size(), 1 + (refusals.back() - refusals.front()) / speakerRetryNs + 2 * toneCount);
    }
}

TEST(SpeakerToneOutput, ARefusedEventIsSentAgainSoonAndLaterStartsKeepTheirTimes)
{
    const std::vector<Event> onTime = expectedEvents(melody, melody.size());
    const std::int64_t tone2 = startNs(melody, 1);
    const std::int64_t tone3 = startNs(melody, 2);
    {
        SCOPED_TRACE("the first tone, for 30 ms: it sounds then, the rest on time");
        const SpeakerRun run = play(melody, {}, JumpingWaiter(), 0, {{0, 30'000'000}});
        EXPECT_EQ(run.end, PlaybackEnd::Finished);
        std::vector<Event> expected = onTime;
        expected[0].ns = 30'000'000;
        EXPECT_EQ(run.events, expected);
        EXPECT_EQ(run.refusals.size(), 6u);
        EXPECT_EQ(run.keyTimes, play(melody).keyTimes);
        expectRetriesWithoutLongSleepOrBusyLoop(run.refusals, melody.size());
    }
    {
        SCOPED_TRACE("all through tone 2: tone 2 is never sent, tone 3 at the first retry after");
        const std::int64_t untilNs = tone3 + 2'000'000;
        const SpeakerRun run = play(melody, {}, JumpingWaiter(), 0, {{tone2, untilNs}});
        EXPECT_EQ(run.end, PlaybackEnd::Finished);
        ASSERT_EQ(run.events.size(), onTime.size() - 1);
        EXPECT_EQ(run.events[0], onTime[0]);
        EXPECT_EQ(run.events[1].valueHz, onTime[2].valueHz);
        EXPECT_GE(run.events[1].ns, untilNs);
        EXPECT_LT(run.events[1].ns, untilNs + speakerRetryNs);
        EXPECT_EQ(std::vector<Event>(run.events.begin() + 2, run.events.end()),
                  std::vector<Event>(onTime.begin() + 3, onTime.end()));
        expectRetriesWithoutLongSleepOrBusyLoop(run.refusals, melody.size());
        // The hand-overs, and with them the keys, keep their times too.
        EXPECT_EQ(run.keyTimes, play(melody).keyTimes);
    }
}

TEST(SpeakerToneOutput, ASpeakerThatTakesNoEventForTwoSecondsFails)
{
    const std::vector<TableTone> tones(10, TableTone{880, 15});  // 8.5 s
    const std::int64_t tone2 = startNs(tones, 1);
    {
        SCOPED_TRACE("from tone 2 on");
        const SpeakerRun run = play(tones, {}, JumpingWaiter(), 0, {{tone2, INT64_MAX}});
        EXPECT_EQ(run.end, PlaybackEnd::Failed);
        EXPECT_EQ(run.error, "cannot write to the speaker /dev/x: it took no event for 2 s");
        EXPECT_EQ(run.events, (std::vector<Event>{{880, 0}}));
        ASSERT_GE(run.refusals.size(), 2u);
        EXPECT_EQ(run.refusals.front(), tone2);
        // The write at 2 s fails the output; the switch-off after it is tried at once.
        EXPECT_EQ(run.refusals.end()[-2], tone2 + speakerStallNs);
        EXPECT_EQ(run.refusals.back(), tone2 + speakerStallNs);
        expectRetriesWithoutLongSleepOrBusyLoop(run.refusals, tones.size());
    }
    {
        SCOPED_TRACE("twice for 1.9 s, an event taken between: no stall");
        const std::int64_t tone6 = startNs(tones, 5);
        const SpeakerRun run = play(tones, {}, JumpingWaiter(), 0, {{tone2, tone2 + 1'900'000'000}, {tone6, tone6 + 1'900'000'000}});
        EXPECT_EQ(run.end, PlaybackEnd::Finished) << run.error;
        EXPECT_EQ(run.events.back(), (Event{0, startNs(tones, tones.size())}));
    }
}

// Every frequency decodeNotes can put into a table: a note's, doubled as often as it fits in 16 bits.
std::set<int> decodableFrequencies()
{
    std::set<int> frequencies;
    for (char note : std::string("12345678")) {
        std::string text = std::string(1, note) + "1";
        for (;;) {
            const DecodeResult decoded = decodeNotes(text);
            if (decoded.status != DecodeStatus::Ok)
                break;
            for (int k = 1; k <= decoded.table.toneCount; ++k)
                frequencies.insert(decoded.table.toneFrequencies[static_cast<std::size_t>(k)]);
            text += "02";  // '0' sets no note, '2' doubles the frequency
        }
    }
    frequencies.insert(decodeNotes("01").table.toneFrequencies[1]);  // no note set: 0 Hz
    return frequencies;
}

TEST(SpeakerPitch, TheKernelProgramsTheTimerModelsDivisorForEveryDecodableFrequency)
{
    const std::set<int> frequencies = decodableFrequencies();
    for (int f : frequencies) {
        SCOPED_TRACE(f);
        const int value = speakerValueOf(divisorOfFrequency(f));
        if (f == 0 || f == restFrequency) {
            EXPECT_EQ(value, 0);
            continue;
        }
        EXPECT_EQ(kernelDivisorOf(value), timer::clockHz / f);
        if (f < 1000) {
            EXPECT_EQ(value, f);  // where one value reaches a divisor, it is the frequency itself
        }
    }

    // The fourteen notes of the notation, the divisors written out, so that neither clock constant
    // can change unseen.
    const std::pair<int, int> notes[] = {
        {523, 2281}, {587, 2032}, {659, 1810}, {698, 1709}, {784, 1521}, {880, 1355}, {988, 1207},
        {1046, 1140}, {1175, 1015}, {1319, 904}, {1397, 854}, {1568, 760}, {1760, 677}, {1976, 603},
    };
    for (const auto& [hz, divisor] : notes) {
        SCOPED_TRACE(hz);
        EXPECT_TRUE(frequencies.count(hz));
        EXPECT_EQ(divisorOfFrequency(hz), divisor);
        EXPECT_EQ(kernelDivisorOf(speakerValueOf(divisor)), divisor);
    }
    EXPECT_EQ(*frequencies.rbegin(), 32000);  // the highest note doubled five times, 31609 Hz, fits below
    EXPECT_TRUE(frequencies.count(31609));
}

TEST(SpeakerPitch, ADivisorTheKernelCannotReachGetsTheNearestOne)
{
    // The kernel takes whole hertz, so below about 1092 Hz it reaches only some divisors: the notations'
    // lowest C (65.41 Hz, divisor 18241) lies between 65 Hz (18356) and 66 Hz (18078).
    struct Case {
        int divisor;
        int value;
    };
    const Case cases[] = {
        {18241, 65}, {18217, 65}, {18216, 66}, {2711, 440}, {1355, 880},
        {36, 32766},      // 32767 Hz, the highest beep plays: the kernel's highest value has its divisor
        {65535, 21},      // 18.2 Hz: below the kernel's lowest, which comes nearest
        {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        EXPECT_EQ(speakerValueOf(c.divisor), c.value);
    }
    // Every divisor the notations make gets the value whose divisor lies nearest: no neighbour is nearer.
    for (int divisor = 36; divisor <= 65535; ++divisor) {
        const int value = speakerValueOf(divisor);
        const auto miss = [divisor](int v) { return std::abs(kernelDivisorOf(v) - divisor); };
        for (const int neighbour : {value - 1, value + 1}) {
            if (neighbour >= kernelLowestToneHz && neighbour <= kernelHighestToneHz) {
                ASSERT_LE(miss(value), miss(neighbour)) << "divisor " << divisor << ", value " << value;
            }
        }
    }
}

}  // namespace
}  // namespace notica
