/*
 * Renders a whole square wave straight into a sink, block by block, asking before each block
 * whether to stop; blocks already written stay in the sink.
 */
#include "render_melody.h"

#include <algorithm>
#include <array>

namespace notica {

RenderEnd renderMelody(const SquareWave& wave, FrameSink& sink, const std::function<bool()>& interrupted)
{
    constexpr std::int64_t blockFrames = 4096;
    std::array<float, blockFrames> block;
    const int lastTone = wave.timeline().toneCount();
    for (std::int64_t frame = 0; frame < wave.totalFrames(); frame += blockFrames) {
        if (interrupted && interrupted())
            return RenderEnd::Interrupted;
        // The last block may be shorter: 10000 frames go out as 4096, 4096 and 1808.
        const auto count = static_cast<std::size_t>(std::min(blockFrames, wave.totalFrames() - frame));
        wave.render(frame, std::span<float>(block.data(), count), lastTone);
        if (!sink.write(block.data(), count))
            return RenderEnd::SinkFailed;
    }
    return RenderEnd::Finished;
}

}  // namespace notica
