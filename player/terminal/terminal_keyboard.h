#pragma once
// The keyboard over the controlling terminal on stdin.

#include "crash_undo.h"
#include "key_decoder.h"
#include "keyboard.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace notica {

// One thread uses it (the playback loop). It holds the terminal only while this process is in the
// terminal's foreground process group. Sent to the background (a SIGSTOP from outside, then SIGCONT),
// it lets the terminal be: the settings belong to the shell then, and a read or a change of settings
// would stop the process (SIGTTIN, SIGTTOU). Back in the foreground, it takes the terminal again as
// soon as it is used, also when the shell left other settings on it meanwhile.
class TerminalKeyboard : public Keyboard {
public:
    // Takes the terminal on fd as a keyboard when fd is a terminal and this process is in its
    // foreground process group: canonical mode and echo off, reads that never wait; signals (Ctrl-C)
    // keep working. Otherwise the keyboard is inactive and takeKey() returns "" until it is in the
    // foreground (a terminal that is no terminal never becomes one).
    explicit TerminalKeyboard(int fd = 0);
    // Gives the settings back as restore() does.
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    // How long the rest of an escape sequence may take to follow its first bytes. Terminals send a
    // key's bytes in one write, so this only decides after a lone Esc (or a key cut by the line).
    static constexpr std::chrono::milliseconds sequenceWait{2};

    // One key press, or "" when none is complete; keys not taken stay queued for the next call. It
    // never waits: bytes that may still become a longer key stay until readAvailable() sees the rest
    // or resolveTimedOut() finds that sequenceWait has passed without it.
    std::string takeKey() override;

    // The descriptor to poll for key bytes; -1 when inactive or in the background. Takes the terminal
    // again first when the process has come back to the foreground.
    int pollFd();
    // Reads whatever the terminal holds into the queue, without waiting; `now` stamps the bytes that
    // leave a key unfinished.
    void readAvailable(std::chrono::steady_clock::time_point now);
    // Makes an unfinished key a key once sequenceWait has passed since its bytes came.
    void resolveTimedOut(std::chrono::steady_clock::time_point now);
    // When resolveTimedOut() would next decide something; time_point::max() when nothing is unfinished.
    std::chrono::steady_clock::time_point sequenceDeadline() const;

    // Whether the keyboard holds the terminal (in its mode, with settings to give back).
    bool active() const;
    // Drops unread keys and gives the terminal the settings it had when first taken; safe to call more
    // than once. Until reacquire() the keyboard stays inactive. In the background it leaves the
    // terminal alone: its settings and its queued input belong to the foreground job.
    void restore();
    // Wants the terminal again after restore(): takes it now if the process is in the foreground,
    // otherwise as soon as it is used there.
    void reacquire();
    // Drops keys typed before, then waits for one key press and takes all of it. Returns at once when
    // inactive or in the background, as soon as wakeFd (if >= 0) becomes readable, and when the
    // terminal hangs up; a signal that leaves wakeFd unreadable does not end the wait.
    void waitForKeyPress(int wakeFd = -1);

private:
    // Takes the terminal in the foreground when it is wanted and not (or no longer) in our mode; lets
    // it go, without touching it, in the background.
    void followForeground();
    // Reads what the terminal holds into decoder_; false when nothing could be read.
    bool readBytes();

    int fd_;
    bool wanted_ = false;  // fd is a terminal and restore() has not given it up
    bool active_ = false;  // the terminal is in our mode and its settings are ours to give back
    struct Saved;
    std::unique_ptr<Saved> saved_;  // the settings as the terminal had them before we took it
    KeyDecoder decoder_;            // bytes read but not yet taken as keys
    std::deque<std::string> resolved_;  // keys decided by the sequence wait, taken before decoder_'s
    std::chrono::steady_clock::time_point unfinishedSince_{};
    bool tookKey_ = false;  // takeKey() has run once
    CrashUndo settingsOnCrash_;  // armed while the settings are ours to give back
};

}  // namespace notica
