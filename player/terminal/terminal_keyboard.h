#pragma once
// The keyboard over the controlling terminal on stdin.

#include "key_decoder.h"
#include "keyboard.h"

#include <memory>
#include <string>

namespace notica {

// One thread uses it (the playback loop). The terminal is never touched from the background: there
// a read or a change of settings would stop the process (SIGTTIN, SIGTTOU), so it has no keys then.
class TerminalKeyboard : public Keyboard {
public:
    // Takes the terminal on fd as a keyboard when fd is a terminal and this process is in its
    // foreground process group: canonical mode and echo off, reads that never wait; signals (Ctrl-C)
    // keep working. Otherwise the keyboard is inactive and takeKey() always returns "".
    explicit TerminalKeyboard(int fd = 0);
    // Restores the terminal's settings exactly as they were.
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    // One key press, or "" when none is waiting; keys not taken stay queued for the next call. It
    // never waits for a key, only (up to 10 ms) for the rest of one whose first bytes have come: that
    // is how a lone Esc is told from the start of an arrow key.
    std::string takeKey() override;

    // Whether the keyboard holds the terminal (in its mode, with settings to give back).
    bool active() const;
    // Drops unread keys and gives the terminal its settings back now; safe to call more than once.
    // In the background the settings still go back (SIGTTOU held off), but the queued input belongs
    // to the foreground job and stays.
    void restore();
    // Takes the terminal again after the process was continued (SIGCONT), if it is in the foreground.
    void reacquire();
    // Drops keys typed before, then waits for one key press and takes all of it. Returns at once when
    // inactive or in the background, as soon as wakeFd (if >= 0) becomes readable, and when the
    // terminal hangs up; a signal that leaves wakeFd unreadable does not end the wait.
    void waitForKeyPress(int wakeFd = -1);

private:
    // Reads what the terminal holds into decoder_; false when nothing could be read.
    bool readAvailable();

    int fd_;
    bool active_ = false;  // the terminal is in our mode and its settings are ours to give back
    struct Saved;
    std::unique_ptr<Saved> saved_;  // the settings as the terminal had them before we took it
    KeyDecoder decoder_;            // bytes read but not yet taken as keys
};

}  // namespace notica
