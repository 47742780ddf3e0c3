#include "song_book.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

struct ParseCase {
    const char* name;
    std::string bytes;
    Lines titles;
    Lines songNotes;
};

const std::string exampleBook =
    "-Scale\r\ncdefgab+c\r\n-Short tune\r\nccggaaG ffeeddC\r\n-Waltz with a rest\r\nc e g p G\r\n";

TEST(SongBook, ParsesLinesAndPairsThemByCount)
{
    const std::vector<ParseCase> cases = {
        {"empty file", "", {}, {}},
        {"example book", exampleBook, {"Scale", "Short tune", "Waltz with a rest"},
         {"cdefgab+c", "ccggaaG ffeeddC", "c e g p G"}},
        {"a blank line shifts the later songs",
         "-Scale\r\ncdefgab+c\r\n\r\n-Short tune\r\nccggaaG ffeeddC\r\n-Waltz with a rest\r\nc e g p G\r\n",
         {"Scale", "Short tune", "Waltz with a rest"}, {"cdefgab+c", "", "ccggaaG ffeeddC", "c e g p G"}},
        {"title keeps its blanks and dashes; a blank before the dash makes a note line",
         "- Song \n-x-y\n -Song\n", {" Song ", "x-y"}, {" -Song", ""}},
        {"a lone dash is an empty title", "-\ncde\n", {""}, {"cde"}},
        {"titles without note lines get empty entries", "-a\n-b\n-c\nc\n", {"a", "b", "c"}, {"c", "", ""}},
        {"note lines are kept verbatim", "-t\n\tc d|1 P \n", {"t"}, {"\tc d|1 P "}},
        {"LF, CR LF and lone CR; last line without line end", "-a\nc\r\n-b\rd\r-c\ne", {"a", "b", "c"},
         {"c", "d", "e"}},
        {"LF CR is two line ends", "-a\n\rc", {"a"}, {"", "c"}},
        {"CR CR LF is two line ends", "-a\r\r\nc", {"a"}, {"", "c"}},
        {"a final line end makes no empty line, a second one does", "-a\nc\n\n", {"a"}, {"c", ""}},
        {"a lone line end is one empty note line", "\r\n", {}, {""}},
        {"byte-order mark dropped", "\xEF\xBB\xBF-\xC5\x9E" "ark\xC4\xB1\r\ncde", {"\xC5\x9E" "ark\xC4\xB1"},
         {"cde"}},
        {"Windows-1254 title", "-\xDE\x61\x72\x6B\xFD\r\ncde", {"\xC5\x9E" "ark\xC4\xB1"}, {"cde"}},
        // One byte that is not UTF-8 makes the whole file Windows-1254, the earlier lines included.
        {"encoding decided for the whole file", "-\xC3\xBC\n-\xFC\n", {"\xC3\x83\xC2\xBC", "\xC3\xBC"}, {"", ""}},
        {"Windows-1254 high bytes and unassigned bytes",
         "-\x80\x81\x8D\x8E\x8F\x90\x9D\x9E\x9F\xD0\xDD\xF0\xFE\xFF",
         {"\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
          "\xC5\xB8\xC4\x9E\xC4\xB0\xC4\x9F\xC5\x9F\xC3\xBF"},
         {""}},
        {"overlong form and surrogate are not UTF-8", "-\xC0\xAF\xED\xA0\x80",
         {"\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, {""}},
        {"4-byte UTF-8 stays UTF-8", "-\xF0\x9F\x8E\xB5", {"\xF0\x9F\x8E\xB5"}, {""}},
        // With a byte-order mark the first title stays a title: a stray byte becomes U+FFFD.
        {"byte-order mark with a stray byte", "\xEF\xBB\xBF-\xC5\x9E" "ar\xFD\ncde",
         {"\xC5\x9E" "ar\xEF\xBF\xBD"}, {"cde"}},
        {"truncated sequence at the end", "\xEF\xBB\xBF-a\xE2\x82", {"a\xEF\xBF\xBD\xEF\xBF\xBD"}, {""}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const notica::SongBook book = notica::parseSongBook(c.bytes);
        EXPECT_EQ(book.titles, c.titles);
        EXPECT_EQ(book.songNotes, c.songNotes);
    }
}

// Each byte from 0x80 on against the system's own Windows-1254 converter; the bytes it refuses are
// the unassigned ones, read as U+FFFD.
TEST(SongBook, Windows1254MatchesTheSystemConverter)
{
    const iconv_t converter = ::iconv_open("UTF-8", "CP1254");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    int unassigned = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* from = in;
        char* to = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        std::string expected = "\xEF\xBF\xBD";
        if (::iconv(converter, &from, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1))
            expected.assign(out, static_cast<std::size_t>(to - out));
        else
            ++unassigned;
        const notica::SongBook book = notica::parseSongBook(std::string("-") + in[0]);
        ASSERT_EQ(book.titles.size(), 1u);
        EXPECT_EQ(book.titles[0], expected) << "byte " << std::hex << b;
    }
    EXPECT_EQ(unassigned, 7);  // 0x81, 0x8D-0x90, 0x9D, 0x9E
    ::iconv_close(converter);
}

TEST(SongBook, KeepsEveryNoteLine)
{
    std::string bytes;
    for (int k = 0; k < 205; ++k)
        bytes += "-Song " + std::to_string(k) + "\r\ncde " + std::to_string(k) + "\r\n";
    const notica::SongBook book = notica::parseSongBook(bytes);
    ASSERT_EQ(book.titles.size(), 205u);
    ASSERT_EQ(book.songNotes.size(), 205u);
    EXPECT_EQ(book.titles[204], "Song 204");
    EXPECT_EQ(book.songNotes[204], "cde 204");
    EXPECT_EQ(book.songNotes[200], "cde 200");
    EXPECT_EQ(book.songNotes[201], "cde 201");
}

class SongBookFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "notica-song-book-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(SongBookFile, MissingFileGivesAnEmptyBookSilently)
{
    const notica::SongBookLoad load = notica::loadSongBook((folder / "notica.txt").string());
    EXPECT_TRUE(load.book.titles.empty());
    EXPECT_TRUE(load.book.songNotes.empty());
    EXPECT_EQ(load.error, "");
}

TEST_F(SongBookFile, UnreadableFileNamesPathAndReason)
{
    const std::string path = (folder / "notica.txt").string();
    std::filesystem::create_directory(path);
    const notica::SongBookLoad load = notica::loadSongBook(path);
    EXPECT_TRUE(load.book.titles.empty());
    EXPECT_EQ(load.error, "zenvar_notica: cannot read the song book " + path + ": Is a directory");
}

TEST_F(SongBookFile, ReadsTheFileWhole)
{
    const std::string path = (folder / "notica.txt").string();
    std::ofstream(path, std::ios::binary) << exampleBook;
    const notica::SongBookLoad load = notica::loadSongBook(path);
    EXPECT_EQ(load.error, "");
    EXPECT_EQ(load.book.titles, (Lines{"Scale", "Short tune", "Waltz with a rest"}));
    EXPECT_EQ(load.book.songNotes, (Lines{"cdefgab+c", "ccggaaG ffeeddC", "c e g p G"}));
}

// A pipe has no size to reserve by: the reader grows its buffer, and a CR LF that arrives split across
// writes is still one line end.
TEST_F(SongBookFile, ReadsAPipeOfUnknownSize)
{
    const std::string path = (folder / "notica.txt").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string bytes;
    for (int k = 0; k < 20000; ++k)
        bytes += "-\xDE" "ark\xFD " + std::to_string(k) + "\r\ncdefgab\r\n";
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary);
        const auto firstPart = static_cast<std::streamsize>(bytes.find('\r') + 1);
        out.write(bytes.data(), firstPart);
        out.flush();
        out.write(bytes.data() + firstPart, static_cast<std::streamsize>(bytes.size()) - firstPart);
    });
    const notica::SongBookLoad load = notica::loadSongBook(path);
    writer.join();
    EXPECT_EQ(load.error, "");
    ASSERT_EQ(load.book.titles.size(), 20000u);
    ASSERT_EQ(load.book.songNotes.size(), 20000u);
    EXPECT_EQ(load.book.titles[19999], "\xC5\x9E" "ark\xC4\xB1 19999");
    EXPECT_EQ(load.book.songNotes[19999], "cdefgab");
}

}  // namespace
