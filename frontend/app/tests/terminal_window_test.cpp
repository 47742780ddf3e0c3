// The player's terminal: xterm opens 64x3, black, just below the window (or above it near the
// screen's bottom) on a real X server; any other terminal emulator gets only the title.

#include "window_fixture.h"
#include "x11_server.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// Writes the file first and sets its mode after, since a file made by QFile is not executable. It
// returns void because ASSERT_EQ leaves the function with a plain return. A failure here marks the
// test as failed but does not stop the caller.
void writeExecutable(const QString& path, const QByteArray& body)
{
    writeFile(path, body);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

// Compares the argument list that terminalCommand() builds, without starting a terminal, so it
// needs no X server.
TEST(TerminalCommand, XtermGetsSizeColoursAndPlaceOthersOnlyTheTitle)
{
    QTemporaryDir folder;
    const QString xterm = QStandardPaths::findExecutable("xterm");
    const QString standIn = folder.filePath("x-terminal-emulator");
    writeExecutable(standIn, "#!/bin/sh\n");
    // The link's own name says nothing of xterm, so its cases pass just when the command is chosen
    // by what the link leads to.
    const QString linked = folder.filePath("linked");
    if (!xterm.isEmpty()) {
        ASSERT_TRUE(QFile::link(xterm, linked));
    }
    struct Case {
        const char* name;
        QString terminal;
        std::optional<TerminalPlace> place;
        std::vector<std::string> between;  // the arguments between the title and -e
    };
    // A place of 10, 20 becomes "+10+20". With the last member true the second number counts from
    // the screen's bottom, as X geometry does with a minus: 0, 300 becomes "+0-300". Without a
    // place the size stands alone as "64x3".
    const std::vector<Case> cases = {
        {"another emulator", standIn, TerminalPlace{10, 20, false}, {}},
        {"xterm below the window", linked, TerminalPlace{10, 20, false},
         {"-geometry", "64x3+10+20", "-bg", "black", "-fg", "white"}},
        {"xterm above the window", linked, TerminalPlace{0, 300, true},
         {"-geometry", "64x3+0-300", "-bg", "black", "-fg", "white"}},
        {"xterm where the platform places windows", linked, std::nullopt,
         {"-geometry", "64x3", "-bg", "black", "-fg", "white"}},
    };
    for (const Case& c : cases) {
        // Without xterm the link was not made, so just the case of the other emulator runs.
        if (c.terminal == linked && xterm.isEmpty())
            continue;
        SCOPED_TRACE(c.name);
        const std::string terminal = QFile::encodeName(c.terminal).toStdString();
        std::vector<std::string> expected{terminal, "-T", "Short tune"};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        // -e and the player come last, because xterm takes everything after -e as the command to
        // run.
        expected.insert(expected.end(), {"-e", "/opt/notica/notica", "314151"});
        EXPECT_EQ(terminalCommand(terminal, "/opt/notica/notica", {"314151"}, {"Short tune", c.place}), expected);
    }
}

// Runs against a real xterm on the X server of these tests and finds its windows through xwininfo.
class XtermTest : public WindowTest {
protected:
    // A skip in SetUp() also keeps the test's body from running, so the body can rely on the
    // server, on both programs and on xterm being set.
    void SetUp() override
    {
        if (!xServerProblem().empty())
            GTEST_SKIP() << xServerProblem();
        xterm = QStandardPaths::findExecutable("xterm");
        if (xterm.isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty())
            GTEST_SKIP() << "xterm or xwininfo is not installed (Debian: xterm, x11-utils)";
    }

    // The absolute place and size of the xterm window named title (our own window has that caption
    // too), as xwininfo reads the tree of windows; empty before it maps.
    QRect xtermPlace(const QString& title)
    {
        QProcess xwininfo;
        xwininfo.start("xwininfo", {"-display", QString::fromStdString(xServerDisplay()), "-root", "-tree"});
        xwininfo.waitForFinished(5000);
        for (const QString& line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split('\n')) {
            // The quotes around the title make it match whole, not as part of a longer one.
            // "XTerm" is the window class, which our own window lacks.
            if (!line.contains("\"" + title + "\"") || !line.contains("\"XTerm\""))
                continue;
            // Such a line ends in size, place within the parent and absolute place. From
            // "388x43+0+0  +200+420" the groups are 388, 43, 200 and 420, giving a QRect at 200,
            // 420 of 388 by 43. The place within the parent is matched but not captured.
            const QRegularExpressionMatch match =
                QRegularExpression("(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)").match(line);
            if (match.hasMatch())
                return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                             match.captured(2).toInt());
        }
        // An empty rectangle tells the caller's loop to ask again.
        return {};
    }

    // True while an xterm window is open.
    bool anyXterm()
    {
        QProcess xwininfo;
        xwininfo.start("xwininfo", {"-display", QString::fromStdString(xServerDisplay()), "-root", "-tree"});
        xwininfo.waitForFinished(5000);
        return xwininfo.readAllStandardOutput().contains("\"XTerm\"");
    }

    // The path of the real xterm, found by SetUp(); the test links to it.
    QString xterm;
};

TEST_F(XtermTest, OpensItsSizeJustBelowTheWindowOrAboveItNearTheScreensBottom)
{
    const QString programs = folder.filePath("programs");
    const QString terminals = folder.filePath("terminals");
    ASSERT_TRUE(QDir().mkpath(programs));
    ASSERT_TRUE(QDir().mkpath(terminals));
    // The launcher is given this folder, so the terminal it starts is xterm under the name
    // x-terminal-emulator.
    ASSERT_TRUE(QFile::link(xterm, terminals + "/x-terminal-emulator"));
    // The stand-in player notes the terminal's rows and columns, then stays a while to be seen.
    writeExecutable(programs + "/notica",
                    "#!/bin/sh\nstty size > \"${0%/*}/size.part\"\nmv \"${0%/*}/size.part\" \"${0%/*}/size\"\nsleep 1\n");
    const std::string programsBytes = QFile::encodeName(programs).toStdString();
    // The two titles differ, so xtermPlace() cannot take one case's terminal for the other's.
    open("-Below the window\ncde\n-Above the window\ncde\n",
         std::make_unique<TerminalPlayerLauncher>(QFile::encodeName(terminals).toStdString()), programsBytes);
    const QRect screen = window->screen()->geometry();
    struct Case {
        int song;
        int windowTop;
        bool below;
    };
    // At top 100 there is room below. The second top leaves about 20 pixels under the window, too
    // few for three rows: on a screen 768 high, a window of 300 starts at 448 and ends near 748.
    const Case cases[] = {{0, 100, true}, {1, screen.height() - window->height() - 20, false}};
    for (const Case& c : cases) {
        const QString title = controls->sarkilar->itemText(c.song);
        SCOPED_TRACE(title.toStdString());
        // A size file left by the case before would end the wait further down at once.
        QFile::remove(programs + "/size");
        window->move(200, c.windowTop);
        QElapsedTimer clock;
        clock.start();
        // An X server moves a window some time after move() returns. The click must wait for it,
        // because the terminal's place follows from where the window is.
        while (window->frameGeometry().top() != c.windowTop && clock.elapsed() < 5000)
            QTest::qWait(20);
        controls->sarkilar->setCurrentIndex(c.song);
        QTest::mouseClick(controls->Command1, Qt::LeftButton);
        // A message here means that the launch failed. Its text is read just when the check fails,
        // so messages[0] exists then.
        ASSERT_TRUE(record->messages.empty()) << record->messages[0].second.toStdString();
        QRect terminal;
        clock.restart();
        // xterm takes a while to map its window, so the tree is read again every 50 ms for up to
        // 10 s.
        while ((terminal = xtermPlace(title)).isEmpty() && clock.elapsed() < 10000)
            QTest::qWait(50);
        ASSERT_FALSE(terminal.isEmpty()) << "no terminal window named " << title.toStdString();
        const QRect frame = window->frameGeometry();
        EXPECT_NEAR(terminal.left(), frame.left(), 2);
        // The window's black: nearly every pixel of the terminal (all but its few letters).
        QTest::qWait(200);
        // Window 0 is the whole screen, so the picture shows what is really visible at the
        // terminal's place, in screen coordinates.
        const QImage shot = window->screen()->grabWindow(0, terminal.x(), terminal.y(), terminal.width(),
                                                         terminal.height()).toImage();
        qsizetype black = 0;
        // The mask drops the alpha byte, and each comparison adds 1 for a black pixel. For 388 by
        // 43, more than 15015 of the 16684 must be black.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
        EXPECT_GT(black, qsizetype(shot.width()) * shot.height() * 9 / 10) << "of " << shot.width() << "x" << shot.height();
        // QRect::bottom() is the last row inside the rectangle, so the first free row is one
        // further: top 100 and height 300 give bottom() 399 and a terminal at 400. Two pixels of
        // difference are allowed.
        if (c.below)
            EXPECT_NEAR(terminal.top(), frame.bottom() + 1, 2);
        else
            EXPECT_NEAR(terminal.bottom() + 1, frame.top(), 2);
        clock.restart();
        // The player writes size.part and renames it, so once size exists it is complete.
        while (!QFile::exists(programs + "/size") && clock.elapsed() < 10000)
            QTest::qWait(20);
        QFile size(programs + "/size");
        ASSERT_TRUE(size.open(QIODevice::ReadOnly));
        // stty prints rows before columns, so 64x3 reads "3 64".
        EXPECT_EQ(size.readAll(), "3 64\n") << "rows and columns";
        clock.restart();
        while (anyXterm() && clock.elapsed() < 5000)  // gone with its player, before the server goes
            QTest::qWait(50);
    }
}

}  // namespace
