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

// Starts a program; replaced by a recording fake in the tests.
class PlayerLauncher {
public:
    virtual ~PlayerLauncher() = default;
    // Starts program with arguments (argv[1] on) and returns at once; title names the window that the
    // program may open (UTF-8). Returns nothing on success, else what could not be started and why.
    virtual std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::string& title) = 0;
};

// The real launcher. The player needs a terminal to take Esc and show its messages, so it runs in a
// new `x-terminal-emulator -T title -e program arguments...`; only where no terminal emulator is found
// on the search path is the program started directly (without keys then). A terminal emulator that
// cannot be started is a failure, reported like a player that cannot. In the terminal the player is
// asked (NOTICA_HOLD_ON_ERROR=1) to keep the window open after an error until a key is pressed, so
// its message can be read.
class TerminalPlayerLauncher final : public PlayerLauncher {
public:
    // searchPath: the folders to look for x-terminal-emulator in, as in PATH; unset reads PATH at
    // each start.
    explicit TerminalPlayerLauncher(std::optional<std::string> searchPath = std::nullopt);
    // Fails without starting anything when program is not an executable regular file.
    std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::string& title) override;

private:
    std::optional<std::string> searchPath;
};

// The first executable regular file called name in the colon-separated folders of searchPath (an
// empty entry is the current directory), or an empty text when there is none.
std::string findOnSearchPath(const std::string& name, const std::string& searchPath);

// Runs argv[0] (a path, not searched) with argv as its argument vector, detached: in a session of its
// own, stdin from /dev/null, no blocked signals, every signal at its default action, no descriptor of
// ours beyond stdout and stderr, our environment plus extraEnvironment ("NAME=value" entries, which
// win over ours). A double fork leaves no child of ours behind to reap. Returns an empty text once
// the program has been executed, else the step that failed and the system's reason.
std::string spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});
