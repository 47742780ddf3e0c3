#pragma once
// The engine's float frames as 16-bit PCM, exactly as libsndfile writes them to a 16-bit file, so
// that the sound server is sent the samples an audio file of the melody holds.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace notica {

// Converts `count` frames; `in` and `out` must not overlap. Like libsndfile with clipping on, it
// scales to 32 bits and keeps the upper 16, which rounds down.
inline void toPcm16(const float* in, std::int16_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float scaled = in[i] * 2147483648.0f;
        out[i] = scaled >= 2147483647.0f ? std::int16_t{32767}
               : scaled <= -2147483648.0f ? std::int16_t{-32768}
                                          : static_cast<std::int16_t>(std::lrintf(scaled) >> 16);
    }
}

}  // namespace notica
