/*
 * Passes each request on to a function installed for the whole process, or does nothing when its
 * pointer is null.
 */
#include "terminal_crash_undo.h"

namespace notica {

namespace {

TerminalCrashUndo installed;

}  // namespace

void setTerminalCrashUndo(const TerminalCrashUndo& undo)
{
    // Replaces the whole set, so a null member also drops the function installed before.
    installed = undo;
}

void keepSettingsForCrash(int fd, const termios& settings)
{
    if (installed.keepSettings)
        installed.keepSettings(fd, settings);
}

void forgetSettingsForCrash()
{
    if (installed.forgetSettings)
        installed.forgetSettings();
}

void keepCursorForCrash(int fd)
{
    if (installed.keepCursor)
        installed.keepCursor(fd);
}

void forgetCursorForCrash()
{
    if (installed.forgetCursor)
        installed.forgetCursor();
}

}  // namespace notica
