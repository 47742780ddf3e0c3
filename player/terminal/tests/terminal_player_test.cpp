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
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
        for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return spawnInSession(pty, {playerPath, melody}, env);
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

TEST_F(PlayerInTerminal, CtrlZGivesTheSettingsBackAndContinuingTakesThemAgain)
{
    const pid_t player = startPlayer(longMelody);
    ASSERT_GT(player, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    pty.type("\x1a");
    ASSERT_TRUE(waitForStop(player, patience)) << "Ctrl-Z did not stop the player";
    EXPECT_EQ(settingsDifference(pty.settings(), before), "") << "while stopped";
    kill(player, SIGCONT);
    EXPECT_TRUE(waitForRaw(patience)) << "the player did not take the terminal again";
    pty.type("\x1b");
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

}  // namespace
