#pragma once
// Where tones go: the sound device or an audio file. Both implementations drive the same ToneEngine.

#include <cstdint>

namespace notica {

class ToneOutput {
public:
    virtual ~ToneOutput() = default;

    // Hands a tone over. While a handed-over tone is still pending, or the sounding tone has more than
    // the hand-over margin left (one timer period, plus one device buffer on a sound device), it waits;
    // when idle it starts the tone at once. Frequency 0 sounds silence; length 0 silences at once and
    // drops what was handed over. Returns false when interrupted (a stop request); the output is then
    // silent and playback must end.
    virtual bool soundTone(std::int16_t frequency, double lengthTicks) = 0;

    // Switches the sound off at once and drops every tone not yet sounded.
    virtual void silenceTones() = 0;

    // The stop on Esc: drops the handed-over tone and lets the sounding tone play to its end, except a
    // tone of which nothing has been heard yet, which is dropped too. Then waits like finish().
    virtual bool endWithSoundingTone() = 0;

    // Waits until everything handed over has really been heard. Returns false when interrupted.
    virtual bool finish() = 0;
};

}  // namespace notica
