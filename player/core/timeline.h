#pragma once
// The melody's one timeline. A melody is counted in whole timer periods of 2048 / 1193180 s; every
// output, the status line, Esc and the tests take each tone's start and end from here, in the unit
// they count in (frames at a sample rate, nanoseconds of the monotonic clock), so all of them place
// each boundary alike. Computed once, before the first frame; pure and immutable after that.

#include "decoder.h"
#include "tone.h"

#include <cstdint>
#include <span>
#include <vector>

namespace notica {

namespace timer {
inline constexpr std::int64_t clockHz = 1193180;        // the timer chip's input clock
inline constexpr std::int64_t countsPerPeriod = 2048;   // one period of the tone counter: 582.6 Hz
inline constexpr std::int64_t periodsPerTick = 33;      // one tick: 56.64 ms
inline constexpr std::int64_t maxPeriodsPerTone = 65535;
inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
// The longest melody a timeline counts exactly in nanoseconds: 2^40 periods, about 60 years.
inline constexpr std::int64_t maxMelodyPeriods = std::int64_t{1} << 40;

// Whole timer periods of a tone of lengthTicks ticks (33 a tick, at most 65535); 0 for length 0 or less.
constexpr std::int64_t periodsOfTicks(std::int64_t lengthTicks)
{
    if (lengthTicks <= 0)
        return 0;
    const std::int64_t periods = lengthTicks * periodsPerTick;
    return periods < maxPeriodsPerTone ? periods : maxPeriodsPerTone;
}

// The position, in units of unitsPerSecond counted from the start of the sound, at which `periods`
// whole timer periods end: round(periods * 2048 * unitsPerSecond / 1193180), halves rounded up. Exact
// in 64 bits for every melody (periods below 2^40, unitsPerSecond up to 10^9).
constexpr std::int64_t positionAfter(std::int64_t periods, std::int64_t unitsPerSecond)
{
    const std::int64_t counts = periods * countsPerPeriod;
    const std::int64_t seconds = counts / clockHz;
    const std::int64_t rest = counts % clockHz;
    return seconds * unitsPerSecond + (rest * unitsPerSecond + clockHz / 2) / clockHz;
}

// A position in units of unitsPerSecond as nanoseconds, and back (rounded down): the one place where
// frames and time meet.
constexpr std::int64_t nanosecondsOf(std::int64_t position, std::int64_t unitsPerSecond)
{
    return unitsPerSecond == nanosecondsPerSecond
               ? position
               : position / unitsPerSecond * nanosecondsPerSecond
                     + position % unitsPerSecond * nanosecondsPerSecond / unitsPerSecond;
}
constexpr std::int64_t positionOf(std::int64_t nanoseconds, std::int64_t unitsPerSecond)
{
    return unitsPerSecond == nanosecondsPerSecond
               ? nanoseconds
               : nanoseconds / nanosecondsPerSecond * unitsPerSecond
                     + nanoseconds % nanosecondsPerSecond * unitsPerSecond / nanosecondsPerSecond;
}
}  // namespace timer

// The timer divisor that sounds a frequency of the tone table: floor(1193180 / f), or 0 (silence) for a
// rest (0 Hz, the decoder's rest above hearing, anything below 1).
constexpr int divisorOfFrequency(int frequency)
{
    return isRest(frequency) ? 0 : static_cast<int>(timer::clockHz / frequency);
}

// One tone on its way into a timeline: a pitch held, or silence, for whole timer periods.
struct TimedTone {
    int divisor = 0;                 // the timer divisor of its pitch; 0: silence
    std::int64_t lengthPeriods = 0;  // 0 or less: the tone takes no time
    int note = 0;                    // the note of the melody it belongs to, from 1 (what the status line shows)
};

// The tones of a melody back to back from position 0, numbered from 1. A tone of length 0 takes no
// time (the decoder makes one only before the first tone with a length). A note of a notation may
// take two tones, its sound and the silence that ends it; both belong to the note.
class Timeline {
public:
    // The table's tones 1..toneCount, the count clamped to 0..maxToneCount; tone k is note k.
    explicit Timeline(const ToneTable& table);
    // Tones in hertz and ticks, as the table holds them; tone k is note k.
    explicit Timeline(std::span<const Tone> tones);
    explicit Timeline(std::span<const TimedTone> tones);

    int toneCount() const { return static_cast<int>(divisors_.size()); }
    // The timer divisor of tone k (1..toneCount()); 0 for silence.
    int divisor(int k) const { return divisors_[static_cast<std::size_t>(k - 1)]; }
    // The note that tone k (1..toneCount()) belongs to; 0 for k = 0.
    int noteOf(int k) const { return k <= 0 ? 0 : notes_[static_cast<std::size_t>(k - 1)]; }

    // Whole timer periods before tone k starts, for k in 1..toneCount()+1 (the last: the total);
    // clamped into that range.
    std::int64_t startPeriods(int k) const;
    std::int64_t endPeriods(int k) const { return startPeriods(k + 1); }
    std::int64_t totalPeriods() const { return startPeriods(toneCount() + 1); }

    // The same in units of unitsPerSecond (a sample rate, or 10^9 for nanoseconds).
    std::int64_t start(int k, std::int64_t unitsPerSecond) const
    {
        return timer::positionAfter(startPeriods(k), unitsPerSecond);
    }
    std::int64_t end(int k, std::int64_t unitsPerSecond) const { return start(k + 1, unitsPerSecond); }
    std::int64_t total(std::int64_t unitsPerSecond) const { return start(toneCount() + 1, unitsPerSecond); }

    // The tone in which a position lies: the last tone with a length that starts at or before it (the
    // last such tone also at and past the total); 0 before the first, or when no tone has a length.
    // A binary search: melodies of a million tones are looked up at every wake-up.
    int toneAt(std::int64_t position, std::int64_t unitsPerSecond) const;

private:
    std::vector<std::int32_t> divisors_;
    std::vector<std::int32_t> notes_;
    std::vector<std::int64_t> startPeriods_;  // toneCount() + 1 entries
};

}  // namespace notica
