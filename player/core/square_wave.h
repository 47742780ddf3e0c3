#pragma once
// The tone engine: the PC timer chip driving the speaker, rendered as a band-limited square wave, as
// a pure function of the position on the melody's timeline. Every table is built in the constructor;
// render() only reads, so live playback and the audio file render the same frames in any chunks.

#include "result.h"
#include "timeline.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace notica {

class SquareWave {
public:
    static constexpr int defaultSampleRate = 48000;

    // Builds the tables for every tone of the timeline (which must outlive the renderer), for a melody
    // that check() takes. Past that, a sample rate outside 8000..768000 Hz is taken as the nearest in
    // it, and a tone of a divisor accepts() refuses sounds as silence.
    explicit SquareWave(const Timeline& timeline, int sampleRate = defaultSampleRate);
    ~SquareWave();
    SquareWave(const SquareWave&) = delete;
    SquareWave& operator=(const SquareWave&) = delete;

    // True for what the timer counts: a divisor of 1..65535, or 0 for silence.
    static bool accepts(int divisor);
    // Whether the melody can be rendered at sampleRate: the rate in 8000..768000 Hz and every divisor
    // accepted; the failure names what is not.
    static Result<void> check(const Melody& melody, int sampleRate = defaultSampleRate);

    // Renders frames [from, from + out.size()) of the melody, mono in [-1, 1]. Only tones
    // 1..lastReleased sound: past the end of tone lastReleased comes silence, and its last frames
    // (fadeFrames()) fade out, as they do wherever no audible tone follows. Audible tones that follow
    // one another join without fade or phase jump; sound after silence fades in from a rising zero
    // crossing. Frames outside the melody are silence. Real-time safe: no allocation, no lock.
    void render(std::int64_t from, std::span<float> out, int lastReleased) const;

    // The frame at which tone k ends (k in 0..toneCount; 0 gives 0).
    std::int64_t endFrame(int k) const;
    // The frame after the last of the melody.
    std::int64_t totalFrames() const;
    // The fade at the end of a sound: about a millisecond.
    std::int64_t fadeFrames() const { return fadeFrames_; }
    int sampleRate() const { return sampleRate_; }
    const Timeline& timeline() const { return timeline_; }

private:
    struct ToneSpan {
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        const float* table = nullptr;  // nullptr: silence
        std::uint32_t phaseIncrement = 0;
        std::uint32_t startPhase = 0;  // the phase before the tone's first frame
        bool fadesIn = false;          // sound after silence
        bool audibleNext = false;      // the next tone with a length is audible
    };

    void renderTone(const ToneSpan& tone, bool fadesOut, std::int64_t from, float* out, std::size_t count) const;

    const Timeline& timeline_;
    int sampleRate_;
    std::int64_t fadeFrames_ = 0;
    std::vector<float> fadeGain_;                  // fadeFrames_ + 1 points of a raised cosine, 0 to 1
    std::map<int, std::unique_ptr<float[]>> tables_;  // one cycle per count of partials, tableSize + 1 points
    std::vector<ToneSpan> spans_;                   // tone k at k - 1
};

}  // namespace notica
