#pragma once
// The timer chip's timeline: a melody is counted in whole timer periods of 2048 / 1193180 s, and every
// output turns those counts into its own positions (frames of a sound device or a file, nanoseconds of
// the PC speaker's clock) through this one rule, so that all of them place each boundary alike.

#include <cstdint>

namespace notica {

namespace timer {
inline constexpr std::int64_t clockHz = 1193180;        // the timer chip's input clock
inline constexpr std::int64_t countsPerPeriod = 2048;   // one period of the tone counter: 582.6 Hz
inline constexpr std::int64_t periodsPerTick = 33;      // one tick: 56.64 ms
inline constexpr std::int64_t maxPeriodsPerTone = 65535;
inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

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

// The timer period in which a position lies: the largest p with positionAfter(p) <= position.
constexpr std::int64_t periodsAt(std::int64_t position, std::int64_t unitsPerSecond)
{
    if (position <= 0)
        return 0;
    // periods * 2048 * units / clock <= position + 1/2, solved in whole numbers, then corrected.
    std::int64_t p = static_cast<std::int64_t>(static_cast<long double>(position) * clockHz
                                               / (static_cast<long double>(countsPerPeriod) * unitsPerSecond));
    while (p > 0 && positionAfter(p, unitsPerSecond) > position)
        --p;
    while (positionAfter(p + 1, unitsPerSecond) <= position)
        ++p;
    return p;
}
}  // namespace timer

// The boundaries of tones that follow one another without a gap. A chain starts at a position of the
// output's own clock; each tone appended ends where its whole periods, added to those before it, end.
// Not thread-safe: one owner.
class ToneTimeline {
public:
    // unitsPerSecond: the output's clock (a sample rate, or 10^9 for nanoseconds).
    explicit ToneTimeline(std::int64_t unitsPerSecond) : unitsPerSecond_(unitsPerSecond) {}

    // Starts a new chain: the next tone appended begins at chainStart.
    void startChain(std::int64_t chainStart)
    {
        chainStart_ = chainStart;
        periodsInChain_ = 0;
    }
    // Appends a tone of `periods` to the chain and returns the position at which it ends.
    std::int64_t append(std::int64_t periods)
    {
        periodsInChain_ += periods;
        return end();
    }
    // Where the last tone appended ends (the chain's start when none was).
    std::int64_t end() const { return chainStart_ + timer::positionAfter(periodsInChain_, unitsPerSecond_); }
    // Moves the whole chain later by `delay` units (the time an output spent paused).
    void shift(std::int64_t delay) { chainStart_ += delay; }

    std::int64_t chainStart() const { return chainStart_; }
    std::int64_t periodsInChain() const { return periodsInChain_; }
    std::int64_t unitsPerSecond() const { return unitsPerSecond_; }

private:
    std::int64_t unitsPerSecond_;
    std::int64_t chainStart_ = 0;
    std::int64_t periodsInChain_ = 0;
};

}  // namespace notica
