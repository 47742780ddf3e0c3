#pragma once
// The keyboard over the controlling terminal on stdin.

#include "key_decoder.h"
#include "keyboard.h"

#include <memory>
#include <string>

namespace notica {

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

    std::string takeKey() override;

    bool active() const;
    // Drops unread keys and gives the terminal its settings back now; safe to call more than once.
    void restore();
    // Takes the terminal again after the process was continued (SIGCONT), if it is in the foreground.
    void reacquire();
    // Drops keys typed before, then waits for one key press. Returns at once when inactive, and as soon
    // as wakeFd (if >= 0) becomes readable.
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
