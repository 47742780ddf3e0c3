// The terminal around the real player: notica runs in a pseudo-terminal as its controlling
// terminal, and whatever way it ends, the terminal must have its settings back.

#include "pty_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace notica::testing;

namespace {

const std::string playerPath = NOTICA_PLAYER_PATH;  // empty when this tree builds no player
constexpr milliseconds patience{20000};

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

const std::string longMelody = repeat("17", 100);  // 100 tones of 15 ticks: 85 s in real time

std::string describeStatus(int status)
{
    if (status == -1)
        return "did not end in time";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class PlayerInTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (playerPath.empty())
            GTEST_SKIP() << "notica is not built in this tree";
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        before = pty.setUnusualSettings();
    }

    void TearDown() override
    {
        if (!scratch.empty())
            std::filesystem::remove_all(scratch);
    }

    // Starts the player in the terminal, on SDL's dummy sound driver (real time, no device) unless
    // extraEnv names an audio file.
    pid_t startPlayer(const std::string& melody, std::vector<std::string> extraEnv = {})
    {
        return spawnInSession(pty, {playerPath, melody}, playerEnv(extraEnv));
    }

    static std::vector<std::string> playerEnv(const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
        for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return env;
    }

    // Starts the player as a job-control shell does: the returned process leads the terminal's
    // session and runs the player in a foreground process group of its own. When the player stops,
    // it takes the terminal back and sends "stopped" on toTest; on "fg" from toShell it gives the
    // terminal to the player again and continues it. It ends with the player's status as a shell
    // shows it (128+n after signal n).
    pid_t startPlayerAsJob(const std::string& melody, Pipe& toTest, Pipe& toShell)
    {
        const std::vector<std::string> argv = {playerPath, melody};
        const std::vector<std::string> env = playerEnv();
        return startInSession(pty, [&]() -> int {
            std::vector<char*> args, envp;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (const std::string& e : env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            signal(SIGTTOU, SIG_IGN);
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(0, getpid());
                signal(SIGTTOU, SIG_DFL);
                execve(args[0], args.data(), envp.data());
                _exit(127);
            }
            setpgid(job, job);
            tcsetpgrp(0, job);
            int status = 0;
            while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
                tcsetpgrp(0, getpgrp());
                toTest.send("stopped");
                if (toShell.receive(patience) != "fg")
                    kill(job, SIGKILL);
                tcsetpgrp(0, job);
                kill(-job, SIGCONT);
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }, true);
    }

    bool terminalIsRaw() const { return (pty.settings().c_lflag & ICANON) == 0; }

    // Waits until the player has taken the terminal (canonical mode off).
    bool waitForRaw(milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!terminalIsRaw()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }

    std::string makeScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "notica-terminal-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            scratch = pattern;
        return scratch;
    }

    Pty pty;
    termios before{};
    std::string scratch;
};

TEST_F(PlayerInTerminal, GivesTheSettingsBackWhenTheMelodyEnds)
{
    // Three short tones on the dummy driver, long enough to see the terminal taken.
    const pid_t player = startPlayer("111111");
    ASSERT_GT(player, 0);
    EXPECT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << describeStatus(status) << "; output: " << pty.readOutputUntil("\n", milliseconds(100));
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, LeavesTheTerminalAloneWhileWritingAFile)
{
    const std::string dir = makeScratch();
    ASSERT_FALSE(dir.empty());
    const pid_t player = startPlayer(longMelody, {"NOTICA_OUTPUT=" + dir + "/x.wav"});
    ASSERT_GT(player, 0);
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << describeStatus(status) << "; output: " << pty.readOutputUntil("\n", milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(dir + "/x.wav"));
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, AnArrowGoesOnAndEscStops)
{
    const pid_t player = startPlayer(longMelody);
    ASSERT_GT(player, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    pty.type("\x1b[A");
    // Taken for Esc, the arrow would stop the player at the end of a tone (0.85 s).
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "an arrow stopped the melody";
    pty.type("\x1b");
    const int status = waitFor(player, milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, EscTypedBeforeTheStartStopsAtTheFirstTone)
{
    pty.type("\x1b");
    ASSERT_NE(pty.readOutputUntil("^[", patience).find("^["), std::string::npos);  // it is queued
    const pid_t player = startPlayer(longMelody);
    ASSERT_GT(player, 0);
    const int status = waitFor(player, milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, OverflowPromptEndsOnOneKeyPressOrASignal)
{
    struct Way {
        const char* name;
        const char* typed;  // the key press, or nullptr for SIGTERM
    };
    for (const Way& way : {Way{"letter", "x"}, Way{"F5", "\x1b[15~"}, Way{"SIGTERM", nullptr}}) {
        SCOPED_TRACE(way.name);
        pty.setSettings(before);
        const pid_t player = startPlayer("82");  // a doubled rest does not fit: "Overflow"
        ASSERT_GT(player, 0);
        const std::string shown = pty.readOutputUntil("Hit any key", patience);
        EXPECT_NE(shown.find("Overflow"), std::string::npos) << shown;
        ASSERT_TRUE(waitForRaw(patience)) << "the prompt does not take the terminal";
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "ended without a key";
        if (way.typed)
            pty.type(way.typed);
        else
            kill(player, SIGTERM);
        const int status = waitFor(player, patience);
        if (way.typed)
            EXPECT_TRUE(WIFEXITED(status)) << describeStatus(status);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << describeStatus(status);
        EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    }
}

TEST_F(PlayerInTerminal, AnErrorKeepsTheWindowOpenUntilAKeyWhenAsked)
{
    const pid_t player = startPlayer("314151", {"NOTICA_OUTPUT=/nonexistent-folder/x.wav", "NOTICA_HOLD_ON_ERROR=1"});
    ASSERT_GT(player, 0);
    const std::string shown = pty.readOutputUntil("close this window", patience);
    EXPECT_NE(shown.find("cannot write /nonexistent-folder/x.wav"), std::string::npos) << shown;
    ASSERT_TRUE(waitForRaw(patience)) << "the prompt does not take the terminal";
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "the window would close with the error line";
    pty.type("x");
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, StopSignalsGiveTheSettingsBack)
{
    struct Way {
        const char* name;
        int signo;
        const char* typed;  // sent by the terminal when typed, else by kill()
    };
    for (const Way& way : {Way{"SIGTERM", SIGTERM, nullptr}, Way{"Ctrl-C", SIGINT, "\x03"},
                           Way{"SIGHUP", SIGHUP, nullptr}}) {
        SCOPED_TRACE(way.name);
        pty.setSettings(before);
        const pid_t player = startPlayer(longMelody);
        ASSERT_GT(player, 0);
        ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
        if (way.typed)
            pty.type(way.typed);
        else
            kill(player, way.signo);
        const int status = waitFor(player, patience);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signo) << describeStatus(status);
        EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    }
}

TEST_F(PlayerInTerminal, EveryStopSignalGivesTheSettingsBack)
{
    // Ctrl-\ and Ctrl-C come from the terminal, the others from kill().
    struct Way {
        int signo;
        const char* typed;
    };
    for (const Way& way : {Way{SIGQUIT, "\x1c"}, Way{SIGQUIT, nullptr}, Way{SIGALRM, nullptr},
                           Way{SIGUSR1, nullptr}, Way{SIGXCPU, nullptr}}) {
        SCOPED_TRACE(std::string(strsignal(way.signo)) + (way.typed ? " typed" : " sent"));
        pty.setSettings(before);
        const pid_t player = startPlayer(longMelody);
        ASSERT_GT(player, 0);
        ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
        if (way.typed)
            pty.type(way.typed);
        else
            kill(player, way.signo);
        const int status = waitFor(player, patience);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signo) << describeStatus(status);
        EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    }
}

TEST_F(PlayerInTerminal, AltLetterIsAKeyLikeAnyOther)
{
    // Many terminals send Alt+x as Esc and "x" in one write; taken for Esc, it would stop the melody.
    const pid_t player = startPlayer("11111111");  // four tones of 0.28 s
    ASSERT_GT(player, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    const auto typed = std::chrono::steady_clock::now();
    pty.type("\x1bx");
    const int status = waitFor(player, patience);
    const auto afterTyped = std::chrono::steady_clock::now() - typed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    // Typed during tone 1 at the latest: the three tones after it still play.
    EXPECT_GE(afterTyped, milliseconds(3 * 283 - 50));
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, CtrlZUnderAShellGivesTheSettingsBackAndFgTakesThemAgain)
{
    Pipe toTest, toShell;
    const pid_t shell = startPlayerAsJob(longMelody, toTest, toShell);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    pty.type("\x1a");
    ASSERT_EQ(toTest.receive(patience), "stopped") << "Ctrl-Z did not stop the player";
    EXPECT_EQ(settingsDifference(pty.settings(), before), "") << "while stopped";
    toShell.send("fg");
    EXPECT_TRUE(waitForRaw(patience)) << "the player did not take the terminal again";
    pty.type("\x1b");
    const int status = waitFor(shell, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(PlayerInTerminal, CtrlZIsIgnoredWhenThePlayerLeadsItsSession)
{
    // As in a terminal window opened for the player alone: no shell could continue it.
    const pid_t player = startPlayer("11111111");
    ASSERT_GT(player, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    pty.type("\x1a");
    EXPECT_FALSE(waitForStop(player, milliseconds(500))) << "stopped for good";
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

}  // namespace
