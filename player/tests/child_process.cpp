/*
 * Starts a program as a child process, keeps what it writes to stdout and stderr in memory files,
 * and reports its exit status, wall time and CPU time. The constructor forks, execs and opens a
 * pidfd. wait() polls that pidfd, reaps the child and only then reads the two files back. Stops
 * can be watched for before wait(), without taking the exit status from it. A child that was never
 * waited for is killed and reaped by the destructor.
 */
#include "child_process.h"

#include "exec_vector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

extern char** environ;

namespace notica::test {

namespace {

std::string readAll(int fd)
{
    std::string text;
    // The child's descriptors share this file offset, so after its writes the offset stands at the
    // end of the text.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Maps a wait status to the shell's convention: an exit code stays as it is, and death by SIGKILL
// (9) gives 137.
int shellStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

double monotonicSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void sleepSeconds(double seconds)
{
    timespec span = {};
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // When a signal interrupts the sleep, nanosleep stores the remaining time in span, so the loop
    // sleeps only the rest.
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::function<void()>& childSetup)
{
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!env.count(name))
            envStrings.push_back(text);
    }
    // An empty value removes the variable: its inherited entry was skipped above and none is added
    // here.
    for (const auto& [name, value] : env) {
        if (!value.empty())
            envStrings.push_back(name + "=" + value);
    }
    const std::vector<char*> argv = execVector(argStrings);
    const std::vector<char*> envp = execVector(envStrings);

    outFd_ = memfd_create("child-stdout", MFD_CLOEXEC);
    errFd_ = memfd_create("child-stderr", MFD_CLOEXEC);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd_ < 0 || errFd_ < 0 || nullFd < 0)
        throw std::runtime_error(std::string("cannot prepare the child: ") + std::strerror(errno));
    startSeconds_ = monotonicSeconds();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while
        // the originals close.
        dup2(nullFd, 0);
        dup2(outFd_, 1);
        dup2(errFd_, 2);
        if (childSetup)
            childSetup();
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(nullFd);
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0)
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {pidFd_, outFd_, errFd_}) {
        if (fd >= 0)
            close(fd);
    }
}

void ChildProcess::sendSignal(int signo) const
{
    // After wait() pid_ is -1, and kill(-1, ...) would signal every process this one may signal.
    if (pid_ > 0)
        kill(pid_, signo);
}

ChildResult ChildProcess::wait(double timeoutSeconds)
{
    ChildResult result;
    // A pidfd becomes readable when its process ends, which gives the wait a time limit.
    pollfd ready = {pidFd_, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(timeoutSeconds * 1000));
    result.seconds = monotonicSeconds() - startSeconds_;
    int waitStatus = 0;
    rusage usage = {};
    if (polled <= 0) {
        kill(pid_, SIGKILL);
        wait4(pid_, &waitStatus, 0, &usage);
        result.status = -1;
    } else {
        wait4(pid_, &waitStatus, 0, &usage);
        result.status = shellStatus(waitStatus);
    }
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                      + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    pid_ = -1;
    result.out = readAll(outFd_);
    result.err = readAll(errFd_);
    return result;
}

bool ChildProcess::waitStopped(double timeoutSeconds)
{
    const double deadline = monotonicSeconds() + timeoutSeconds;
    while (monotonicSeconds() < deadline) {
        // With WNOHANG, waitid also returns 0 when there is nothing to report; si_pid then stays 0
        // and the loop goes on.
        siginfo_t info = {};
        // WNOWAIT keeps the child waitable for wait().
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == pid_) {
            if (info.si_code == CLD_STOPPED) {
                // Consumes this stop report, so that a later call waits for a new stop.
                waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED);
                return true;
            }
            return false;
        }
        sleepSeconds(0.005);
    }
    return false;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, double timeoutSeconds,
                     const std::function<void()>& childSetup)
{
    ChildProcess child(program, args, env, childSetup);
    return child.wait(timeoutSeconds);
}

}  // namespace notica::test
