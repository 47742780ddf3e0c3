#pragma once
// One live melody: the keyboard on its terminal, the status line, the output (the sound device or the
// PC speaker) and their crash undo actions, set up for the melody and undone by the destructor on
// every way out, in the reverse order: the sound off and the device closed, then the status line
// ended (the cursor back), then the terminal's settings back and unread keys dropped. Ctrl-Z stops
// the player in between, each of them given back while it is stopped and taken again on `fg`.

#include "frame_output.h"
#include "melody.h"
#include "poll_waiter.h"
#include "result.h"
#include "speaker_device.h"
#include "square_wave.h"
#include "status_line.h"
#include "terminal_keyboard.h"
#include "timeline.h"
#include "tone_output.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

class Session {
public:
    // Takes the keyboard on keyboardFd (a terminal, else no keys) for `melody`, kept as its timeline,
    // its notes' names and its parts; without `statusLine`, none is drawn (beep -s echoes lines).
    Session(Melody melody, int keyboardFd, bool statusLine = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the PC speaker (speakerSetting "speaker"), the event device or FIFO that speakerSetting
    // names, or with "" the sound device, and plays the melody to its end or Esc. A failure says why
    // in one line; its message is empty after a stop signal (the caller ends the player by it).
    Result<void> play(const std::string& speakerSetting);
    // True after play() when the output failed: its device is left open then (see the destructor),
    // and so are the library's streams, which the C library's flush at exit would wait on.
    bool outputFailed() const { return outputFailed_; }

private:
    Result<void> openOutput(const std::string& speakerSetting);
    // Ctrl-Z: everything given back while the player is stopped, taken again once it is continued.
    void suspend();

    NoteNames noteNames_;
    std::vector<MelodyPart> parts_;
    Timeline timeline_;  // after the names and parts, which it leaves behind
    TerminalKeyboard keyboard_;
    bool statusLine_ = true;
    std::optional<StatusLine> status_;
    std::unique_ptr<SquareWave> wave_;
    std::unique_ptr<FrameDevice> frameDevice_;
    PollSource* pollSource_ = nullptr;  // the frame device's library, run in the playback loop's poll
    std::unique_ptr<SpeakerDevice> speaker_;
    std::unique_ptr<ToneOutput> output_;
    bool outputFailed_ = false;
};

// Writes `message` on stderr and waits for one key press on the terminal of standard input (at once
// without one; with onlyOnTerminal nothing is written then either). Ctrl-Z stops the player at the
// prompt, which comes back on `fg`; a stop signal ends the wait.
void promptForKey(std::string_view message, bool onlyOnTerminal);

}  // namespace notica
