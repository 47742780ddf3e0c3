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
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace notica {

class SquareWave {
public:
    static constexpr int defaultSampleRate = 48000;

    // Builds the tables for the tones of the timeline (which must outlive the renderer), for a melody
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
    // What a divisor sounds as.
    struct Voice {
        const float* table = nullptr;  // nullptr: silence
        std::uint32_t phaseIncrement = 0;
    };
    // How the last tone with a length before a tone ended: whether it sounded, and its phase then.
    struct Before {
        bool sound = false;
        std::uint32_t phase = 0;
    };
    // A tone as it renders: its frames, its voice and the phase it starts from.
    struct Cursor {
        int k = 1;
        std::int64_t startPeriods = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        Voice voice;
        std::uint32_t startPhase = 0;  // the phase before the tone's first frame
        bool fadesIn = false;          // sound after silence
        Before before;
    };

    Voice voiceOf(int divisor) const;
    // Tone k (1..toneCount), walked to from the checkpoint before it.
    Cursor cursorAt(int k) const;
    // The tone that holds a frame before the melody's end: walked to from where the last render
    // ended when that lies a little before it, else found from the checkpoints.
    Cursor cursorHolding(std::int64_t frame) const;
    // Fills in the tone's frames, voice and start from its k, startPeriods and before.
    void enter(Cursor& tone) const;
    // On to the next tone.
    void advance(Cursor& tone) const;
    // Whether the next tone with a length after tone k sounds.
    bool audibleAfter(int k) const;
    void renderTone(const Cursor& tone, bool fadesOut, std::int64_t from, float* out, std::size_t count) const;

    const Timeline& timeline_;
    int sampleRate_;
    std::int64_t fadeFrames_ = 0;
    std::vector<float> fadeGain_;                  // fadeFrames_ + 1 points of a raised cosine, 0 to 1
    std::map<int, std::unique_ptr<float[]>> tables_;  // one cycle per count of partials, tableSize + 1 points
    std::unordered_map<int, Voice> voices_;         // each divisor of the melody that sounds
    std::vector<Before> checkpoints_;               // before tone 1 + j * Timeline::checkpointTones
    // Where the last render ended, so that the next one, which mostly goes on from there, need not
    // look for its tone; the frames do not depend on it. One thread renders.
    mutable std::optional<Cursor> lastRendered_;
};

}  // namespace notica
