#pragma once
// The playback loop: sounds a melody's timeline on one output and takes one key per tone. It owns the
// rule of the decision: tone k is decided, and its key taken, at the latest moment the output names
// for it (ToneOutput::decideBy); tone 1 before anything sounds. Esc taken at tone k's decision stops the melody
// after tone k-1.

#include "keyboard.h"
#include "timeline.h"
#include "tone_output.h"
#include "waiter.h"

namespace notica {

enum class PlaybackEnd {
    Finished,   // every tone sounded, the last to its full length, and heard
    Escaped,    // Esc stopped the melody at the end of the tone during which it was taken
    Stopped,    // a stop signal: the sound is off
    Suspended,  // Ctrl-Z: run() again goes on where it was, after the output's resume()
    Failed,     // the output failed: its error() says why; the sound is off
};

// Shown while the melody plays, at most as often as it asks. Not owned by the loop.
class PlaybackObserver {
public:
    virtual ~PlaybackObserver() = default;
    // Called after each wake-up of the loop with what is heard now; at the end with where the sound
    // ended (after Esc, the end of the last tone played).
    virtual void show(const HeardPosition& heard, MonotonicClock::time_point now) = 0;
    // When show() next wants to run (MonotonicClock::time_point::max() when never).
    virtual MonotonicClock::time_point nextShow() const = 0;
};

// One melody on one output. Neither the timeline, the output, the keyboard, the waiter nor the
// observer is owned; all must outlive the playback.
class Playback {
public:
    Playback(const Timeline& timeline, ToneOutput& output, Keyboard& keyboard, Waiter& waiter,
             PlaybackObserver* observer = nullptr);
    Playback(Timeline&&, ToneOutput&, Keyboard&, Waiter&, PlaybackObserver* = nullptr) = delete;

    // Plays until the end has been heard. Any key but Esc is thrown away. An empty timeline returns
    // Finished at once without touching the output or the keyboard. After Suspended, call again.
    PlaybackEnd run();

private:
    HeardPosition heardAt(MonotonicClock::time_point now) const;
    // Takes the keys and decides every tone that is due at `now`.
    void decideDueTones(MonotonicClock::time_point now);
    // When the next decision is due.
    MonotonicClock::time_point nextDecision() const;
    void stopAfter(int tone, bool escaped);

    const Timeline& timeline_;
    ToneOutput& output_;
    Keyboard& keyboard_;
    Waiter& waiter_;
    PlaybackObserver* observer_;
    int decided_ = 0;        // tones decided (released) so far
    int lastTone_ = -1;      // the last tone that sounds, once known
    bool escaped_ = false;
};

}  // namespace notica
