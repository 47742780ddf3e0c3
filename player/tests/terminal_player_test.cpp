// The terminal around the real player: notica runs in a pseudo-terminal as its controlling
// terminal, and whatever way it ends, the terminal must have its settings back and its cursor shown.

#include "exec_vector.h"
#include "mml_notation.h"
#include "notation_melody.h"
#include "pty_session.h"
#include "test_support.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <span>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace notica::test;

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
const std::string hideCursor = "\x1b[?25l";
const std::string showCursor = "\x1b[?25h";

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

    // Plays `argv` in the terminal to its end, which must come with status 0: what the terminal was
    // shown, up to the cursor shown again at the end.
    std::string playToEnd(const std::vector<std::string>& argv)
    {
        const pid_t player = spawnInSession(pty, argv, playerEnv());
        EXPECT_GT(player, 0);
        if (player <= 0)
            return {};
        const std::string shown = pty.readOutputUntil(showCursor, patience);
        const int status = waitFor(player, patience);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
        return shown;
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

    // Starts the player as a job of a job-control shell (see startAsJob).
    pid_t startPlayerAsJob(const std::string& melody, Pipe& toTest, Pipe& toShell, const termios* prompt = nullptr)
    {
        return startAsJob(pty, {playerPath, melody}, playerEnv(), toTest, toShell, patience, prompt);
    }

    bool terminalIsRaw() const { return (pty.settings().c_lflag & ICANON) == 0; }

    // What a shell's line editor sets while it reads a command: canonical mode and echo off too, but
    // reads that wait for a byte, and CR not turned into NL.
    termios promptSettings() const
    {
        termios prompt = before;
        prompt.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        prompt.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        prompt.c_cc[VMIN] = 1;
        prompt.c_cc[VTIME] = 0;
        return prompt;
    }

    // Waits until the terminal is in the player's mode, which the prompt's settings are not.
    bool waitForPlayerMode(milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const termios now = pty.settings();
            if ((now.c_lflag & (ICANON | ECHO)) == 0 && now.c_cc[VMIN] == 0 && (now.c_iflag & ICRNL) == (before.c_iflag & ICRNL))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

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

// The first key check takes it, before anything sounds: the player ends well before the 0.85 s of
// the first tone.
TEST_F(PlayerInTerminal, EscTypedBeforeTheStartPlaysNothing)
{
    pty.type("\x1b");
    ASSERT_NE(pty.readOutputUntil("^[", patience).find("^["), std::string::npos);  // it is queued
    const auto started = std::chrono::steady_clock::now();
    const pid_t player = startPlayer(longMelody);
    ASSERT_GT(player, 0);
    const int status = waitFor(player, milliseconds(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(600));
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

TEST_F(PlayerInTerminal, EveryStopSignalGivesTheSettingsBack)
{
    // Ctrl-C and Ctrl-\ come from the terminal, the others from kill().
    struct Way {
        int signo;
        const char* typed;
    };
    for (const Way& way : {Way{SIGTERM, nullptr}, Way{SIGINT, "\x03"}, Way{SIGHUP, nullptr}, Way{SIGQUIT, "\x1c"},
                           Way{SIGQUIT, nullptr}, Way{SIGALRM, nullptr}, Way{SIGUSR1, nullptr}, Way{SIGXCPU, nullptr}}) {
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
    ASSERT_EQ(toTest.receive(patience), "stopped by TSTP") << "Ctrl-Z did not stop the player";
    EXPECT_EQ(settingsDifference(pty.settings(), before), "") << "while stopped";
    toShell.send("fg");
    EXPECT_TRUE(waitForRaw(patience)) << "the player did not take the terminal again";
    pty.type("\x1b");
    const int status = waitFor(shell, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
}

// `notica --mml -` reading its text as it is typed: Ctrl-Z stops it at once, as it stops `cat`, and
// after `fg` it goes on reading the same text.
TEST_F(PlayerInTerminal, CtrlZWhileTheTextIsTypedStopsThePlayerAndFgReadsOn)
{
    Pipe toTest, toShell;
    const pid_t shell = startAsJob(pty, {playerPath, "--mml", "-"}, playerEnv(), toTest, toShell, patience);
    ASSERT_GT(shell, 0);
    pty.type("L8 CDE\n");
    std::this_thread::sleep_for(milliseconds(200));
    pty.type("\x1a");
    ASSERT_EQ(toTest.receive(patience), "stopped by TSTP") << "Ctrl-Z did not stop the reading player";
    toShell.send("fg");
    std::this_thread::sleep_for(milliseconds(200));
    pty.type("FG\n\x04");  // the rest of the text, then the end of the input
    const std::string shown = pty.readOutputUntil(showCursor, patience);
    const int status = waitFor(shell, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_NE(shown.find("C D E F G  ["), std::string::npos) << "the notes typed on both sides of the stop: " << shown;
}

TEST_F(PlayerInTerminal, StoppedFromOutsideAndContinuedInTheBackgroundItLeavesTheShellAlone)
{
    // kill -STOP, then `bg` (or kill -CONT): the shell has the terminal, with its line editor's settings.
    const termios prompt = promptSettings();
    Pipe toTest, toShell;
    const pid_t shell = startPlayerAsJob("314151314151", toTest, toShell, &prompt);  // 1.7 s
    ASSERT_GT(shell, 0);
    ASSERT_NE(pty.readOutputUntil("Esc: stop", patience).find("Esc: stop"), std::string::npos);
    const pid_t job = tcgetpgrp(pty.master());
    ASSERT_GT(job, 0);
    kill(job, SIGSTOP);
    ASSERT_EQ(toTest.receive(patience), "stopped by STOP");
    pty.readOutputUntil("\x01 never", milliseconds(100));
    toShell.send("bg");
    const int status = waitFor(shell, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::string shown = pty.readOutputUntil("\x01 never", milliseconds(300));
    EXPECT_NE(shown.find(showCursor), std::string::npos) << "the cursor stays hidden: " << shown;
    EXPECT_EQ(shown.find("0:0"), std::string::npos) << "drawn over the shell's line: " << shown;
    EXPECT_EQ(settingsDifference(pty.settings(), prompt), "") << "the shell's settings were overwritten";
}

TEST_F(PlayerInTerminal, StoppedFromOutsideItTakesTheKeysAgainInTheForeground)
{
    const termios prompt = promptSettings();
    for (const bool backgroundFirst : {false, true}) {
        SCOPED_TRACE(backgroundFirst ? "bg, then fg" : "fg");
        pty.setSettings(before);
        Pipe toTest, toShell;
        const pid_t shell = startPlayerAsJob(longMelody, toTest, toShell, &prompt);
        ASSERT_GT(shell, 0);
        ASSERT_NE(pty.readOutputUntil("Esc: stop", patience).find("Esc: stop"), std::string::npos);
        kill(tcgetpgrp(pty.master()), SIGSTOP);
        ASSERT_EQ(toTest.receive(patience), "stopped by STOP");
        if (backgroundFirst) {
            toShell.send("bg");
            std::this_thread::sleep_for(milliseconds(300));
        }
        pty.readOutputUntil("\x01 never", milliseconds(100));
        // The shell's settings back, as its line editor leaves them once it has read `fg`.
        toShell.send("fg");
        EXPECT_TRUE(waitForPlayerMode(patience)) << "the keys were not taken again: "
                                                 << settingsDifference(pty.settings(), before);
        // Drawn again with the cursor hidden: hidden anew once the background showed it.
        const std::string redrawn = pty.readOutputUntil("Esc: stop", patience);
        if (backgroundFirst) {
            EXPECT_EQ(redrawn.find(hideCursor), 0u) << "drawn again: " << redrawn;
        }
        EXPECT_EQ(redrawn.find(showCursor), std::string::npos) << "drawn again: " << redrawn;
        pty.type("\x1b");
        const int status = waitFor(shell, patience);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
        EXPECT_EQ(settingsDifference(pty.settings(), before), "");
        const std::string last = pty.readOutputUntil(showCursor, milliseconds(2000));
        EXPECT_NE(last.find("\n" + showCursor), std::string::npos) << last;
    }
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


// The last status line drawn before the line end that precedes the cursor shown again at `shown`.
std::string lastLineBefore(const std::string& output, std::size_t shown)
{
    const std::size_t lineEnd = output.rfind('\n', shown);
    if (lineEnd == std::string::npos)
        return "<no line end>";
    std::size_t end = lineEnd;
    while (end > 0 && output[end - 1] == '\r')
        --end;
    const std::size_t start = output.rfind('\r', end - 1);
    return start == std::string::npos ? "<no line>" : output.substr(start + 1, end - start - 1);
}

TEST_F(PlayerInTerminal, TheStatusLineFollowsTheMelodyAndStaysCompleteAtTheEnd)
{
    const pid_t player = startPlayer("3141513280");
    ASSERT_GT(player, 0);
    const std::string shown = pty.readOutputUntil(showCursor, patience);
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::size_t hidden = shown.find(hideCursor);
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(hidden, std::string::npos) << shown;
    ASSERT_NE(back, std::string::npos) << shown;
    EXPECT_LT(hidden, shown.find("Esc: stop")) << "drawn before the cursor was hidden";
    EXPECT_EQ(back + showCursor.size(), shown.size()) << "drawn after the cursor came back";
    EXPECT_NE(shown.find("c d \x1b[7me\x1b[27m +c p  ["), std::string::npos) << "the sounding note";
    EXPECT_EQ(lastLineBefore(shown, back), "c d e +c p  [####################]  0:01.6 / 0:01.6\x1b[K");
}

// A PLAY string's status line: its notes as the string writes them (the length digits left out), each
// shown sounding while its own tones are heard, the silence that ends the staccato C included: every
// redraw that shows a note sounding shows a time within that note. At the end the whole time.
TEST_F(PlayerInTerminal, TheStatusLineOfAPlayStringShowsItsNotesAsWritten)
{
    const std::string text = "T120 O3 MS C4 ML D#16. E-8 P8 L8 N37 A";
    const std::vector<std::string> names = {"C", "D#", "E-", "P8", "N37", "A"};
    notica::Melody melody;
    std::string error;
    ASSERT_TRUE(notica::parseMml(text, melody, error)) << error;
    const std::vector<notica::test::PlacedNote> notes = notica::test::placedNotes(melody);
    ASSERT_EQ(notes.size(), names.size());
    const std::string shown = playToEnd({playerPath, "--mml", text});
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(back, std::string::npos) << shown;
    // 0.5 + 0.1875 + 0.25 + 0.25 + 0.25 + 0.25 s
    EXPECT_EQ(lastLineBefore(shown, back), "C D# E- P8 N37 A  [####################]  0:01.7 / 0:01.7\x1b[K");

    std::vector<std::string> soundingInTurn;
    for (std::size_t at = shown.find("\x1b[7m"); at != std::string::npos; at = shown.find("\x1b[7m", at + 1)) {
        const std::size_t nameEnd = shown.find("\x1b[27m", at);
        ASSERT_NE(nameEnd, std::string::npos) << shown;
        const std::string name = shown.substr(at + 4, nameEnd - at - 4);
        const auto note = std::find(names.begin(), names.end(), name);
        ASSERT_NE(note, names.end()) << "shown sounding: " << name;
        if (soundingInTurn.empty() || soundingInTurn.back() != name)
            soundingInTurn.push_back(name);
        // The time heard in the same drawing, m:ss.s rounded to tenths.
        const std::size_t time = shown.find("  0:", nameEnd);
        ASSERT_NE(time, std::string::npos) << shown;
        const double seconds = std::stod(shown.substr(time + 4, 4));
        const notica::test::PlacedNote& n = notes[static_cast<std::size_t>(note - names.begin())];
        const double from = static_cast<double>(notica::timer::positionAfter(n.startPeriods, 1'000'000'000)) / 1e9;
        const double to = static_cast<double>(notica::timer::positionAfter(n.startPeriods + n.lengthPeriods, 1'000'000'000)) / 1e9;
        EXPECT_GE(seconds, from - 0.051) << name << " shown sounding at " << seconds << " s";
        EXPECT_LE(seconds, to + 0.051) << name << " shown sounding at " << seconds << " s";
    }
    EXPECT_EQ(soundingInTurn, names);
}

TEST_F(PlayerInTerminal, TheStatusLineNamesTheRingtoneThatSounds)
{
    const std::string text = "First:d=16,b=200:c,d\n\nCaf\xC3\xA9 \x1b[2J:d=16,b=200:e";
    const std::string shown = playToEnd({playerPath, "--rtttl", text});
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(back, std::string::npos) << shown;
    // The first ringtone's name while it sounds, then the second's, its escape sequence made harmless.
    const std::size_t first = shown.find("1/2 First  ");
    const std::size_t second = shown.find("2/2 Caf? ?[2J  ");
    ASSERT_NE(first, std::string::npos) << shown;
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_LT(first, second);
    EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(lastLineBefore(shown, back).rfind("2/2 Caf? ?[2J  ", 0), 0u) << lastLineBefore(shown, back);
}

// A MIDI file's status line names the notes of its one voice as keys with their octaves, middle C
// as C4: chords.mid (python3-midiutil) sounds G4, A4, F4 and D4 in turn, 2 s in all.
TEST_F(PlayerInTerminal, TheStatusLineOfAMidiFileNamesTheNotesOfItsVoice)
{
    const std::string shown = playToEnd({playerPath, NOTICA_MIDI_TEST_FILES "/chords.mid"});
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(back, std::string::npos) << shown;
    EXPECT_TRUE(lastLineBefore(shown, back).ends_with("G4 A4 F4 D4  [####################]  0:02.0 / 0:02.0\x1b[K"))
        << lastLineBefore(shown, back);
}

// The PLAY string on standard input, from a pipe: the keys come from the controlling terminal,
// where Esc stops the melody, and the terminal gets its settings back.
TEST_F(PlayerInTerminal, APlayStringFromStandardInputTakesEscFromTheTerminal)
{
    const std::string text = "T120 L4 O3 " + repeat("C D E F ", 10);  // 40 notes, 20 s
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    const std::vector<std::string> argv = {playerPath, "--mml", "-"};
    const std::vector<std::string> env = playerEnv();
    const std::vector<char*> args = execVector(argv);
    const std::vector<char*> envp = execVector(env);
    const pid_t player = startInSession(pty, [&] {
        if (dup2(fds[0], 0) != 0)
            return 125;
        execve(args[0], args.data(), envp.data());
        return 127;
    }, true);
    close(fds[0]);
    ASSERT_GT(player, 0);
    ASSERT_NE(pty.readOutputUntil("0:00.6", patience).find("0:00.6"), std::string::npos) << "no status line";
    EXPECT_TRUE(terminalIsRaw()) << "the player did not take the terminal";
    pty.type("\x1b");
    const std::string shown = pty.readOutputUntil(showCursor, patience);
    const int status = waitFor(player, milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(back, std::string::npos) << shown;
    // Stopped as the sound of note 2 or 3 ends (tone 3 or 5: each quarter note sounds 7/8 of its
    // half second, then a silence).
    notica::Melody melody;
    std::string error;
    ASSERT_TRUE(notica::parseMml(text, melody, error)) << error;
    const notica::Timeline timeline(melody);
    std::vector<std::string> atSoundEnds;
    for (int tone : {3, 5}) {
        const std::int64_t tenths = (timeline.end(tone, 1'000'000'000) + 50'000'000) / 100'000'000;
        atSoundEnds.push_back("0:0" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " / 0:20.0");
    }
    const std::string last = lastLineBefore(shown, back);
    EXPECT_TRUE(last.find(atSoundEnds[0]) != std::string::npos || last.find(atSoundEnds[1]) != std::string::npos)
        << last;
}

TEST_F(PlayerInTerminal, AfterEscTheLineShowsWhereTheMelodyStopped)
{
    const pid_t player = startPlayer(longMelody);
    ASSERT_GT(player, 0);
    ASSERT_NE(pty.readOutputUntil("0:01.0", patience).find("0:01.0"), std::string::npos);
    pty.type("\x1b");
    const std::string shown = pty.readOutputUntil(showCursor, patience);
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::size_t back = shown.rfind(showCursor);
    ASSERT_NE(back, std::string::npos) << shown;
    const std::string last = lastLineBefore(shown, back);
    // Stopped at the end of tone 2 or 3 (0.85 s each), the time rounded to tenths.
    std::vector<std::string> atToneEnds;
    for (int tone : {2, 3}) {
        const std::int64_t tenths = (notica::timer::positionAfter(495 * tone, 1'000'000'000) + 50'000'000) / 100'000'000;
        atToneEnds.push_back("0:0" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " / 1:25.0");
    }
    EXPECT_TRUE(last.find(atToneEnds[0]) != std::string::npos || last.find(atToneEnds[1]) != std::string::npos) << last;
    EXPECT_EQ(last.find("\x1b[7m"), std::string::npos) << "a note still shown sounding: " << last;
    EXPECT_EQ(last.find("Esc: stop"), std::string::npos) << last;
}

TEST_F(PlayerInTerminal, ASignalOrCtrlZGivesTheCursorBack)
{
    Pipe toTest, toShell;
    const pid_t shell = startPlayerAsJob(longMelody, toTest, toShell);
    ASSERT_GT(shell, 0);
    ASSERT_NE(pty.readOutputUntil("Esc: stop", patience).find("Esc: stop"), std::string::npos);
    pty.type("\x1a");
    ASSERT_EQ(toTest.receive(patience), "stopped by TSTP") << "Ctrl-Z did not stop the player";
    std::string shown = pty.readOutputUntil(showCursor, patience);
    EXPECT_NE(shown.find("\n" + showCursor), std::string::npos) << "while stopped: " << shown;
    toShell.send("fg");
    shown = pty.readOutputUntil("Esc: stop", patience);
    EXPECT_EQ(shown.find(hideCursor), 0u) << "after fg: " << shown;
    pty.type("\x03");  // Ctrl-C: SIGINT to the foreground job
    const int shellStatus = waitFor(shell, patience);
    EXPECT_TRUE(WIFEXITED(shellStatus) && WEXITSTATUS(shellStatus) == 128 + SIGINT) << describeStatus(shellStatus);
    shown = pty.readOutputUntil(showCursor, milliseconds(2000));
    EXPECT_NE(shown.find("\n" + showCursor), std::string::npos) << "after Ctrl-C: " << shown;
}

// A device that stalls ends the player with its line, and the terminal still gets everything back:
// SDL's disk driver writing into a pipe that nobody reads.
TEST_F(PlayerInTerminal, AStalledDeviceStillGivesTheSettingsAndTheCursorBack)
{
    const std::string pipePath = makeScratch() + "/device.pipe";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const int reader = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> env = playerEnv({"SDL_DISKAUDIOFILE=" + pipePath});
    env.front() = "SDL_AUDIODRIVER=disk";
    const pid_t player = spawnInSession(pty, {playerPath, longMelody}, env);
    ASSERT_GT(player, 0);
    const std::string shown = pty.readOutputUntil("stopped playing", patience);
    const int status = waitFor(player, patience);
    close(reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    EXPECT_NE(shown.find(showCursor), std::string::npos) << shown;
}

TEST_F(PlayerInTerminal, ACrashStillGivesTheSettingsAndTheCursorBack)
{
    std::vector<std::string> argv = {playerPath, longMelody};
    const std::vector<std::string> env = playerEnv();
    const std::vector<char*> args = execVector(argv);
    const std::vector<char*> envp = execVector(env);
    const pid_t player = startInSession(pty, [&] {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // the crash leaves no core file behind
        execve(args[0], args.data(), envp.data());
        return 127;
    }, true);
    ASSERT_GT(player, 0);
    ASSERT_NE(pty.readOutputUntil("Esc: stop", patience).find("Esc: stop"), std::string::npos);
    ASSERT_TRUE(terminalIsRaw());
    kill(player, SIGSEGV);
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << describeStatus(status);
    EXPECT_EQ(settingsDifference(pty.settings(), before), "");
    const std::string shown = pty.readOutputUntil(showCursor, milliseconds(2000));
    EXPECT_NE(shown.find("\n" + showCursor), std::string::npos) << shown;
}

TEST_F(PlayerInTerminal, NothingIsShownWhenStandardOutputIsAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> argv = {playerPath, "314151"};
    std::vector<char*> args = {argv[0].data(), argv[1].data(), nullptr};
    std::string driver = "SDL_AUDIODRIVER=dummy";
    std::vector<char*> env = {driver.data(), nullptr};
    const pid_t player = startInSession(pty, [&] {
        if (dup2(fds[1], 1) < 0)
            return 125;
        execve(args[0], args.data(), env.data());
        return 127;
    });
    ASSERT_GT(player, 0);
    close(fds[1]);
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    std::string piped;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    EXPECT_EQ(piped, "");
    EXPECT_EQ(pty.readOutputUntil("\x01 never", milliseconds(200)), "");
}

// Output held past the end (Ctrl-S): the player still ends, and nothing of it stays behind to write
// later: once it has ended, no process but the test holds the terminal open.
TEST_F(PlayerInTerminal, OutputHeldPastTheEndLeavesNoProcessBehind)
{
    const pid_t player = startPlayer("31415131");  // 4 tones, 1.13 s
    ASSERT_GT(player, 0);
    ASSERT_NE(pty.readOutputUntil("Esc: stop", patience).find("Esc: stop"), std::string::npos);
    pty.type("\x13");  // Ctrl-S, held well past the end
    const int status = waitFor(player, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const std::string terminal = ttyname(pty.slave());
    std::vector<std::string> holders;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
            continue;
        std::error_code ignored;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
            if (std::filesystem::read_symlink(fd.path(), ignored) == terminal)
                holders.push_back(pid);
        }
    }
    EXPECT_EQ(holders, std::vector<std::string>()) << "processes holding " << terminal;
    pty.type("\x11");  // Ctrl-Q
    // The shell's prompt goes out at once.
    const std::string prompt = "$ ";
    ASSERT_EQ(write(pty.slave(), prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
    EXPECT_NE(pty.readOutputUntil("$ ", patience).find("$ "), std::string::npos);
}

TEST_F(PlayerInTerminal, ATerminalThatIsNotReadDelaysNeitherTonesNorEsc)
{
    pty.type("\x13");  // Ctrl-S before the start: nothing the player writes goes out
    const auto started = std::chrono::steady_clock::now();
    const pid_t player = startPlayer("31415131415131");  // 7 tones, 1.98 s
    ASSERT_GT(player, 0);
    int status = waitFor(player, patience);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    // The melody, the drain of the device, and at most a second for the last line.
    EXPECT_LT(took, milliseconds(1980 + 3500));

    const pid_t longer = startPlayer(longMelody);
    ASSERT_GT(longer, 0);
    ASSERT_TRUE(waitForRaw(patience)) << "the player never took the terminal";
    std::this_thread::sleep_for(milliseconds(1000));
    const auto escaped = std::chrono::steady_clock::now();
    pty.type("\x1b");
    status = waitFor(longer, patience);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    // The sounding tone (0.85 s) to its end, the drain, the wait for the last line.
    EXPECT_LT(std::chrono::steady_clock::now() - escaped, milliseconds(850 + 3500));
    pty.type("\x11");
}

}  // namespace
