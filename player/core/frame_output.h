#pragma once
// The write-ahead rule of every frame device (a sound server, SDL2's queue), written once. The
// playback thread renders the melody and writes it some 60 ms ahead of what is heard, in few large
// writes. While the tone after the last released one is undecided, writing stops before that tone's
// last millisecond (its fade, should nothing follow), so that the next tone can still be decided and
// its key taken at the last moment. A device that does not play on while writing waits (PipeWire,
// which plays whole periods of its own) teaches a larger lead; one that says when it takes its next
// period has the next tone decided just before it takes the one with the held-back frames. At the
// end the device drains.

#include "square_wave.h"
#include "tone_output.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace notica {

// A device that takes 16-bit mono frames and says what has been heard. Used by the playback thread
// only (a device with threads of its own keeps that crossing inside).
class FrameDevice {
public:
    virtual ~FrameDevice() = default;
    virtual int sampleRate() const = 0;
    // Makes the device ready for the first write, after the first tone was decided. False when it
    // cannot (error() says why).
    virtual bool start() = 0;
    // Writes frames; false (error()) when the device refused them.
    virtual bool write(std::span<const std::int16_t> frames) = 0;
    // The frame heard now by the device's own account; at most framesWritten.
    virtual std::int64_t heardFrame(std::int64_t framesWritten) const = 0;
    // How many frames beyond the heard one the device holds before the listener, given how many it
    // was given beyond it (framesAhead): the part of the lead that the device needs.
    virtual std::int64_t latencyFrames(std::int64_t framesAhead) const = 0;
    // Asks the device for news now and then; how long a question has waited for its answer (zero
    // for a device that needs none).
    virtual MonotonicClock::duration unansweredFor(MonotonicClock::time_point now) = 0;
    // Called at every service: boundaryNear while the last released tone nears its end undecided.
    virtual void followReading(MonotonicClock::time_point, bool /*boundaryNear*/) {}
    // For a device that reads whole periods of its own and plays a period of silence where one is not
    // all there (PipeWire's quantum): the soonest it takes the period that holds `frame`.
    // time_point::max() for another device, or while its reading is not known.
    virtual MonotonicClock::time_point periodTakenAt(std::int64_t) const { return MonotonicClock::time_point::max(); }
    // After the last frame: plays out what the device holds; drained() once that was heard. False
    // (error()) when it cannot.
    virtual bool drain() = 0;
    virtual bool drained() const = 0;
    // Drops what the device holds: sound off at once.
    virtual void dropQueued() = 0;
    // Ctrl-Z: holds the sound (true) and lets it go on (false).
    virtual void setPaused(bool paused) = 0;
    // True once the device failed on its own (a sound server that went away); error() says why.
    virtual bool failed() const = 0;
    virtual std::string error() const = 0;
    // The line for a device that stopped playing.
    virtual std::string stallError() const = 0;
    // See ToneOutput::wakeFd().
    virtual int wakeFd() const { return -1; }
};

class FrameOutput : public ToneOutput {
public:
    // Neither the wave nor the device is owned; both must outlive the output, and the wave must be
    // at the device's rate.
    FrameOutput(const SquareWave& wave, FrameDevice& device);

    std::int64_t unitsPerSecond() const override { return device_.sampleRate(); }
    std::int64_t leadUnits() const override;
    std::int64_t heardAt(MonotonicClock::time_point now) const override;
    void release(int tone) override;
    void stopAfter(int tone) override;
    void silence() override;
    bool finished() const override;
    bool service(MonotonicClock::time_point now) override;
    MonotonicClock::time_point wakeAt(MonotonicClock::time_point now) const override;
    int wakeFd() const override { return device_.wakeFd(); }
    void pause() override;
    void resume() override;
    std::string error() const override;
    // Nothing heard, or no answer from the device, for a quarter of a second while playing.
    bool stalling(MonotonicClock::time_point now) const override;

private:
    int lastPlayable() const { return lastTone_ >= 0 ? lastTone_ : released_; }
    // The frame before which writing waits for the next decision; the end of the sound once known.
    std::int64_t holdFrame() const;
    // The most that can have been heard at `now`: the device's account, or the frames that real time
    // allows since the first write or the last resume, whichever is more. The queue is kept against
    // it, as a device's account may lag while a stream starts (PipeWire's does for tens of ms).
    std::int64_t mostHeardFrameAt(MonotonicClock::time_point now) const;
    // How long the device has shown no sign of playing; zero while nothing is due to be played.
    MonotonicClock::duration silentFor(MonotonicClock::time_point now) const;
    bool writeUpTo(std::int64_t frameTarget);
    bool fail(std::string why);

    const SquareWave& wave_;
    FrameDevice& device_;
    std::vector<float> rendered_;
    std::vector<std::int16_t> pcm_;
    int released_ = 0;
    int lastTone_ = -1;
    bool releasedSinceWrite_ = false;
    std::int64_t framesWritten_ = 0;
    std::int64_t heardFrame_ = 0;                    // at the last service()
    MonotonicClock::time_point lastService_{};
    MonotonicClock::time_point playingSince_{};      // the first write, or the last resume
    std::int64_t playingSinceFrame_ = 0;             // what was heard then
    MonotonicClock::time_point heardChangedAt_{};    // when heardFrame_ last moved
    MonotonicClock::time_point unansweredSince_{};   // a question the device still has to answer
    std::int64_t learnedLeadFrames_ = 0;             // the lead a device that waited asked for
    MonotonicClock::time_point drainDueAt_{};        // when the drain should end, by what was left
    bool started_ = false;
    bool allWritten_ = false;
    bool drainRequested_ = false;
    bool silenced_ = false;
    bool paused_ = false;
    std::string failure_;
};

}  // namespace notica
