// The signal module in children of the test, since its handlers belong to the whole process: which
// signals are recorded and wake the waiters, which are ignored, and what a crash still undoes.

#include "stop_signals.h"

#include "crash_undo.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace notica;

namespace {

// Runs body in a child; its wait status (exit code = body's result).
int inChild(const std::function<int()>& body)
{
    // Handlers and the recorded signal live and die with the child, so each case starts from a
    // process where nothing is installed yet.
    const pid_t pid = fork();
    if (pid == 0) {
        // The crash cases die of signals that would dump core by default; the limit keeps such
        // files out of the working directory.
        const rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // _exit() skips the exit handlers and stdio buffers the child copied from the test
        // process, which would otherwise run or be flushed twice.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool readable(int fd)
{
    // A timeout of 0 makes this a look, not a wait. A hang-up would count as readable too, so
    // callers keep the other end open.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST(StopSignals, EveryStopSignalIsRecordedAndWakesTheWait)
{
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                      SIGXCPU, SIGXFSZ}) {
        const int status = inChild([signo] {
            if (!installStopSignals())
                return 10;
            // raise() comes back only after a handler has run, so the checks below need no
            // waiting.
            raise(signo);
            if (pendingStopSignal() != signo)
                return 11;
            if (!readable(stopWakeFd()))
                return 13;
            // Emptied here, so that the check after the second signal can only see a new wake-up.
            drainStopWakeFd();
            if (readable(stopWakeFd()))
                return 14;
            // A second signal wakes again, and the first stays the one recorded.
            raise(signo == SIGTERM ? SIGINT : SIGTERM);
            if (!readable(stopWakeFd()))
                return 15;
            return pendingStopSignal() == signo ? 0 : 16;
        });
        // Each failing step has its own exit code, but the raw wait status is printed: code 11
        // shows as 11 * 256 = 2816.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(signo) << ": " << status;
    }
}

TEST(StopSignals, SigpipeAndSignalsIgnoredAtStartAreIgnored)
{
    const int status = inChild([] {
        // Has to come before installStopSignals(), which is to find the signal already ignored and
        // leave it so.
        signal(SIGTERM, SIG_IGN);  // as nohup leaves it
        if (!installStopSignals())
            return 10;
        raise(SIGTERM);
        raise(SIGPIPE);
        int ends[2];
        if (pipe(ends) != 0)
            return 11;
        // With no reader left, the write raises SIGPIPE; only where that is ignored does the child
        // live on to see EPIPE.
        close(ends[0]);
        const char byte = 'x';
        if (write(ends[1], &byte, 1) != -1 || errno != EPIPE)
            return 12;
        return pendingStopSignal() == 0 ? 0 : 13;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StopSignals, ReraisedSignalEndsTheProcessWithIt)
{
    for (int signo : {SIGQUIT, SIGUSR2, SIGXFSZ}) {
        const int status = inChild([signo] {
            if (!installStopSignals())
                return 10;
            raise(signo);
            reraiseStopSignal(pendingStopSignal());
        });
        // Death by the signal itself is wanted: an exit code, even one derived from signo, would
        // not satisfy WIFSIGNALED.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << strsignal(signo) << ": " << status;
    }
}

TEST(StopSignals, CtrlZIsTakenOnlyWhereAShellCouldContinue)
{
    struct Arrangement {
        const char* name;
        std::function<void()> setUp;
        bool resumable;
    };
    // Only the first child has a parent in another process group of the same session, which is
    // what a job-control shell is to its jobs.
    const Arrangement arrangements[] = {
        {"a job of its own", [] { setpgid(0, 0); }, true},
        {"in its parent's process group", [] {}, false},
        {"leading its session", [] { setsid(); }, false},
    };
    for (const Arrangement& a : arrangements) {
        const int status = inChild([&a] {
            // Runs in the child, so the test runner's own process group and session stay as they
            // are.
            a.setUp();
            if (canBeResumedByShell() != a.resumable)
                return 10;
            if (!installStopSignals())
                return 11;
            // Caught, it becomes a request; ignored, it is dropped and nothing stops.
            raise(SIGTSTP);
            // If SIGTSTP really stopped the child, the test would hang here: waitpid() without
            // WUNTRACED reports only children that have ended.
            return takeSuspendRequest() == a.resumable ? 0 : 12;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << a.name << ": " << status;
    }
}

// The terminal, pipe and file are made in the parent and shared through fork(), so what a dying
// child did to them can be examined afterwards. The fixture has the same name as the class under
// test, hence the notica:: in the tests.
class CrashUndo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_EQ(pipe(speaker), 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "notica-crash-XXXXXX").string();
        // mkstemp() writes the final name over the X's, so the pattern is kept as the path only
        // after this call.
        const int fd = mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        close(fd);
        temporary = pattern;
    }
    void TearDown() override
    {
        for (int fd : {master, slave, speaker[0], speaker[1]})
            close(fd);
        std::filesystem::remove(temporary);
    }

    // -1 until opened: TearDown() runs even when SetUp() gave up halfway, and closing -1 touches
    // no descriptor.
    int master = -1, slave = -1;
    int speaker[2] = {-1, -1};
    termios before{};
    std::string temporary;
};

// What the player registers: the speaker's off event and the cursor given back.
const input_event offEvent = {{}, EV_SND, SND_TONE, 0};
constexpr const char* cursorBack = "\r\n\x1b[?25h";

TEST_F(CrashUndo, CrashSignalRunsTheUndoActionsThenItsDefault)
{
    // The rounds share one fixture, so each must leave the terminal, pipe and file as the next
    // expects them.
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(strsignal(signo));
        const int status = inChild([&] {
            if (!installStopSignals())
                return 10;
            // Destroying one of these withdraws its action, so all four must still be in scope
            // when the signal comes.
            notica::CrashUndo terminal, speakerOff, cursor, file;
            terminal.restoreTerminal(slave, before);
            // Must differ from the saved settings, or the comparison after the crash would pass
            // without any restoring.
            termios raw = before;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            tcsetattr(slave, TCSANOW, &raw);
            speakerOff.writeBytes(speaker[1], &offEvent, sizeof offEvent);
            cursor.writeBytes(slave, cursorBack, std::strlen(cursorBack));
            file.unlinkPath(temporary.c_str());
            if (signo == SIGSEGV) {
                // A real fault, not only a raised signal: a write to a page that allows none.
                void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                // volatile keeps the compiler from dropping a store nobody reads. If mmap() fails,
                // the raise() below still delivers the signal.
                if (page != MAP_FAILED)
                    *static_cast<volatile int*>(page) = 1;
            }
            raise(signo);
            // Reached only if the signal did not end the child, which the parent then sees as a
            // normal exit.
            return 11;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        input_event off{};
        // Checked before reading: the parent holds the writing end itself, so a read from an empty
        // pipe would block forever instead of failing.
        ASSERT_TRUE(readable(speaker[0]));
        ASSERT_EQ(read(speaker[0], &off, sizeof off), static_cast<ssize_t>(sizeof off));
        EXPECT_EQ(off.type, EV_SND);
        EXPECT_EQ(off.code, SND_TONE);
        EXPECT_EQ(off.value, 0);
        char shown[64] = {};
        ASSERT_TRUE(readable(master));
        const ssize_t n = read(master, shown, sizeof shown - 1);
        // Only the escape sequence is searched for, since the terminal's output processing may
        // alter the line end before it.
        EXPECT_NE(std::string(shown, n > 0 ? static_cast<std::size_t>(n) : 0).find("\x1b[?25h"), std::string::npos);
        // The undo has just deleted the file; the next round needs one to delete.
        std::ofstream(temporary) << "again";
    }
}

TEST_F(CrashUndo, ClearedActionsDoNothing)
{
    const int status = inChild([&] {
        if (!installStopSignals())
            return 10;
        notica::CrashUndo terminal, speakerOff, cursor;
        terminal.restoreTerminal(slave, before);
        speakerOff.writeBytes(speaker[1], &offEvent, sizeof offEvent);
        cursor.writeBytes(slave, cursorBack, std::strlen(cursorBack));
        terminal.clear();
        speakerOff.clear();
        cursor.clear();
        {
            notica::CrashUndo file;  // and one that is gone
            file.unlinkPath(temporary.c_str());
        }
        // ECHO goes off after the actions were cleared, so finding it still off later shows that
        // the crash did not put the old settings back.
        termios raw = before;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &raw);
        raise(SIGBUS);
        return 11;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & ECHO, 0u);
    EXPECT_TRUE(std::filesystem::exists(temporary));
    // The parent still holds the other ends open, so readable here could only mean that bytes were
    // written.
    EXPECT_FALSE(readable(speaker[0]));
    EXPECT_FALSE(readable(master));
}

double nowSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A device open that never returns, as ALSA's PulseAudio plugin waits on a server that failed: a
// thread the library started, and the opening thread waiting for it without an end. The thread
// reports on `report` whether it has the player's signals blocked ('b') or not ('u').
[[noreturn]] void openThatNeverReturns(int report)
{
    std::mutex lock;
    std::condition_variable never;
    std::thread library([report] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const char seen = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 ? 'b' : 'u';
        [[maybe_unused]] ssize_t written = write(report, &seen, 1);
        for (;;)
            pause();
    });
    library.detach();
    std::unique_lock<std::mutex> held(lock);
    never.wait(held, [] { return false; });
    for (;;)
        pause();
}

// How a wait inside a device open ends: by a stop signal at once (its status, the undo actions run
// first), or by the open's time limit (its line, status 1, the undo actions run too).
TEST_F(CrashUndo, AWaitInsideADeviceOpenEndsByAStopSignalOrItsLimit)
{
    struct Case {
        int signo;  // 0: none, the limit ends it
        double afterSeconds;
    };
    for (const Case c : {Case{SIGTERM, 0.3}, Case{SIGINT, 0.05}, Case{0, 0}}) {
        SCOPED_TRACE(c.signo ? strsignal(c.signo) : "the limit");
        int err[2], report[2];
        ASSERT_EQ(pipe(err), 0);
        ASSERT_EQ(pipe(report), 0);
        const double started = nowSeconds();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], STDERR_FILENO);
            if (!installStopSignals())
                _exit(10);
            notica::CrashUndo terminal, file;
            terminal.restoreTerminal(slave, before);
            termios raw = before;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            tcsetattr(slave, TCSANOW, &raw);
            file.unlinkPath(temporary.c_str());
            DeviceOpenGuard guard("notica: the device did not open within 1 s", 1);
            openThatNeverReturns(report[1]);
        }
        close(err[1]);
        close(report[1]);
        char seen = 0;
        ASSERT_EQ(read(report[0], &seen, 1), 1);
        EXPECT_EQ(seen, 'b') << "a thread started in the open must have the signals blocked";
        double signalled = 0;
        if (c.signo) {
            while (nowSeconds() < started + c.afterSeconds)
                usleep(1000);
            signalled = nowSeconds();
            kill(pid, c.signo);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double ended = nowSeconds();
        char line[128] = {};
        const ssize_t n = read(err[0], line, sizeof line - 1);
        close(err[0]);
        close(report[0]);
        if (c.signo) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << status;
            EXPECT_LT(ended - signalled, 0.1);
            EXPECT_LE(n, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_NEAR(ended - started, 1.0, 0.1);
            EXPECT_EQ(std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0), "notica: the device did not open within 1 s\n");
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        std::ofstream(temporary) << "again";
    }
}

// An open that returns in time leaves nothing behind: no tick of its timer comes later, and the
// stop signals are recorded again as before.
TEST(StopSignals, AnOpenThatReturnsInTimeLeavesTheSignalsAsBefore)
{
    const int status = inChild([] {
        if (!installStopSignals())
            return 10;
        {
            DeviceOpenGuard guard("never shown", 1);
            usleep(50000);  // ticks come meanwhile
        }
        usleep(1200000);  // past the limit: the timer is gone
        raise(SIGTERM);
        return pendingStopSignal() == SIGTERM && readable(stopWakeFd()) ? 0 : 11;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
