/*
 * Starts a program detached from this process and reports, as text, why a start failed.
 * TerminalPlayerLauncher::start checks the player, looks for a terminal along the search path and
 * hands the resulting command to spawnDetached, which forks twice. A close-on-exec pipe links the
 * two sides: a child that fails before or at exec writes a step and an errno into it, while a
 * successful exec closes it without a word. An empty string from spawnDetached means success.
 */
#include "player_launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What the detached child sends back through its pipe when a step before exec fails.
struct SpawnFailure {
    int step;
    int error;
};

// Indexed by the step given to failInChild, so the order must match the numbers 0 to 4 used in
// spawnDetached.
const char* const stepNames[] = {"fork", "setsid", "open /dev/null", "dup2", "exec"};

bool isExecutableFile(const std::string& path, std::string& reason)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Directories usually carry the execute bit too, so the type is checked before access. stat
    // follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

[[noreturn]] void failInChild(int pipeFd, int step)
{
    // errno is copied before write can change it. The record is far smaller than PIPE_BUF, so it
    // enters the pipe in one piece.
    const SpawnFailure failure{step, errno};
    [[maybe_unused]] ssize_t written = ::write(pipeFd, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

std::string findOnSearchPath(const std::string& name, const std::string& searchPath)
{
    std::string::size_type begin = 0;
    while (true) {
        const std::string::size_type end = searchPath.find(':', begin);
        std::string folder = searchPath.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry stands for the current directory: "/usr/bin::/bin" tries /usr/bin, then
        // ".", then /bin. An empty searchPath is a single such entry.
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + '/' + name;
        std::string reason;
        if (isExecutableFile(candidate, reason))
            return candidate;
        if (end == std::string::npos)
            return {};
        begin = end + 1;
    }
}

std::string spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment)
{
    if (argv.empty())
        return "no program given";
    // Everything the children need is made here: the front end has other threads, so between fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    for (const std::string& entry : extraEnvironment)
        environment.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view existing(*entry);
        const std::string_view name = existing.substr(0, existing.find('='));
        bool overridden = false;
        // With NOTICA_HOLD_ON_ERROR=1 as an extra, an inherited NOTICA_HOLD_ON_ERROR=0 is left
        // out, so the child never sees both.
        for (const std::string& extra : extraEnvironment)
            overridden = overridden || extra.compare(0, extra.find('='), name) == 0;
        if (!overridden)
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    int reportPipe[2];
    // The flag is set as the pipe is made, so a program that another thread starts at that moment
    // cannot keep the write end open and delay the end of file.
    if (::pipe2(reportPipe, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);

    const pid_t middle = ::fork();
    if (middle < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(reportPipe[0]);
        ::close(reportPipe[1]);
        return std::string("fork: ") + std::strerror(error);
    }
    if (middle == 0) {
        ::close(reportPipe[0]);
        const pid_t player = ::fork();
        if (player < 0)
            failInChild(reportPipe[1], 0);
        if (player > 0)
            ::_exit(0);  // the player is now an orphan, adopted by init: nobody of ours has to reap it

        // A new session has no controlling terminal, so a Ctrl+C or hangup in the terminal that
        // started the window does not reach the player.
        if (::setsid() < 0)
            failInChild(reportPipe[1], 1);
        // Blocked and ignored signals both survive exec, so the mask and the dispositions are
        // reset here.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::sigaction(signalNumber, &defaultAction, nullptr);  // fails harmlessly for KILL, STOP and unused numbers

        const int nullFd = ::open("/dev/null", O_RDONLY);
        if (nullFd < 0)
            failInChild(reportPipe[1], 2);
        // If stdin was closed, open itself returns 0; closing that descriptor would take stdin
        // away again.
        if (nullFd != STDIN_FILENO) {
            if (::dup2(nullFd, STDIN_FILENO) < 0)
                failInChild(reportPipe[1], 3);
            ::close(nullFd);
        }
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // the report pipe is close-on-exec already
        ::execve(args[0], args.data(), environment.data());
        failInChild(reportPipe[1], 4);
    }

    ::close(reportPipe[1]);
    // The middle child exits right after its fork, so this wait is short and leaves no zombie. The
    // read below is what waits for the player's exec, and it sees end of file only because the
    // parent's write end is closed.
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file without a report: the player's exec succeeded (the pipe closed with it).
    SpawnFailure failure{};
    std::size_t got = 0;
    while (got < sizeof failure) {
        const ssize_t n = ::read(reportPipe[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(reportPipe[0]);
    // The report is judged before the exit status: when the second fork fails, the middle child
    // also exits with 127, and only the report tells the reason.
    if (got == sizeof failure && failure.step >= 0 && failure.step < int(std::size(stepNames)))
        return std::string(stepNames[failure.step]) + ": " + std::strerror(failure.error);
    if (got != 0)
        return "the child sent a broken report";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the starting child ended abnormally";
    return {};
}

TerminalPlayerLauncher::TerminalPlayerLauncher(std::optional<std::string> searchPath)
    : searchPath(std::move(searchPath))
{
}

std::optional<StartFailure> TerminalPlayerLauncher::start(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::string& title)
{
    std::string reason;
    // Checked up front because, with a terminal, the exec that spawnDetached watches is the
    // terminal's and would succeed even if the player were missing.
    if (!isExecutableFile(program, reason))
        return StartFailure{program, reason};

    std::string path = "/usr/local/bin:/usr/bin:/bin";  // where PATH is unset
    if (searchPath) {
        path = *searchPath;
    } else if (const char* environmentPath = std::getenv("PATH")) {
        path = environmentPath;
    }
    const std::string terminal = findOnSearchPath("x-terminal-emulator", path);
    std::vector<std::string> argv{program};
    std::vector<std::string> environment;
    if (!terminal.empty()) {
        // The program comes last, so the arguments appended below follow it after -e and reach the
        // player. Without a terminal the player runs directly.
        argv = {terminal, "-T", title, "-e", program};
        environment = {"NOTICA_HOLD_ON_ERROR=1"};
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    reason = spawnDetached(argv, environment);
    if (reason.empty())
        return std::nullopt;
    // Names the terminal if one was found, otherwise the player; Command1_Click compares it with
    // the player's path to choose its message.
    return StartFailure{argv.front(), reason};
}
