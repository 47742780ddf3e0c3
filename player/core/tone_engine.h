#pragma once
// The tone engine: an exact, deterministic emulation of the PC timer chip driving the speaker,
// rendered as a band-limited square wave. It knows no device, no file and no clock of its own:
// time advances only by render().
//
// Threads: render() runs on the audio thread; every other call runs on the playback thread. The
// caller serialises render() with the hand-over calls (soundTone, silenceTones, endWithSoundingTone)
// and the queries by a short lock; prepareTone() needs no lock (see there).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace notica {

class ToneEngine {
public:
    static constexpr std::int64_t timerHz = 1193180;            // the timer chip's input clock
    static constexpr std::int64_t timerCountsPerPeriod = 2048;  // one period: 2048 / 1193180 s
    static constexpr std::int64_t periodsPerTick = 33;          // one tick: 56.64 ms
    static constexpr std::int64_t maxPeriodsPerTone = 65535;
    static constexpr int defaultSampleRate = 48000;

    // Throws std::invalid_argument for a sample rate outside 8000..768000 Hz.
    explicit ToneEngine(int sampleRate = defaultSampleRate);
    ~ToneEngine();
    ToneEngine(const ToneEngine&) = delete;
    ToneEngine& operator=(const ToneEngine&) = delete;

    // True for what the tone output takes: frequency 0 or 37..32767 Hz, length 0 <= d < 65535.5 ticks.
    static bool accepts(int frequency, double lengthTicks);

    // Builds what render() needs to sound this frequency. Safe while another thread is inside render():
    // it writes only storage that no handed-over tone uses. All allocation happens here or in the
    // constructor, never in render(). Refused frequencies are ignored. 128 distinct divisors stay
    // prepared; past that, the oldest that no handed-over tone can still read is built anew.
    void prepareTone(int frequency);

    // Hands a tone over without waiting: when idle it starts at the next rendered frame, otherwise it
    // follows the sounding tone with no gap. Length 0 silences at once and drops what was handed over.
    // Precondition: no tone is pending (std::logic_error otherwise, except for length 0). Throws
    // std::invalid_argument for values accepts() refuses.
    void soundTone(int frequency, double lengthTicks);

    // Sound off at once (after a fade of about a millisecond), every tone not yet sounded dropped.
    void silenceTones();

    // The stop on Esc: drops the pending tone; the sounding tone plays to its end, unless none of it has
    // been rendered yet, in which case it is dropped as well.
    void endWithSoundingTone();

    // Renders frameCount mono frames in [-1, 1]; silence when idle. Allocates nothing, never blocks.
    void render(float* out, std::size_t frameCount);

    // True when nothing is sounding or pending and the sound has faded out.
    bool isIdle() const;
    bool hasPendingTone() const;
    // Frames of the sounding tone not yet rendered; 0 when nothing is sounding.
    std::int64_t framesLeftInSoundingTone() const;
    // True when soundTone may be called under the rule "the sounding tone plus at most one handed
    // over": idle, or no tone pending and at most marginFrames left of the sounding one.
    bool readyForHandOver(std::int64_t marginFrames) const;
    // Frames of one timer period, rounded up: the hand-over margin of an output without a device buffer.
    std::int64_t periodFrames() const;

    std::int64_t framesRendered() const;
    int sampleRate() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace notica
