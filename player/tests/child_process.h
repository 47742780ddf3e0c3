#pragma once
// Runs a program as a child for the tests: argument vector and environment given, stdin from
// /dev/null, stdout and stderr captured, the exit status read like a shell does.

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace notica::test {

struct ChildResult {
    int status = -1;  // exit code, or 128+n when killed by signal n; -1 when it had to be killed
    std::string out;
    std::string err;
    double seconds = 0;  // from the start to the end of the child
    double cpuSeconds = 0;  // user and system time the child used
};

class ChildProcess {
public:
    // Starts program with args. env entries are set (an empty value removes the variable) on top of
    // this process's environment; childSetup runs in the child just before exec (async-signal-safe
    // calls only). Throws std::runtime_error when the child cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {},
                 const std::function<void()>& childSetup = {});
    // Kills the child by its id and reaps it, if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The monotonic time (monotonicSeconds()) taken just before the fork.
    double startSeconds() const { return startSeconds_; }
    void sendSignal(int signo) const;
    // Waits up to timeoutSeconds for the child to end; kills it (SIGKILL) on timeout, status -1 then.
    ChildResult wait(double timeoutSeconds);
    // Waits up to timeoutSeconds for the child to stop (WUNTRACED); false when it did not.
    bool waitStopped(double timeoutSeconds);

private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    double startSeconds_ = 0;
};

// Runs to the end: the child's result, killed after timeoutSeconds.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, double timeoutSeconds = 10,
                     const std::function<void()>& childSetup = {});

double monotonicSeconds();
void sleepSeconds(double seconds);

}  // namespace notica::test
