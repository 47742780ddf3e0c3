/*
 * Builds song books from bytes in memory and from files on disk, and compares their titles and
 * note lines with the expected lists. The parser tests call parseSongBook directly and cover line
 * ends, the choice of encoding and the pairing, in which the nth note line belongs to the nth
 * title wherever the two stand. The file tests run loadSongBook on a path in a temporary folder
 * and also check the state and message it returns. titlesOf and notesOf turn a book into plain
 * vectors, so that one comparison covers length, order and content. The test that lowers a memory
 * limit does so in a forked child.
 */
#include "song_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

// One row of the parser table. songNotes has one entry for each title, empty where the bytes hold
// too few note lines. Rows with a NUL byte build their strings with an explicit length, because a
// plain literal would end at the NUL.
struct ParseCase {
    const char* name;
    std::string bytes;
    Lines titles;
    Lines songNotes;
};

Lines titlesOf(const notica::SongBook& book)
{
    Lines titles;
    for (std::size_t k = 0; k < book.titles.size(); ++k)
        titles.emplace_back(book.titles[k]);
    return titles;
}

Lines notesOf(const notica::SongBook& book)
{
    Lines notes;
    for (std::size_t k = 0; k < book.songNotes.size(); ++k)
        notes.emplace_back(book.songNotes[k]);
    return notes;
}

const std::string exampleBook =
    "-Scale\r\ncdefgab+c\r\n-Short tune\r\nccggaaG ffeeddC\r\n-Waltz with a rest\r\nc e g p G\r\n";

TEST(SongBook, ParsesLinesAndPairsThemByCount)
{
    // Pairing goes by count, not by neighbourhood. In the blank line row the note lines are
    // "cdefgab+c", "", "ccggaaG ffeeddC" and "c e g p G": the second title gets the empty one, the
    // third gets the tune meant for the second, and the fourth note line has no title left and is
    // dropped.
    const std::vector<ParseCase> cases = {
        {"empty file", "", {}, {}},
        {"example book", exampleBook, {"Scale", "Short tune", "Waltz with a rest"},
         {"cdefgab+c", "ccggaaG ffeeddC", "c e g p G"}},
        {"a blank line shifts the later songs",
         "-Scale\r\ncdefgab+c\r\n\r\n-Short tune\r\nccggaaG ffeeddC\r\n-Waltz with a rest\r\nc e g p G\r\n",
         {"Scale", "Short tune", "Waltz with a rest"}, {"cdefgab+c", "", "ccggaaG ffeeddC"}},
        {"title keeps its blanks and dashes; a blank before the dash makes a note line",
         "- Song \n-x-y\n -Song\n", {" Song ", "x-y"}, {" -Song", ""}},
        {"a lone dash is an empty title", "-\ncde\n", {""}, {"cde"}},
        {"titles without note lines get empty entries", "-a\n-b\n-c\nc\n", {"a", "b", "c"}, {"c", "", ""}},
        {"note lines are kept verbatim", "-t\n\tc d|1 P \n", {"t"}, {"\tc d|1 P "}},
        {"LF, CR LF and lone CR; last line without line end", "-a\nc\r\n-b\rd\r-c\ne", {"a", "b", "c"},
         {"c", "d", "e"}},
        {"LF CR is two line ends", "-a\n-b\n\rc", {"a", "b"}, {"", "c"}},
        {"CR CR LF is two line ends", "-a\n-b\r\r\nc", {"a", "b"}, {"", "c"}},
        {"an empty line between two line ends counts", "-a\n-b\n\nd\n", {"a", "b"}, {"", "d"}},
        {"a dash inside a line starts no title", "x-y\r-a\r\n-b\n -c", {"a", "b"}, {"x-y", " -c"}},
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
        // No title bar can show a NUL; the entry filter cuts a note line at it anyway.
        {"a NUL in a title shows as U+FFFD, in a note line it stays", std::string("-a\0b\nc\0d\n-\0\n", 12),
         {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"}, {std::string("c\0d", 3), ""}},
        {"a NUL in a Windows-1254 title", std::string("-\0\xFD\n", 4), {"\xEF\xBF\xBD\xC4\xB1"}, {""}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const notica::SongBook book = notica::parseSongBook(c.bytes);
        EXPECT_EQ(titlesOf(book), c.titles);
        EXPECT_EQ(notesOf(book), c.songNotes);
    }
}

// Each byte from 0x80 on against the system's own Windows-1254 converter; the bytes it refuses are
// the unassigned ones, read as U+FFFD.
TEST(SongBook, Windows1254MatchesTheSystemConverter)
{
    // iconv_open reports failure as the value -1 and not as null, hence the cast in the check
    // below. The converter is opened once and set back to its initial state before each byte.
    const iconv_t converter = ::iconv_open("UTF-8", "CP1254");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    int unassigned = 0;
    // The bytes below 0x80 are ASCII and read alike in both encodings, so the comparison starts
    // above them.
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        // iconv moves these pointers and lowers the counts as it converts, so they are set up anew
        // for each byte. Afterwards the distance from out to to is the length of the UTF-8 result.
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
        // A single byte from 0x80 on is never valid UTF-8 by itself, so a book of a dash and this
        // byte is sure to be read as Windows-1254.
        const notica::SongBook book = notica::parseSongBook(std::string("-") + in[0]);
        ASSERT_EQ(book.titles.size(), 1u);
        EXPECT_EQ(book.titles[0], expected) << "byte " << std::hex << b;
    }
    // The loop takes any refusal as an expected U+FFFD, so a converter that refused more or fewer
    // bytes would shift the expectation unnoticed. The fixed count, 1 + 4 + 2, rules that out.
    EXPECT_EQ(unassigned, 7);  // 0x81, 0x8D-0x90, 0x9D, 0x9E
    ::iconv_close(converter);
}

TEST(SongBook, KeepsEveryNoteLine)
{
    std::string bytes;
    for (int k = 0; k < 205; ++k)
        bytes += "-Song " + std::to_string(k) + "\r\ncde " + std::to_string(k) + "\r\n";
    const notica::SongBook book = notica::parseSongBook(bytes);
    // The sizes are asserted, not just expected, because the lines below index up to 204.
    ASSERT_EQ(book.titles.size(), 205u);
    ASSERT_EQ(book.songNotes.size(), 205u);
    EXPECT_EQ(book.titles[204], "Song 204");
    EXPECT_EQ(book.songNotes[204], "cde 204");
    EXPECT_EQ(book.songNotes[200], "cde 200");
    EXPECT_EQ(book.songNotes[201], "cde 201");
}

// Each song is found again whatever stands between the songs: runs of titles, runs of note lines,
// mixed line ends.
TEST(SongBook, FindsEverySongOfAnIrregularBook)
{
    const char* const lineEnds[] = {"\n", "\r\n", "\r"};
    std::string bytes;
    Lines titles;
    Lines notes;
    // The remainders drift against each other and so make the irregular runs. For example, k = 7,
    // 8 and 9 add three titles with no note line between them, then k = 10 and 11 add two note
    // lines with no title.
    for (int k = 0; k < 300; ++k) {
        const char* end = lineEnds[k % 3];
        if (k % 7 < 3) {
            // The dash at the end of the title, like the one closing a note line, checks that a
            // dash counts only at the start of a line.
            titles.push_back("t" + std::to_string(k) + "-x");
            bytes += "-" + titles.back() + end;
        }
        if (k % 5 < 2 || k % 11 == 0) {
            notes.push_back(k % 13 == 0 ? "" : "n" + std::to_string(k) + " -");
            // An empty line behind a lone CR needs a CR LF of its own, or the two make one line end.
            bytes += notes.back() + (notes.back().empty() ? "\r\n" : end);
        }
    }
    // Mirrors the parser's pairing: surplus note lines go, missing ones would become empty. Here
    // 136 note lines meet 129 titles, so the last seven are cut.
    notes.resize(titles.size());
    const notica::SongBook book = notica::parseSongBook(bytes);
    EXPECT_EQ(titlesOf(book), titles);
    EXPECT_EQ(notesOf(book), notes);
}

// A full book of typical songs costs a small multiple of its bytes: a string a line, each title and
// note text in a heap block of its own beside its 32-byte string.
TEST(SongBook, AFullBookCostsAFewTimesItsBytes)
{
    std::string bytes;
    // Adds whole songs until the next would pass the limit, so the book is as full as it can be
    // without a cut line.
    for (int k = 0;; ++k) {
        const std::string song = "-\xC5\x9E" "ark\xC4\xB1 " + std::to_string(k) + ", iyi geceler\r\nccggaaG ffeeddC ggffeeD\r\n";
        if (bytes.size() + song.size() > notica::songBookByteLimit)
            break;
        bytes += song;
    }
    const notica::SongBook book = notica::parseSongBook(bytes);
    ASSERT_GT(book.titles.size(), 16000u);
    // Counts the vector's whole capacity, spare slots included, and adds a heap block only for
    // strings too long for the buffer inside the string object. The extra byte is the terminating
    // NUL.
    const auto costOf = [](const std::vector<std::string>& lines) {
        std::size_t cost = lines.capacity() * sizeof(std::string);
        for (const std::string& line : lines)
            if (line.capacity() > std::string().capacity())
                cost += line.capacity() + 1;
        return cost;
    };
    const std::size_t cost = costOf(book.titles) + costOf(book.songNotes);
    // With a five-digit number a song takes 54 bytes of text. Two 32-byte strings and blocks of 27
    // and 24 bytes make 115, about 2.1 times as much. The factor 3 leaves some 47 bytes a song for
    // spare capacity, so vectors with twice the slots they need would fail.
    EXPECT_LT(cost, bytes.size() * 3) << cost << " bytes for " << bytes.size();
}

// The terminal window's title: the caption, elided at its end past a number of characters.
TEST(SongBook, ElidedTextCutsWholeCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxCharacters;
        std::string elided;
    };
    // The limit includes the ellipsis: "abcde" at 4 keeps three characters and adds the mark, and
    // "ab" at 1 leaves the mark alone. Characters are counted, not bytes, so four two-byte letters
    // fit a limit of 4.
    const Case cases[] = {
        {"short enough", "abc", 4, "abc"},
        {"exactly enough", "Zenvar_Notica", 13, "Zenvar_Notica"},
        {"one too many", "abcde", 4, "abc\xE2\x80\xA6"},
        {"UTF-8 counts characters", "\xC5\x9E\xC5\x9E\xC5\x9E\xC5\x9E", 4, "\xC5\x9E\xC5\x9E\xC5\x9E\xC5\x9E"},
        {"UTF-8 cut between characters", "\xC5\x9E\xC5\x9E\xC5\x9E\xC5\x9E\xC5\x9E", 3, "\xC5\x9E\xC5\x9E\xE2\x80\xA6"},
        {"one character", "ab", 1, "\xE2\x80\xA6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notica::elidedText(c.text, c.maxCharacters), c.elided) << c.name;
}

// Gives each test a new folder and a path in it where nothing exists yet. The test itself decides
// what to put there, and the missing file test puts nothing.
class SongBookFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "notica-song-book-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and the folder's name
        // may be taken from pattern only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = (folder / "notica.txt").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string path;
};

TEST_F(SongBookFile, MissingFileGivesAnEmptyBookSilently)
{
    const notica::SongBookLoad load = notica::loadSongBook(path);
    EXPECT_TRUE(load.book.titles.empty());
    // A missing book has a state of its own, apart from Unreadable, and comes without a message.
    EXPECT_EQ(load.state, notica::SongBookState::Missing);
    EXPECT_EQ(load.message, "");
}

TEST_F(SongBookFile, ReadsTheFileWhole)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // book is loaded.
    std::ofstream(path, std::ios::binary) << exampleBook;
    const notica::SongBookLoad load = notica::loadSongBook(path);
    EXPECT_EQ(load.message, "");
    EXPECT_EQ(load.state, notica::SongBookState::Read);
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(titlesOf(load.book), (Lines{"Scale", "Short tune", "Waltz with a rest"}));
    EXPECT_EQ(notesOf(load.book), (Lines{"cdefgab+c", "ccggaaG ffeeddC", "c e g p G"}));
}

// Only a regular file is read: a FIFO without a writer would block the open, a device never ends.
TEST_F(SongBookFile, AnythingButARegularFileIsRefusedAtOnce)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"folder", [&] { std::filesystem::create_directory(path); }, "Is a directory"},
        {"FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "not a regular file"},
        {"link to /dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", path); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row made, since each row needs the path free. remove_all
        // deletes a link itself and does not follow it, so the devices are left alone.
        std::filesystem::remove_all(path);
        c.make();
        const auto start = std::chrono::steady_clock::now();
        const notica::SongBookLoad load = notica::loadSongBook(path);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(load.state, notica::SongBookState::Unreadable);
        EXPECT_TRUE(load.book.titles.empty());
        EXPECT_EQ(load.message, "zenvar_notica: cannot read the song book " + path + ": " + c.reason);
    }
}

TEST_F(SongBookFile, ALargerBookGivesTheWholeLinesWithinTheLimit)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        Lines titles;
        Lines notes;
        // Says whether the file is longer than the limit, not whether a song was lost. In the row
        // with the split CR LF, 10 of 11 bytes are read and just the LF is left over, yet the
        // warning is due.
        bool warned;
    };
    // A last line counts without a line end when the file ends there, but not when the limit does.
    // "-a\nb\n-c\nd" is 9 bytes and keeps "d"; with "de" the ninth byte falls inside the line, so
    // the line goes and its title stays with an empty entry.
    const Case cases[] = {
        {"exactly the limit", "-a\nb\n-c\nd", 9, {"a", "c"}, {"b", "d"}, false},
        {"a line cut by the limit is dropped", "-a\nb\n-c\nde", 9, {"a", "c"}, {"b", ""}, true},
        {"the limit right behind a line end", "-a\r\nb\r\n-c\r\nd\r\n", 11, {"a", "c"}, {"b", ""}, true},
        {"a CR LF split by the limit", "-a\r\nb\r\n-c\r\n", 10, {"a", "c"}, {"b", ""}, true},
        {"no line end within the limit", "-abcdefgh\nc", 4, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const notica::SongBookLoad load = notica::loadSongBook(path, c.limit);
        // A shortened book still counts as Read, even when no whole line fits and the book is
        // empty.
        EXPECT_EQ(load.state, notica::SongBookState::Read);
        EXPECT_EQ(titlesOf(load.book), c.titles);
        EXPECT_EQ(notesOf(load.book), c.notes);
        const std::string limit = std::to_string(c.limit);
        EXPECT_EQ(load.message, c.warned ? "zenvar_notica: the song book " + path + " is larger than " + limit
                                               + " bytes: only the songs of its first " + limit + " bytes are read"
                                         : "");
    }
}

#ifndef NOTICA_SANITIZED  // the sanitizers reserve more address space than any small limit
// Memory that runs out while the book is read is a book that cannot be read, not an abort.
TEST_F(SongBookFile, RunningOutOfMemoryIsReportedNotThrown)
{
    {
        // The inner block closes the file before the fork, so that its content is on disk and the
        // child inherits no unwritten buffer. At 12 bytes a song it comes to just under 2 MiB,
        // against the 256 KiB of headroom the child gets below.
        std::ofstream out(path, std::ios::binary);
        for (int k = 0; k < (2 << 20) / 12; ++k)
            out << "-Song\r\ncde\r\n";
    }
    // The limit holds for a whole process, and a lowered hard limit cannot be raised again without
    // privilege, so a child takes it and the test process goes on unhindered.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first field of statm is the process's total address space in pages. Measuring it
        // first sets the limit relative to what is already mapped, whatever the size of the test
        // program.
        std::ifstream statm("/proc/self/statm");
        unsigned long long pages = 0;
        statm >> pages;
        const rlim_t bytes = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (256 << 10);
        const rlimit limit{bytes, bytes};
        // Exit code 3 tells a limit that could not be set from a wrong report, which gives 1.
        // _exit skips the exit handlers and stdio buffers copied from the parent, so no output
        // appears twice.
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        const notica::SongBookLoad load = notica::loadSongBook(path);
        const bool reported = load.state == notica::SongBookState::Unreadable
                              && load.message == "zenvar_notica: cannot read the song book " + path
                                                     + ": Cannot allocate memory";
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit. An abort in the child shows up here
    // as a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
