#pragma once

#include <cstdint>

namespace notica {

// The decoder's rest: a pitch above hearing that every output sounds as silence, as it does 0 Hz.
inline constexpr int restFrequency = 32000;

// One tone as the tone table holds it; the timeline turns it into a timer divisor and whole periods.
struct Tone {
    std::int16_t frequency = 0;    // hertz; 0 and restFrequency sound as silence
    std::int16_t lengthTicks = 0;  // ticks of 33 timer periods
};

// Whether a frequency is a rest on every output (0 Hz, or the decoder's rest above hearing).
constexpr bool isRest(int frequency)
{
    return frequency <= 0 || frequency == restFrequency;
}

}  // namespace notica
