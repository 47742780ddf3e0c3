// The status line on a pseudo-terminal, driven with made-up heard positions and times: what reaches
// the terminal, how often, and that a terminal which is not read never holds the line up.

#include "status_line.h"

#include "decoder.h"
#include "pty_session.h"
#include "status_text.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace notica;
using namespace notica::test;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds quiet{150};  // long enough for bytes written to reach the master

// The line under test writes to the slave while the test reads the same bytes from the master, so
// the expected strings are exactly what a terminal would receive.
class StatusLineOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        termios t = pty.settings();
        // With output processing on, the terminal would turn the expected "\r\n" into "\r\r\n".
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written
        pty.setSettings(t);
        setColumns(80);
    }

    void setColumns(unsigned short columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ioctl(pty.master(), TIOCSWINSZ, &size);
    }

    // Everything the terminal shows within `quiet`.
    std::string drained() { return pty.readOutputUntil("\x01 never", quiet); }

    static HeardPosition heard(std::uint32_t tone, std::int64_t milliseconds)
    {
        return {tone, milliseconds * 1'000'000};
    }

    Pty pty;
    const std::string melody = "314155";  // c d E: 5, 5 and 12 ticks, 1.246 s
    // Built from melody, which therefore has to be declared before it. The full bar has 20 cells
    // for 1.246 s and rounds down: 0.3 s is 4.8 cells and draws 4.
    const Timeline timeline{melodyOf(decodeNotes(melody).table)};
    const MonotonicClock::time_point t0 = MonotonicClock::now();
};

TEST_F(StatusLineOnPty, RedrawsInPlaceAtMostEveryIntervalThenEndsComplete)
{
    StatusLine line(noteNames(melody), timeline, pty.slave());
    ASSERT_TRUE(line.active());
    line.show(heard(1, 100), t0);
    EXPECT_EQ(drained(), "\x1b[?25l\r\x1b[7m" "c\x1b[27m d E  [#-------------------]  0:00.1 / 0:01.2  Esc: stop\x1b[K");
    EXPECT_EQ(line.nextShow(), t0 + StatusLine::redrawInterval);

    // Refused at 10 ms and drawn at 40 ms: these times need a redrawInterval above 10 ms and of at
    // most 40 ms.
    line.show(heard(2, 300), t0 + milliseconds(10));
    EXPECT_EQ(drained(), "") << "redrawn before the interval";
    line.show(heard(2, 300), t0 + milliseconds(40));
    EXPECT_EQ(drained(), "\rc \x1b[7md\x1b[27m E  [####----------------]  0:00.3 / 0:01.2  Esc: stop\x1b[K");
    // 0.31 s still reads 0:00.3, and its 4.98 cells still draw as 4, so the text is unchanged and
    // nothing is written although a redraw is due.
    line.show(heard(2, 310), t0 + milliseconds(80));
    EXPECT_EQ(drained(), "") << "the same text drawn again";

    // 39 columns may be used. Times and hint take 26, the gap 2 and the brackets 2, which leaves 9
    // cells; 0.7 s fills 5.06 of them.
    setColumns(40);
    line.show(heard(3, 700), t0 + milliseconds(120));
    EXPECT_EQ(drained(), "\r[#####----]  0:00.7 / 0:01.2  Esc: stop\x1b[K");

    setColumns(80);
    line.end(PlaybackEnd::Finished);
    EXPECT_EQ(drained(), "\rc d E  [####################]  0:01.2 / 0:01.2\x1b[K\r\n\x1b[?25h");
    EXPECT_EQ(line.nextShow(), MonotonicClock::time_point::max());
    line.end(PlaybackEnd::Finished);
    line.show(heard(3, 900), t0 + milliseconds(500));
    EXPECT_EQ(drained(), "") << "drawn after the end";
}

TEST_F(StatusLineOnPty, EscEndsAtTheLastToneHeardAndOtherEndsWhereTheLineWas)
{
    struct Way {
        const char* name;
        PlaybackEnd how;
        HeardPosition last;
        const char* shown;
    };
    // 566 ms is where tone 2 ends: 10 of the 22 ticks of 1.246 s. That is 9.09 cells, drawn as 9,
    // and it rounds to 0:00.6.
    const Way ways[] = {
        // After Esc the loop shows the end of the last tone played last.
        {"Esc", PlaybackEnd::Escaped, heard(2, 566), "c d E  [#########-----------]  0:00.6 / 0:01.2"},
        {"Esc first", PlaybackEnd::Escaped, heard(0, 0), "c d E  [--------------------]  0:00.0 / 0:01.2"},
        {"signal", PlaybackEnd::Stopped, heard(3, 700), "c d E  [###########---------]  0:00.7 / 0:01.2"},
        {"error", PlaybackEnd::Failed, heard(1, 100), "c d E  [#-------------------]  0:00.1 / 0:01.2"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        StatusLine line(noteNames(melody), timeline, pty.slave());
        line.show(way.last, t0);
        drained();
        line.end(way.how);
        EXPECT_EQ(drained(), std::string("\r") + way.shown + "\x1b[K\r\n\x1b[?25h");
    }
}

TEST_F(StatusLineOnPty, TheLastLineShowsTheStopTimeItIsGiven)
{
    struct Way {
        const char* name;
        std::int64_t stoppedAt;
        const char* shown;
    };
    // 0.85 s is 13.6 cells, drawn as 13, while the time rounds up to 0:00.9. A stop time past the
    // end is held to the total.
    const Way ways[] = {
        // Heard so far: tone 2 at 0.7 s. The time given wins over what the line worked out.
        {"within tone 3", 850'000'000, "c d E  [#############-------]  0:00.9 / 0:01.2"},
        {"at the start", 0, "c d E  [--------------------]  0:00.0 / 0:01.2"},
        {"past the end", 2'000'000'000, "c d E  [####################]  0:01.2 / 0:01.2"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        StatusLine line(noteNames(melody), timeline, pty.slave());
        line.show(heard(2, 700), t0);
        drained();
        line.endAt(way.stoppedAt);
        EXPECT_EQ(drained(), std::string("\r") + way.shown + "\x1b[K\r\n\x1b[?25h");
    }
}

TEST_F(StatusLineOnPty, TheDestructorEndsTheLineAndShowsTheCursor)
{
    {
        // The inner scope destroys the line without a call to end; the time last shown must stay
        // on the final line.
        StatusLine line(noteNames(melody), timeline, pty.slave());
        line.show(heard(1, 100), t0);
        drained();
    }
    const std::string shown = drained();
    EXPECT_NE(shown.find("0:00.1 / 0:01.2\x1b[K\r\n\x1b[?25h"), std::string::npos) << shown;
}

TEST_F(StatusLineOnPty, SuspendEndsTheLineAndResumingDrawsOnANewOne)
{
    StatusLine line(noteNames(melody), timeline, pty.slave());
    line.show(heard(1, 100), t0);
    drained();
    // Only a line end and the cursor come out; the text already drawn stays as it is.
    line.suspend();
    EXPECT_EQ(drained(), "\r\n\x1b[?25h");
    EXPECT_EQ(line.nextShow(), MonotonicClock::time_point::max());
    line.show(heard(1, 150), t0 + milliseconds(100));
    EXPECT_EQ(drained(), "") << "drawn while stopped";
    line.resumeDrawing();
    // Drawn only 10 ms after the call that was ignored, so that call must not hold this one back.
    // The cursor is hidden again, since suspend had shown it.
    line.show(heard(1, 200), t0 + milliseconds(110));
    EXPECT_EQ(drained(), "\x1b[?25l\r\x1b[7m" "c\x1b[27m d E  [###-----------------]  0:00.2 / 0:01.2  Esc: stop\x1b[K");
}

TEST(StatusLine, IsSilentWhenTheOutputIsNoTerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        const Timeline timeline(melodyOf(decodeNotes("314151").table));
        StatusLine line(noteNames("314151"), timeline, fds[1]);
        EXPECT_FALSE(line.active());
        EXPECT_EQ(line.nextShow(), MonotonicClock::time_point::max());
        line.show({1, 100'000'000}, MonotonicClock::now());
        line.end(PlaybackEnd::Finished);
    }
    // With the last write end closed, read returns 0 for an empty pipe instead of blocking.
    close(fds[1]);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0) << "something was written into the pipe";
    close(fds[0]);
}

TEST_F(StatusLineOnPty, AStoppedTerminalSkipsRedrawsWithoutWaiting)
{
    StatusLine line(noteNames(melody), timeline, pty.slave());
    pty.type("\x13");  // Ctrl-S: the terminal takes no more output
    std::this_thread::sleep_for(milliseconds(100));
    auto now = t0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        // Made-up time moves 40 ms a round, so a redraw is due each time, while the loop itself
        // never sleeps. A wait of only 10 ms per call would already use up the 1000 ms allowed.
        now += milliseconds(40);
        line.show(heard(1, 40 * i), now);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(1000)) << "a redraw waited";

    pty.type("\x11");  // Ctrl-Q
    EXPECT_EQ(drained(), "") << "a skipped redraw was kept";
    line.show(heard(2, 400), now + milliseconds(40));
    EXPECT_EQ(drained(), "\x1b[?25l\rc \x1b[7md\x1b[27m E  [######--------------]  0:00.4 / 0:01.2  Esc: stop\x1b[K")
        << "the first line that went out hides the cursor and is drawn whole";

    pty.type("\x13");
    std::this_thread::sleep_for(milliseconds(100));
    const auto ending = std::chrono::steady_clock::now();
    // The terminal stays stopped, so the last line cannot go out and end has to give up after its
    // wait; the extra second allows for a slow machine.
    line.end(PlaybackEnd::Finished);
    EXPECT_LT(std::chrono::steady_clock::now() - ending, StatusLine::lastLineWait + milliseconds(1000));
    pty.type("\x11");
}

TEST_F(StatusLineOnPty, TheLastLineWaitsForATerminalHeldBrieflyAndGoesOutWhole)
{
    StatusLine line(noteNames(melody), timeline, pty.slave());
    line.show(heard(1, 0), t0);
    drained();
    pty.type("\x13");  // Ctrl-S, released well within the last line's wait
    std::this_thread::sleep_for(milliseconds(100));
    // end blocks this thread, so another one has to press Ctrl-Q.
    std::thread release([this] {
        std::this_thread::sleep_for(milliseconds(300));
        pty.type("\x11");
    });
    const auto ending = std::chrono::steady_clock::now();
    line.end(PlaybackEnd::Finished);
    const auto waited = std::chrono::steady_clock::now() - ending;
    release.join();
    // Below the 300 ms of the release because that thread may start its sleep before the clock is
    // read here.
    EXPECT_GE(waited, milliseconds(250)) << "the line did not wait for the terminal";
    // Staying under the full wait shows that the release let the line out, not the time limit.
    EXPECT_LT(waited, StatusLine::lastLineWait);
    EXPECT_EQ(drained(), "\rc d E  [####################]  0:01.2 / 0:01.2\x1b[K\r\n\x1b[?25h");
}

}  // namespace
