#pragma once
// What a crash must undo, whoever set it up: a terminal's settings, a hidden cursor, a sounding
// speaker, a temporary file. Each owner keeps its own CrashUndo beside what it set up; the crash
// signal's handler runs them all (runCrashUndo) before the signal takes its default action.

#include <cstddef>
#include <termios.h>

namespace notica {

// One undo action: write these bytes to this descriptor, give this terminal these settings back, or
// unlink this name. Each object holds one place in a fixed list (plain storage, armed with an atomic
// flag, so that a handler never reads half of it); runCrashUndo() runs the armed places in the order
// they were taken. Setting replaces the action; clear() and the destructor disarm it. Not for use
// from a signal handler.
class CrashUndo {
public:
    static constexpr std::size_t maxBytes = 32;
    static constexpr std::size_t places = 8;

    // Takes a free place; with none left (more than `places` at once) the object does nothing.
    CrashUndo();
    ~CrashUndo();
    CrashUndo(const CrashUndo&) = delete;
    CrashUndo& operator=(const CrashUndo&) = delete;

    // Writes `size` bytes (at most maxBytes; more are refused) to fd. The bytes are copied.
    void writeBytes(int fd, const void* bytes, std::size_t size);
    // tcsetattr(fd, TCSANOW, settings); the settings are copied.
    void restoreTerminal(int fd, const termios& settings);
    // Unlinks path (copied; a path of PATH_MAX or more is refused).
    void unlinkPath(const char* path);
    void clear();

private:
    int place_ = -1;
};

// Runs every armed action, in the order the places were taken. Async-signal-safe: for the crash
// signal's handler.
void runCrashUndo();

}  // namespace notica
