// Song books that would hang the window or exhaust its memory: the window opens at once and stays
// usable.

#include "window_fixture.h"

#include <QElapsedTimer>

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

TEST_F(HostileSongBookTest, ABookLargerThan1MiBGivesTheSongsOfItsFirst1MiB)
{
    // 26 bytes a song: 40 329 whole songs fill 1 048 554 bytes, the next title line ends at 1 048 569
    // and its note line is cut by the limit.
    constexpr int wholeSongs = 40329;
    {
        std::ofstream out(bookPath(), std::ios::binary);
        char song[32];
        for (int k = 0; k < wholeSongs + 10; ++k) {
            std::snprintf(song, sizeof song, "-Song %07d\r\ncdefgab+c\r\n", k);
            out << song;
        }
    }
    EXPECT_LT(openTimed(), 10.0);
    EXPECT_EQ(errors, "zenvar_notica: the song book notica.txt is larger than 1048576 bytes: only the songs of its "
                      "first 1048576 bytes are read\n");
    ASSERT_EQ(controls->sarkilar->count(), wholeSongs + 1);
    EXPECT_EQ(controls->sarkilar->placeholderText(), QString::fromUtf8("Şarkı seçin"));
    controls->sarkilar->setCurrentIndex(wholeSongs - 1);
    EXPECT_EQ(shownCaption(), "Song 0040328");
    EXPECT_EQ(controls->txt->text(), "cdefgab+c");
    controls->sarkilar->setCurrentIndex(wholeSongs);
    EXPECT_EQ(shownCaption(), "Song 0040329");
    EXPECT_EQ(controls->txt->text(), "");
}

}  // namespace
