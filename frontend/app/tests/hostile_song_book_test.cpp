// Song books that would hang the window, exhaust its memory or break its X11 connection: the
// window opens at once and stays usable.

#include "window_fixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

class HostileSongBookTest : public WindowTest {
protected:
    // Opens the window on the book already made in folder; returns the seconds it took, and the lines
    // it wrote on stderr in errors.
    double openTimed()
    {
        QElapsedTimer clock;
        clock.start();
        testing::internal::CaptureStderr();
        open(nullptr);
        errors = testing::internal::GetCapturedStderr();
        return double(clock.elapsed()) / 1000;
    }
    std::string bookPath() const { return QFile::encodeName(folder.filePath("notica.txt")).toStdString(); }

    std::string errors;
};

// Resident memory of this process in bytes.
long long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

TEST_F(HostileSongBookTest, AFifoOrADeviceOpensAtOnceAndSaysTheBookCannotBeRead)
{
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO without a writer" : "link to /dev/zero");
        QFile::remove(folder.filePath("notica.txt"));
        if (fifo)
            ASSERT_EQ(::mkfifo(bookPath().c_str(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link("/dev/zero", folder.filePath("notica.txt")));
        EXPECT_LT(openTimed(), 10.0);
        EXPECT_EQ(errors, "zenvar_notica: cannot read the song book notica.txt: not a regular file\n");
        EXPECT_EQ(controls->sarkilar->count(), 0);
        EXPECT_EQ(controls->sarkilar->placeholderText(), QString::fromUtf8("notica.txt okunamadı"));
    }
}

TEST_F(HostileSongBookTest, ABookLargerThan64MiBGivesTheSongsOfItsFirst64MiB)
{
    // 26 bytes a song: 2 581 110 whole songs fill 67 108 860 bytes, and the next title is cut.
    constexpr int wholeSongs = 2581110;
    {
        std::ofstream out(bookPath(), std::ios::binary);
        char song[32];
        for (int k = 0; k < wholeSongs + 10; ++k) {
            std::snprintf(song, sizeof song, "-Song %07d\r\ncdefgab+c\r\n", k);
            out << song;
        }
    }
    const long long before = residentBytes();
    EXPECT_LT(openTimed(), 20.0);
    const long long grown = residentBytes() - before;
    EXPECT_EQ(errors, "zenvar_notica: the song book notica.txt is larger than 67108864 bytes: only the songs of its "
                      "first 67108864 bytes are read\n");
    ASSERT_EQ(controls->sarkilar->count(), wholeSongs);
    EXPECT_EQ(controls->sarkilar->placeholderText(), QString::fromUtf8("Şarkı seçin"));
    controls->sarkilar->setCurrentIndex(wholeSongs - 1);
    EXPECT_EQ(shownCaption(), "Song 2581109");
    EXPECT_EQ(controls->txt->text(), "cdefgab+c");
#ifndef NOTICA_SANITIZED
    // The book once took 33 times its size; now its bytes and a little more.
    EXPECT_LT(grown, 2 * (64 << 20) + (64 << 20)) << grown;
#else
    (void)grown;
#endif
}

TEST_F(HostileSongBookTest, AHugeTitleIsElidedInTheListAndTheCaption)
{
    const std::string title(20 << 20, 'T');
    {
        std::ofstream out(bookPath(), std::ios::binary);
        out << "-" << title << "\r\n" << std::string(30 << 20, 'c') << "\r\n-Next\r\nde\r\n";
    }
    EXPECT_LT(openTimed(), 10.0);
    QElapsedTimer clock;
    clock.start();
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_LT(clock.elapsed(), 5000);
    const QString caption = shownCaption();
    EXPECT_EQ(caption.size(), 4000);
    EXPECT_EQ(caption, QString(3999, 'T') + QChar(0x2026));
    EXPECT_EQ(controls->sarkilar->currentText(), caption);
    EXPECT_EQ(controls->txt->text(), QString(100, 'c'));
    controls->sarkilar->setCurrentIndex(1);
    EXPECT_EQ(shownCaption(), "Next");
    EXPECT_EQ(controls->txt->text(), "de");
}

}  // namespace
