#pragma once
// The timer chip's units: a melody is counted in whole periods of its tone counter (2048 / 1193180 s),
// and every output turns periods into the unit it counts in here.

#include <cstdint>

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

}  // namespace notica
