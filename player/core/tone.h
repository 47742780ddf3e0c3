#pragma once

#include <cstdint>

namespace notica {

// One tone as the tone table holds it and every output takes it.
struct Tone {
    std::int16_t frequency = 0;    // hertz; 0, and 32000 above hearing, sound as silence
    std::int16_t lengthTicks = 0;  // ticks of 33 timer periods
};

}  // namespace notica
