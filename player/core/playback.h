#pragma once
// The playback loop: sounds a tone table back to back and takes one key per tone.

#include "decoder.h"
#include "keyboard.h"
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
    // Called after each wake-up of the loop with what is heard now.
    virtual void show(const HeardPosition& heard, MonotonicClock::time_point now) = 0;
    // When show() next wants to run (MonotonicClock::time_point::max() when never).
    virtual MonotonicClock::time_point nextShow() const = 0;
};

// One melody on one output. Neither the table, the output, the keyboard, the waiter nor the observer
// is owned; all must outlive the playback.
class Playback {
public:
    Playback(const ToneTable& table, ToneOutput& output, Keyboard& keyboard, Waiter& waiter,
             PlaybackObserver* observer = nullptr);
    Playback(ToneTable&&, ToneOutput&, Keyboard&, Waiter&, PlaybackObserver* = nullptr) = delete;

    // Sounds tones 1..toneCount, handing each over as the output becomes ready and calling takeKey once
    // right after each hand-over; Esc ends with the sounding tone, any other key is thrown away. Waits
    // until the end has been heard. An empty table returns Finished at once without touching the
    // output or the keyboard. After Suspended, call again to go on.
    PlaybackEnd run();

    // The tone handed over last, counted from 1; 0 before the first.
    int playIndex() const { return playIndex_; }

private:
    const ToneTable& table_;
    ToneOutput& output_;
    Keyboard& keyboard_;
    Waiter& waiter_;
    PlaybackObserver* observer_;
    int playIndex_ = 0;
    bool escaped_ = false;
};

}  // namespace notica
