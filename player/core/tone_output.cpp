/*
 * Turns the frame now being heard into a tone number and a time, from a snapshot of the render
 * progress.
 */
#include "tone_output.h"

#include <algorithm>

namespace notica {

HeardPosition heardPositionAt(const EngineProgress& progress, std::int64_t heardFrame, int sampleRate)
{
    HeardPosition heard;
    heardFrame = std::clamp<std::int64_t>(heardFrame, 0, progress.framesRendered);
    // The later span is tested first; a frame before both gets the number below the previous
    // tone's, so previous 1 gives 0.
    if (progress.sounding.tone != 0 && heardFrame >= progress.sounding.startFrame)
        heard.tone = progress.sounding.tone;
    else if (progress.previous.tone != 0 && heardFrame >= progress.previous.startFrame)
        heard.tone = progress.previous.tone;
    else if (progress.previous.tone != 0)
        heard.tone = progress.previous.tone - 1;
    heard.nanosecondsHeard = heardFrame * timer::nanosecondsPerSecond / sampleRate;
    return heard;
}

}  // namespace notica
