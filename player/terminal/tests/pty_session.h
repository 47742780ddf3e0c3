#pragma once
// Test support: a pseudo-terminal, and child processes that take its slave as their controlling
// terminal in a session of their own, so that they are in its foreground process group.

#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace notica::test {

using std::chrono::milliseconds;

class Pty {
public:
    Pty();  // ok() is false when no pseudo-terminal could be opened
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    termios settings() const;
    void setSettings(const termios& settings);
    // Gives the terminal settings unlike the defaults (no ECHOE, VMIN 3, VTIME 7), so that giving back
    // "sane" settings is not taken for a restore; returns them.
    termios setUnusualSettings();
    // Writes bytes to the master, as if they were typed.
    void type(std::string_view bytes);
    // Reads what the terminal shows until wanted has appeared or the time is up; returns all read.
    std::string readOutputUntil(std::string_view wanted, milliseconds timeout);

private:
    int master_ = -1;
    int slave_ = -1;
};

// The fields in which two terminal settings differ, by name; "" when they are the same.
std::string settingsDifference(const termios& a, const termios& b);

// A one-way line channel between processes; both ends are inherited across fork.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void send(const std::string& line);
    // The next line without its end; "<timeout>" or "<closed>" when none came.
    std::string receive(milliseconds timeout);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::string buffered_;
};

// Forks a child that starts a session, makes the pty's slave its controlling terminal and its stdin
// (with outputToo also stdout and stderr), then runs body and exits with its result. -1 on failure.
pid_t startInSession(const Pty& pty, const std::function<int()>& body, bool outputToo = false);

// The same child, running a program instead: argv[0] is the path, env replaces the environment.
pid_t spawnInSession(const Pty& pty, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env);

// Waits for pid to end; its wait status, or -1 after killing it (SIGKILL) when the time ran out.
// A child stopped by a signal counts as ended: its status then shows WIFSTOPPED, and it is killed.
int waitFor(pid_t pid, milliseconds timeout);
// A wait status as words ("exit 1", "killed by Terminated"); -1 (waitFor's timeout) as "did not end in time".
std::string describeStatus(int status);

// Runs argv (with exactly env) as a job-control shell runs a job: the returned process leads the
// terminal's session and runs the program in a foreground process group of its own. When the program
// stops, the shell takes the terminal back (setting prompt on it, when given, as a line editor does)
// and sends "stopped by " and the stop signal's name on toTest ("stopped by TSTP" after Ctrl-Z). Then, from toShell within patience: "fg" gives the terminal to the
// program again (with the settings the shell found at its start, when prompt is given) and continues
// it; "bg" continues it in the background, where a later "fg" brings it back; anything else kills it.
// It ends with the program's status as a shell shows it (128+n after signal n).
pid_t startAsJob(const Pty& pty, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 Pipe& toTest, Pipe& toShell, milliseconds patience, const termios* prompt = nullptr);

// Waits until pid has been stopped by a signal; false when it ended or the time ran out instead.
bool waitForStop(pid_t pid, milliseconds timeout);

// Keys in a readable form for comparisons: [x] for a character, [\27] for Esc, [0:72] for Up.
std::string describeKeys(const std::vector<std::string>& keys);

}  // namespace notica::test
