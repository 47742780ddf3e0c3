#include "playback.h"

namespace notica {

PlaybackEnd playMelody(const ToneTable& table, ToneOutput& output, Keyboard& keyboard)
{
    if (table.toneCount <= 0)
        return PlaybackEnd::Finished;
    const int toneCount = table.toneCount < maxToneCount ? table.toneCount : maxToneCount;
    for (int playIndex = 1; playIndex <= toneCount; ++playIndex) {
        if (!output.soundTone(table.toneFrequencies[playIndex], table.toneLengths[playIndex]))
            return PlaybackEnd::Interrupted;
        // One key per tone, taken as the tone takes over; any key but Esc is thrown away.
        if (keyboard.takeKey() == std::string(1, escKey))
            return output.endWithSoundingTone() ? PlaybackEnd::Escaped : PlaybackEnd::Interrupted;
    }
    return output.finish() ? PlaybackEnd::Finished : PlaybackEnd::Interrupted;
}

}  // namespace notica
