#pragma once
// The write-ahead rule of every frame device (a sound server, SDL2's queue), written once. The
// playback loop renders the melody and writes it some 60 ms ahead of the moment the device needs it,
// in few large writes. While the tone after the last released one is undecided, writing stops before
// that tone's last millisecond (its fade, should nothing follow), and the next tone is decided just
// before the moment the device names for those frames. At the end the device drains.

#include "square_wave.h"
#include "tone_output.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace notica {

// A device that takes 16-bit mono frames at the wave's rate and says, by its own clock, what has
// been heard and when the next frames must be there. Used by the playback loop only.
class FrameDevice {
public:
    virtual ~FrameDevice() = default;
    // Queues frames after those written before; the first write starts the device. False when the
    // device refused them (error() says why).
    virtual bool write(std::span<const std::int16_t> frames) = 0;
    // The frame heard at `now`, at most the frames written. Here the device also looks after itself:
    // it asks its server for news and notices that it stopped playing (error()).
    virtual std::int64_t heardAt(MonotonicClock::time_point now) = 0;
    // The latest moment at which `frame` (a frame not yet written) must be written to be heard with
    // no hole before it, by what the device knew at the last heardAt().
    virtual MonotonicClock::time_point writeBy(std::int64_t frame) const = 0;
    // Plays out what the device holds (asked at the first call); true once its last frame was heard.
    virtual bool drain() = 0;
    // Drops what the device holds: sound off at once.
    virtual void dropQueued() = 0;
    // Ctrl-Z: holds the sound (true) and lets it go on (false).
    virtual void setPaused(bool paused) = 0;
    // Why the device failed (it refused frames, went away or stopped playing); empty while it plays.
    virtual std::string error() const = 0;
};

class FrameOutput : public ToneOutput {
public:
    // Neither the wave nor the device is owned; both must outlive the output.
    FrameOutput(const SquareWave& wave, FrameDevice& device);

    // What the device said at the last service().
    std::int64_t heardAt(MonotonicClock::time_point now) const override;
    // Just before the device needs the frames held back at the end of `tone`.
    MonotonicClock::time_point decideBy(int tone) const override;
    void release(int tone, bool last) override;
    void silence() override;
    // Stalling while nothing has been heard for a quarter of a second although frames are due.
    OutputState service(MonotonicClock::time_point now) override;
    MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const override;
    void setPaused(bool paused) override;

private:
    int lastPlayable() const { return lastTone_ >= 0 ? lastTone_ : released_; }
    // The frame before which writing waits for the next decision; the end of the sound once known.
    std::int64_t holdFrame() const;
    // The frame up to which a write at `now` fills the queue.
    std::int64_t writeTarget(MonotonicClock::time_point now) const;
    // How far in frames `frame` lies from being due at the device, at `now` (negative: late).
    std::int64_t framesBeforeDue(std::int64_t frame, MonotonicClock::time_point now) const;
    bool writeUpTo(std::int64_t frameTarget);
    OutputState fail(std::string why);

    const SquareWave& wave_;
    FrameDevice& device_;
    std::vector<float> rendered_;
    std::vector<std::int16_t> pcm_;
    int released_ = 0;
    int lastTone_ = -1;
    bool releasedSinceWrite_ = false;
    std::int64_t framesWritten_ = 0;
    std::int64_t heardFrame_ = 0;                  // at the last service()
    MonotonicClock::time_point heardChangedAt_{};  // when heardFrame_ last moved, or playing resumed
    bool watching_ = false;                        // heardChangedAt_ holds: playing, not paused
    bool drained_ = false;
    bool silenced_ = false;
    bool paused_ = false;
};

}  // namespace notica
