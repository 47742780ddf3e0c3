// The keyboard on a real terminal: a pseudo-terminal whose slave a child process takes as its
// controlling terminal, while the test types on the master and watches the settings.

#include "pty_session.h"
#include "terminal_keyboard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace notica::test;
using notica::TerminalKeyboard;

namespace {

constexpr milliseconds patience{5000};

// Takes keys until count have come or the time is up.
std::vector<std::string> takeKeys(TerminalKeyboard& keyboard, std::size_t count, milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> keys;
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::string key = keyboard.takeKey();
        if (key.empty())
            std::this_thread::sleep_for(milliseconds(1));
        else
            keys.push_back(key);
    }
    return keys;
}

int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

class TerminalKeyboardPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        before = pty.setUnusualSettings();
    }

    // Types bytes while the terminal still echoes, and waits until it has echoed them: the bytes are
    // then in the terminal's input queue, not on their way.
    void typeAhead(std::string_view bytes, std::string_view echo)
    {
        pty.type(bytes);
        ASSERT_NE(pty.readOutputUntil(echo, patience).find(echo), std::string::npos);
    }

    Pty pty;
    termios before{};
};

TEST_F(TerminalKeyboardPty, TakesEscAndExtendedKeysAndGivesTheSettingsBack)
{
    typeAhead("\x1b", "^[");  // an Esc typed before the player takes the terminal is kept
    Pipe fromChild, toChild;
    const pid_t child = startInSession(pty, [&] {
        TerminalKeyboard keyboard(0);
        fromChild.send(keyboard.active() ? "active" : "inactive");
        toChild.receive(patience);
        fromChild.send(describeKeys(takeKeys(keyboard, 6, patience)));
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(fromChild.receive(patience), "active");

    const termios raw = pty.settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C must stay a signal";
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    EXPECT_EQ(raw.c_iflag, before.c_iflag);

    pty.type("\x1b[A\x1bOP\x1b[[Ax");
    pty.type("\x1b");  // a lone Esc at the end, with nothing behind it
    toChild.send("typed");
    EXPECT_EQ(fromChild.receive(patience), "[\\27][0:72][0:59][0:59][x][\\27]");
    EXPECT_EQ(exitCode(waitFor(child, patience)), 0);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(TerminalKeyboardPty, CutSequenceIsOneUnknownKeyNeverEsc)
{
    Pipe fromChild, toChild;
    const pid_t child = startInSession(pty, [&] {
        TerminalKeyboard keyboard(0);
        fromChild.send("ready");
        toChild.receive(patience);
        fromChild.send(describeKeys(takeKeys(keyboard, 2, milliseconds(300))));
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(fromChild.receive(patience), "ready");
    pty.type("\x1b[");  // the rest never comes
    toChild.send("typed");
    EXPECT_EQ(fromChild.receive(patience), "[0:0]");
    EXPECT_EQ(exitCode(waitFor(child, patience)), 0);
}

TEST_F(TerminalKeyboardPty, RestoreDropsUnreadKeysAndReacquireTakesTheTerminalAgain)
{
    Pipe fromChild, toChild;
    const pid_t child = startInSession(pty, [&] {
        TerminalKeyboard keyboard(0);
        fromChild.send("ready");
        toChild.receive(patience);
        // "a" and the Up arrow come in one read: the arrow is left read but not taken.
        fromChild.send(describeKeys(takeKeys(keyboard, 1, patience)));
        toChild.receive(patience);
        // Down waits unread in the terminal.
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(patience.count())) != 1)
            return 10;
        keyboard.restore();
        fromChild.send(keyboard.active() ? "still active" : "restored");
        toChild.receive(patience);
        keyboard.reacquire();
        if (!keyboard.active())
            return 11;
        fromChild.send(describeKeys(takeKeys(keyboard, 1, milliseconds(100))));
        toChild.receive(patience);
        fromChild.send(describeKeys(takeKeys(keyboard, 1, patience)));
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(fromChild.receive(patience), "ready");
    pty.type("a\x1b[A");
    toChild.send("typed");
    ASSERT_EQ(fromChild.receive(patience), "[a]");
    pty.type("\x1b[B");
    toChild.send("typed");
    ASSERT_EQ(fromChild.receive(patience), "restored");
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    toChild.send("look");
    EXPECT_EQ(fromChild.receive(patience), "") << "keys from before the restore";
    EXPECT_EQ(pty.settings().c_lflag & (ICANON | ECHO), 0u);
    pty.type("z");
    toChild.send("typed");
    EXPECT_EQ(fromChild.receive(patience), "[z]");
    EXPECT_EQ(exitCode(waitFor(child, patience)), 0);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

TEST_F(TerminalKeyboardPty, WaitForKeyPressDropsEarlierKeysAndTakesOneWholeKey)
{
    Pipe fromChild, toChild;
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    const pid_t child = startInSession(pty, [&] {
        TerminalKeyboard keyboard(0);
        fromChild.send("ready");
        toChild.receive(patience);
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(patience.count())) != 1)
            return 10;
        // "x" was typed before the prompt: dropped. The F5 that follows ends the wait, all of it.
        keyboard.waitForKeyPress(wake[0]);
        fromChild.send("woke");
        fromChild.send(describeKeys(takeKeys(keyboard, 1, milliseconds(100))));
        // The wake pipe ends a wait without any key.
        keyboard.waitForKeyPress(wake[0]);
        fromChild.send("woke");
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(fromChild.receive(patience), "ready");
    pty.type("x");
    toChild.send("wait");
    EXPECT_EQ(fromChild.receive(milliseconds(200)), "<timeout>") << "a key typed before the prompt";
    pty.type("\x1b[15~");
    EXPECT_EQ(fromChild.receive(patience), "woke");
    EXPECT_EQ(fromChild.receive(patience), "") << "the rest of the key press was left behind";
    EXPECT_EQ(fromChild.receive(milliseconds(200)), "<timeout>");
    ASSERT_EQ(write(wake[1], "w", 1), 1);
    EXPECT_EQ(fromChild.receive(patience), "woke");
    EXPECT_EQ(exitCode(waitFor(child, patience)), 0);
    close(wake[0]);
    close(wake[1]);
}

TEST_F(TerminalKeyboardPty, InTheBackgroundItLetsTheTerminalBeAndInTheForegroundTakesItAgain)
{
    typeAhead("a", "a");
    // What a shell's line editor sets while it reads a command: not the player's mode, not `before`.
    termios prompt = before;
    prompt.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    prompt.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    prompt.c_cc[VMIN] = 1;
    prompt.c_cc[VTIME] = 0;
    // The child plays the shell: it owns the terminal and moves the player (its own child, in a
    // process group of its own) between background and foreground, setting its own settings whenever
    // it takes the terminal back. That group is not orphaned, so a read or tcsetattr from the
    // background would stop the player.
    Pipe toTest;
    const pid_t shell = startInSession(pty, [&] {
        signal(SIGTTOU, SIG_IGN);  // as shells do, to take the foreground back
        Pipe toPlayer, fromPlayer;
        const pid_t player = fork();
        if (player == 0) {
            setpgid(0, 0);
            {
                termios untouched{};
                tcgetattr(0, &untouched);
                TerminalKeyboard keyboard(0);  // started in the background
                if (keyboard.active() || !keyboard.takeKey().empty())
                    _exit(20);
                keyboard.waitForKeyPress(-1);  // returns at once
                termios now{};
                tcgetattr(0, &now);
                if (!settingsDifference(untouched, now).empty())
                    _exit(21);
            }
            fromPlayer.send("done in background");
            toPlayer.receive(patience);
            {
                TerminalKeyboard keyboard(0);  // in the foreground now
                if (!keyboard.active())
                    _exit(22);
                fromPlayer.send("active");
                toPlayer.receive(patience);
                // Sent to the background while it plays, with "a" unread.
                if (!keyboard.takeKey().empty() || keyboard.pollFd() != -1 || keyboard.active())
                    _exit(23);
                keyboard.waitForKeyPress(-1);
                fromPlayer.send("in background");
                toPlayer.receive(patience);
                // In the foreground again, where the shell left its own settings: "a" and "b" come
                // as keys, without a line end.
                const std::string keys = describeKeys(takeKeys(keyboard, 2, patience));
                fromPlayer.send(keys);
                toPlayer.receive(patience);
            }  // ends in the background: the shell's settings stay
            _exit(0);
        }
        setpgid(player, player);
        const auto toBackground = [&] {
            tcsetpgrp(0, getpgrp());
            tcsetattr(0, TCSANOW, &prompt);
            toPlayer.send("background");
        };
        if (fromPlayer.receive(patience) != "done in background")
            return 30;
        tcsetpgrp(0, player);
        toPlayer.send("foreground");
        if (fromPlayer.receive(patience) != "active")
            return 31;
        toBackground();
        if (fromPlayer.receive(patience) != "in background")
            return 32;
        tcsetattr(0, TCSANOW, &before);  // the line editor gave its settings back
        tcsetpgrp(0, player);
        toPlayer.send("foreground");
        toTest.send("type b");
        if (fromPlayer.receive(patience) != "[a][b]")
            return 33;
        toBackground();
        const int status = waitFor(player, patience);
        if (WIFSTOPPED(status))
            return 40 + WSTOPSIG(status) % 50;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    });
    ASSERT_GT(shell, 0);
    ASSERT_EQ(toTest.receive(patience), "type b");
    pty.type("b");
    const int code = exitCode(waitFor(shell, patience * 2));
    EXPECT_NE(code, 40 + SIGTTOU) << "stopped by SIGTTOU";
    EXPECT_NE(code, 40 + SIGTTIN) << "stopped by SIGTTIN";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(settingsDifference(pty.settings(), prompt), "") << "the shell's settings were overwritten";
}

TEST(TerminalKeyboard, WithoutATerminalThereAreNoKeys)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
    {
        TerminalKeyboard keyboard(fds[0]);
        EXPECT_FALSE(keyboard.active());
        EXPECT_EQ(keyboard.takeKey(), "");
        keyboard.waitForKeyPress(-1);
    }
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1) << "the keyboard read from a pipe";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
