#pragma once
// The tone engine: an exact, deterministic emulation of the PC timer chip driving the speaker,
// rendered as a band-limited square wave. It knows no device, no file and no clock of its own:
// time advances only by render().
//
// Threads. Two sides share one engine, each with its own calls:
// - the control side (the playback thread): prepareTone, handOver, withdrawHandOver, silenceTones,
//   endWithSoundingTone and the queries;
// - the render side (the audio thread, or the same thread for a file): render() only.
// They meet in a single-producer, single-consumer slot of atomics: the control side publishes a tone
// into the slot, render() takes it over at its exact boundary, and render() publishes how far it has
// come. No call on either side takes a lock, allocates after preparation, or waits for the other.

#include "timeline.h"
#include "tone.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace notica {

// What render() has done, as the control side may read it at any moment.
struct EngineProgress {
    std::int64_t framesRendered = 0;
    // The tone being rendered (numbered by hand-over, from 1; 0 when none) and the one before it,
    // with the frames at which each starts and ends.
    struct Span {
        std::uint32_t tone = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
    };
    Span sounding;
    Span previous;
    bool idle = true;  // nothing sounding and the sound faded out
};

class ToneEngine {
public:
    static constexpr int defaultSampleRate = 48000;
    static constexpr int maxPreparedDivisors = 128;

    // Throws std::invalid_argument for a sample rate outside 8000..768000 Hz.
    explicit ToneEngine(int sampleRate = defaultSampleRate);
    ~ToneEngine();
    ToneEngine(const ToneEngine&) = delete;
    ToneEngine& operator=(const ToneEngine&) = delete;

    // True for what the tone output takes: frequency 0 or 37..32767 Hz, length 0..65535 ticks.
    static bool accepts(int frequency, int lengthTicks);

    // Control side, before the sound starts: builds the wavetable a frequency needs (nothing for a
    // silent one). Throws std::invalid_argument for a refused frequency, std::length_error past
    // maxPreparedDivisors distinct divisors.
    void prepareTone(int frequency);
    // Whether handOver may take this frequency without building anything.
    bool isPrepared(int frequency) const;

    // Control side: publishes a tone for render() to take over, in O(1). When nothing sounds it starts
    // at the next rendered frame; otherwise it follows the sounding tone with no gap. Length 0
    // silences at once instead (see silenceTones). Throws std::logic_error when the slot is still full
    // or the frequency was not prepared, std::invalid_argument for values accepts() refuses.
    void handOver(Tone tone);
    // Control side: takes back the published tone if render() has not taken it yet; true if it did.
    bool withdrawHandOver();
    // Control side: sound off at once (after a fade of about a millisecond), every tone dropped. It
    // takes effect at the start of the next render() call.
    void silenceTones();
    // Control side, the stop on Esc: takes back the published tone; the sounding tone plays to its end,
    // unless none of it has been rendered yet, in which case it is dropped as well.
    void endWithSoundingTone();

    // Render side: renders frameCount mono frames in [-1, 1]; silence when idle. Real-time safe.
    void render(float* out, std::size_t frameCount);

    // Control side queries; consistent snapshots of what render() published.
    EngineProgress progress() const;
    // True when the slot is empty and the sounding tone has at most marginFrames left to render (or
    // nothing sounds): the rule "the sounding tone plus at most one handed over".
    bool readyForHandOver(std::int64_t marginFrames) const;
    // Whether a published tone waits in the slot.
    bool hasPendingTone() const;
    // Frames of one timer period, rounded up: the hand-over margin of an output without a buffer.
    std::int64_t periodFrames() const;
    int sampleRate() const;
    // Hand-overs so far, silenced ones included: the number the next tone gets is this plus one.
    std::uint32_t tonesHandedOver() const;

private:
    struct RenderState;
    struct Shared;
    struct Tables;
    struct Renderer;

    int sampleRate_;
    std::int64_t periodFrames_;
    std::uint32_t handedOver_ = 0;          // control side only
    std::uint32_t silenceRequests_ = 0;     // control side only
    std::uint32_t lastPublished_ = 0;       // control side only: the tone last put in the slot
    std::unique_ptr<Tables> tables_;        // built by prepareTone, read-only while rendering
    std::unique_ptr<Shared> shared_;        // the slot and the published progress
    std::unique_ptr<RenderState> render_;   // render side only
};

}  // namespace notica
