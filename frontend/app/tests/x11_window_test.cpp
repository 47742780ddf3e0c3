// The window on a real X server: what the title bar receives for an empty and for a huge title.

#include "window_fixture.h"
#include "x11_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <string>

namespace {

class X11WindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        if (!xServerProblem().empty())
            GTEST_SKIP() << xServerProblem();
        if (QStandardPaths::findExecutable("xprop").isEmpty())
            GTEST_SKIP() << "xprop is not installed (Debian: x11-utils)";
    }

    // The window's title properties as xprop shows them, once they read expected (or after 5 s).
    QString titleProperties(const QString& expected, const QStringList& names = {"_NET_WM_NAME", "WM_NAME"})
    {
        QString shown;
        QElapsedTimer clock;
        clock.start();
        do {
            QTest::qWait(20);
            QProcess xprop;
            xprop.start("xprop", QStringList{"-display", QString::fromStdString(xServerDisplay()), "-id",
                                             QString::number(window->winId())} + names);
            xprop.waitForFinished(5000);
            shown = QString::fromUtf8(xprop.readAllStandardOutput());
        } while (shown != expected && clock.elapsed() < 5000);
        return shown;
    }
};

TEST_F(X11WindowTest, AnEmptyTitleLeavesTheTitleBarEmpty)
{
    open("-\r\ncde\r\n-Song\r\nd\r\n");
    const QString empty = "_NET_WM_NAME(UTF8_STRING) = \nWM_NAME(STRING) = \n";  // xprop's empty value
    EXPECT_EQ(titleProperties("_NET_WM_NAME(UTF8_STRING) = \"Zenvar_Notica\"\nWM_NAME(STRING) = \"Zenvar_Notica\"\n"),
              "_NET_WM_NAME(UTF8_STRING) = \"Zenvar_Notica\"\nWM_NAME(STRING) = \"Zenvar_Notica\"\n");
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_EQ(titleProperties(empty), empty);
    controls->sarkilar->setCurrentIndex(1);
    const QString song = "_NET_WM_NAME(UTF8_STRING) = \"Song\"\nWM_NAME(STRING) = \"Song\"\n";
    EXPECT_EQ(titleProperties(song), song);
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_EQ(titleProperties(empty), empty);

    // Chosen before the window first shows: its native window starts empty too.
    window.reset();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    window = std::make_unique<fnotica>(std::make_unique<RecordingLauncher>(record),
                                       std::make_unique<RecordingShower>(record), "/opt/notica");
    QDir::setCurrent(previous);
    Controls(*window).sarkilar->setCurrentIndex(0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(titleProperties(empty), empty);
}

// X11 closes the connection of a client that sends a property of more than about 16 MB, and Qt
// then ends the program.
TEST_F(X11WindowTest, AHugeTitleKeepsTheConnection)
{
    {
        std::ofstream out(QFile::encodeName(folder.filePath("notica.txt")).toStdString(), std::ios::binary);
        out << "-" << std::string(20 << 20, 'T') << "\r\ncde\r\n-Next\r\nd\r\n";
    }
    open(nullptr);
    controls->sarkilar->setCurrentIndex(0);
    const QString elided = QString(3999, 'T') + QChar(0x2026);
    const QString huge = "_NET_WM_NAME(UTF8_STRING) = \"" + elided + "\"\n";
    EXPECT_EQ(titleProperties(huge, {"_NET_WM_NAME"}), huge);
    controls->sarkilar->setCurrentIndex(1);
    const QString next = "_NET_WM_NAME(UTF8_STRING) = \"Next\"\nWM_NAME(STRING) = \"Next\"\n";
    EXPECT_EQ(titleProperties(next), next);
}

}  // namespace
