// The window on a real X server: what the title bar receives for an empty, a huge and an odd title.

#include "window_fixture.h"
#include "x11_server.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

    // The window's _NET_WM_NAME as the X server holds it, read whole (xprop shows at most 500 000
    // characters), once it reads expected (or after 5 s).
    QByteArray netWmName(const QByteArray& expected)
    {
        xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const auto atom = [&](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return found;
        };
        const xcb_atom_t name = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        QByteArray shown;
        QElapsedTimer clock;
        clock.start();
        do {
            QTest::qWait(20);
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, xcb_window_t(window->winId()), name, utf8, 0, 1 << 24), nullptr);
            shown = reply ? QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                       xcb_get_property_value_length(reply))
                          : QByteArray();
            std::free(reply);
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

// The longest title a song book can hold reaches the title bar whole, far below the size of a
// property at which X11 would close the connection.
TEST_F(X11WindowTest, TheLongestTitleReachesTheTitleBarWhole)
{
    const std::string title((1 << 20) - 20, 'T');
    writeFile(folder.filePath("notica.txt"), QByteArray::fromStdString("-" + title + "\r\ncde\r\n-Next\r\nd\r\n"));
    testing::internal::CaptureStderr();
    open(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    controls->sarkilar->setCurrentIndex(0);
    const QByteArray shown = netWmName(QByteArray::fromStdString(title));
    EXPECT_TRUE(shown == QByteArray::fromStdString(title)) << shown.size() << " bytes: " << shown.left(60).toStdString();
    controls->sarkilar->setCurrentIndex(1);
    const QString next = "_NET_WM_NAME(UTF8_STRING) = \"Next\"\nWM_NAME(STRING) = \"Next\"\n";
    EXPECT_EQ(titleProperties(next), next);
}

// The title bar shows what the list shows: a NUL of the title as U+FFFD, not the title cut at it.
TEST_F(X11WindowTest, ANulInATitleShowsInTheTitleBarAsInTheList)
{
    writeFile(folder.filePath("notica.txt"), QByteArray("-Ab\0cd\r\ncde\r\n", 12));
    open(nullptr);
    controls->sarkilar->setCurrentIndex(0);
    const QString shown = "_NET_WM_NAME(UTF8_STRING) = \"" + controls->sarkilar->currentText() + "\"\n";
    EXPECT_EQ(titleProperties(shown, {"_NET_WM_NAME"}), shown);
}

}  // namespace
