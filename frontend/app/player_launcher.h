#pragma once
// Starting the tone player: a process that runs on its own, never waited for, started from an
// argument vector (no shell ever sees the folder or the note codes).

#include <optional>
#include <string>
#include <vector>

// Why a start failed: the program that could not be started (the one asked for, or the terminal
// emulator it was to run in) and the system's reason, one line.
struct StartFailure {
    std::string program;
    std::string reason;
    bool operator==(const StartFailure&) const = default;
};

// Where a terminal window opens, as X11 geometry offsets in screen pixels: its left edge at left,
// and its top edge at top, or, with fromBottom, its bottom edge top pixels above the screen's bottom.
struct TerminalPlace {
    int left = 0;
    int top = 0;
    bool fromBottom = false;
    bool operator==(const TerminalPlace&) const = default;
};

// The terminal window that a program may open: its title (UTF-8) and, where known, its place.
struct TerminalWindow {
    std::string title;
    std::optional<TerminalPlace> place;
};

// Starts a program; replaced by a recording fake in the tests.
class PlayerLauncher {
public:
    virtual ~PlayerLauncher() = default;
    // Starts program with arguments (argv[1] on) and returns at once; window describes the terminal
    // window that the program may open. Returns nothing on success, else what could not be started
    // and why.
    virtual std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                              const TerminalWindow& window) = 0;
};

// The real launcher. The player needs a terminal to take Esc and show its messages, so it runs in a
// new x-terminal-emulator (see terminalCommand); only where no terminal emulator is found on the
// search path is the program started directly (without keys then). A terminal emulator that cannot
// be started is a failure, reported like a player that cannot. In the terminal the player is asked
// (NOTICA_HOLD_ON_ERROR=1) to keep the window open after an error until a key is pressed, so its
// message can be read.
class TerminalPlayerLauncher final : public PlayerLauncher {
public:
    // searchPath: the folders to look for x-terminal-emulator in, as in PATH; unset reads PATH at
    // each start.
    explicit TerminalPlayerLauncher(std::optional<std::string> searchPath = std::nullopt);
    // Fails without starting anything when program is not an executable regular file.
    std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                      const TerminalWindow& window) override;

private:
    std::optional<std::string> searchPath;
};

// The size of the player's terminal window where it can be set: its status line and a line or two.
inline constexpr int terminalColumns = 64;
inline constexpr int terminalRows = 3;

// The argument vector that runs program with arguments in the terminal emulator at terminal. An
// xterm (the file behind terminal's links is xterm, or its wrapper lxterm, uxterm or koi8rxterm)
// opens terminalColumns x terminalRows, white on the window's black, at window.place; any other
// emulator is only given the title: `terminal -T title -e program arguments...`.
std::vector<std::string> terminalCommand(const std::string& terminal, const std::string& program,
                                         const std::vector<std::string>& arguments, const TerminalWindow& window);

// The first executable regular file called name in the colon-separated folders of searchPath (an
// empty entry is the current directory), or an empty text when there is none.
std::string findOnSearchPath(const std::string& name, const std::string& searchPath);

// Runs argv[0] (a path, not searched) with argv as its argument vector, detached (Qt's startDetached:
// a session of its own, not our child to reap), stdin from /dev/null, in the current folder, with our
// environment plus extraEnvironment ("NAME=value" entries, which win over ours). Returns an empty text
// once the program has been executed, else the system's reason ("execv: Permission denied"), or
// that an argument's bytes are no text in the system's encoding (QProcess takes text).
std::string startDetachedProgram(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnvironment = {});
