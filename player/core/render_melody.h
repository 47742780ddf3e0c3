#pragma once
// The melody into frames without any device or clock: the audio file, the tests and the benchmark.
// The frames are those a sound device is sent, sample for sample.

#include "square_wave.h"

#include <cstddef>
#include <functional>

namespace notica {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Takes frameCount mono frames. Returns false on a write failure; no more frames follow then.
    virtual bool write(const float* frames, std::size_t frameCount) = 0;
};

enum class RenderEnd {
    Finished,     // every frame of the melody written
    SinkFailed,   // the sink refused frames
    Interrupted,  // `interrupted` said so
};

// Writes every frame of the melody into the sink, in blocks; between blocks `interrupted` (when
// given) is asked whether to stop.
RenderEnd renderMelody(const SquareWave& wave, FrameSink& sink, const std::function<bool()>& interrupted = {});

}  // namespace notica
