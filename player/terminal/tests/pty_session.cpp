/*
 * Gives tests a pseudo-terminal, forks children that take its slave, and passes lines between the
 * processes. The test stays on the master side, typing and reading there, while the child works on
 * the slave; a Pipe has to exist before the fork so that both processes hold its ends. The fork
 * functions return a pid at once, and the caller collects the child with waitFor. Waits with a
 * timeout run to a steady-clock deadline fixed on entry, so retries do not stretch them.
 */
#include "pty_session.h"

#include "exec_vector.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace notica::test {

namespace {

// Clamped at 0 because poll takes a negative timeout as no limit at all. Parts of a millisecond
// are cut off: with 0.4 ms left this returns 0 and poll only looks.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// In the child: a new session whose controlling terminal is the slave. Only async-signal-safe calls.
bool takeTerminal(const Pty& pty, bool outputToo)
{
    // TIOCSCTTY needs a session leader that has no controlling terminal yet, so setsid comes
    // first. setsid refuses a process group leader, which a freshly forked child is not.
    if (setsid() < 0 || ioctl(pty.slave(), TIOCSCTTY, 0) < 0)
        return false;
    if (dup2(pty.slave(), 0) < 0)
        return false;
    if (outputToo && (dup2(pty.slave(), 1) < 0 || dup2(pty.slave(), 2) < 0))
        return false;
    close(pty.master());
    return true;
}

}  // namespace

Pty::Pty()
{
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        master_ = -1;
        slave_ = -1;
    }
}

Pty::~Pty()
{
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
}

termios Pty::settings() const
{
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

void Pty::setSettings(const termios& settings)
{
    tcsetattr(slave_, TCSANOW, &settings);
}

termios Pty::setUnusualSettings()
{
    termios t = settings();
    t.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    t.c_cc[VMIN] = 3;
    t.c_cc[VTIME] = 7;
    setSettings(t);
    // Read back instead of returning t: tcsetattr reports success even if it applied only some of
    // the changes, and later comparisons need what the terminal really holds.
    return settings();
}

void Pty::type(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Pty::readOutputUntil(std::string_view wanted, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

std::string settingsDifference(const termios& a, const termios& b)
{
    std::string diff;
    if (a.c_iflag != b.c_iflag)
        diff += " c_iflag";
    if (a.c_oflag != b.c_oflag)
        diff += " c_oflag";
    if (a.c_cflag != b.c_cflag)
        diff += " c_cflag";
    if (a.c_lflag != b.c_lflag)
        diff += " c_lflag";
    for (int i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i])
            diff += " c_cc[" + std::to_string(i) + "]";
    }
    if (cfgetispeed(&a) != cfgetispeed(&b))
        diff += " ispeed";
    if (cfgetospeed(&a) != cfgetospeed(&b))
        diff += " ospeed";
    return diff;
}

Pipe::Pipe()
{
    int fds[2];
    if (pipe(fds) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
}

Pipe::~Pipe()
{
    if (readFd_ >= 0)
        close(readFd_);
    if (writeFd_ >= 0)
        close(writeFd_);
}

void Pipe::send(const std::string& line)
{
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t n = write(writeFd_, text.data(), text.size());
}

std::string Pipe::receive(milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several lines: after "a\nb\n" this call returns "a" and the next
        // returns "b" without polling. A line cut short by the timeout stays in buffered_ for the
        // next call.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd p{readFd_, POLLIN, 0};
        const int r = poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return "<timeout>";
        char buffer[256];
        const ssize_t n = read(readFd_, buffer, sizeof buffer);
        // End of file needs every write end closed, and this object holds one itself while it
        // lives; a peer that died therefore shows as "<timeout>".
        if (n <= 0)
            return "<closed>";
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

pid_t startInSession(const Pty& pty, const std::function<int()>& body, bool outputToo)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // 125 marks a failed setup; a body returning 125 would look the same. _exit keeps the child
    // from running the test program's exit handlers and flushing its copied stdio buffers.
    if (!takeTerminal(pty, outputToo))
        _exit(125);
    _exit(body());
}

pid_t spawnInSession(const Pty& pty, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env)
{
    // Everything the child needs is prepared before the fork.
    const std::vector<char*> args = execVector(argv);
    const std::vector<char*> envp = execVector(env);

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!takeTerminal(pty, true))
        _exit(125);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

int waitFor(pid_t pid, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid) {
            // A stopped child would not end by itself. SIGKILL ends it even so, the second waitpid
            // reaps it, and status still holds the stop for the caller.
            if (WIFSTOPPED(status)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return status;
        }
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
}

bool waitForStop(pid_t pid, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        // Unlike waitFor, this leaves a stopped child alive. The report is used up: a child that
        // had ended is reaped here, and a later waitFor on it gives -1.
        if (r == pid)
            return WIFSTOPPED(status);
        if (r < 0 && errno != EINTR)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

std::string describeKeys(const std::vector<std::string>& keys)
{
    std::string out;
    for (const std::string& key : keys) {
        out += '[';
        if (key.size() == 2 && key[0] == '\0')
            out += "0:" + std::to_string(static_cast<unsigned char>(key[1]));
        else
            for (unsigned char c : key)
                out += (c > 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c))
                                              : "\\" + std::to_string(c);
        out += ']';
    }
    return out;
}

pid_t startAsJob(const Pty& pty, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 Pipe& toTest, Pipe& toShell, milliseconds patience, const termios* prompt)
{
    const std::vector<char*> args = execVector(argv);
    const std::vector<char*> envp = execVector(env);
    const bool withPrompt = prompt != nullptr;
    const termios promptSettings = withPrompt ? *prompt : termios{};
    return startInSession(pty, [&]() -> int {
        // The shell is in the background while the job has the terminal; without this its
        // tcsetpgrp and tcsetattr calls would stop it.
        signal(SIGTTOU, SIG_IGN);
        termios own{};
        tcgetattr(0, &own);
        const pid_t job = fork();
        if (job == 0) {
            // Both processes set the group and the foreground, so it is done whichever runs first.
            // The job still ignores SIGTTOU here, as its new group starts in the background, and
            // restores the default because an ignored signal stays ignored across execve.
            setpgid(0, 0);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(0, job);
        bool background = false;
        int status = 0;
        for (;;) {
            // Blocks while the job is in the foreground. In the background WNOHANG returns 0 as
            // long as it runs, and the 5 ms wait on toShell paces the loop.
            const pid_t r = waitpid(job, &status, WUNTRACED | (background ? WNOHANG : 0));
            std::string command;
            if (r == job && WIFSTOPPED(status)) {
                // Terminal and settings are taken back before the message goes out, so a test that
                // has received it finds the prompt's settings in place.
                tcsetpgrp(0, getpgrp());
                if (withPrompt)
                    tcsetattr(0, TCSANOW, &promptSettings);
                const char* name = sigabbrev_np(WSTOPSIG(status));
                toTest.send(std::string("stopped by ") + (name ? name : "?"));
                command = toShell.receive(patience);
            } else if (r == 0) {
                command = toShell.receive(milliseconds(5));
                if (command == "<timeout>")
                    continue;
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
            if (command == "fg") {
                // Settings and foreground come before SIGCONT, so that the program wakes up
                // already owning the terminal.
                if (withPrompt)
                    tcsetattr(0, TCSANOW, &own);
                tcsetpgrp(0, job);
                kill(-job, SIGCONT);
                background = false;
            } else if (command == "bg") {
                kill(-job, SIGCONT);
                background = true;
            } else {
                // A "<timeout>" after a stop lands here too, so a silent test does not leave the
                // job behind. Clearing background makes the next waitpid block until the job is
                // reaped.
                kill(job, SIGKILL);
                background = false;
            }
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }, true);
}

std::string describeStatus(int status)
{
    if (status == -1)
        return "did not end in time";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    // Reached by a stopped child: on Linux SIGTSTP (20) gives 20 * 256 + 127, "status 5247".
    return "status " + std::to_string(status);
}

}  // namespace notica::test
