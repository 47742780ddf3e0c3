#pragma once
// What a crash must undo on the terminal: the keyboard's settings and the status line's hidden cursor.
// The terminal code says what there is to undo; the program's signal handling, which lives above
// it, installs the functions that keep it for its crash handler.

#include <termios.h>

namespace notica {

struct TerminalCrashUndo {
    // A crash gives the terminal on fd these settings back; the settings are copied.
    void (*keepSettings)(int fd, const termios& settings) = nullptr;
    void (*forgetSettings)() = nullptr;
    // A crash shows the cursor on the terminal on fd again.
    void (*keepCursor)(int fd) = nullptr;
    void (*forgetCursor)() = nullptr;
};

// Installs the functions (each may be null: then nothing is kept); call it before a keyboard or a
// status line is made. Without it a crash undoes nothing on the terminal.
void setTerminalCrashUndo(const TerminalCrashUndo& undo);

// For the keyboard and the status line: each calls the installed function, if there is one.
void keepSettingsForCrash(int fd, const termios& settings);
void forgetSettingsForCrash();
void keepCursorForCrash(int fd);
void forgetCursorForCrash();

}  // namespace notica
