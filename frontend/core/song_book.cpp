#include "song_book.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notica {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::string_view replacementText = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Windows-1254 (Turkish) from 0x80 on; below 0x80 it is ASCII. The unassigned bytes 0x81, 0x8D-0x90,
// 0x9D and 0x9E give U+FFFD.
constexpr char32_t windows1254High[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0xFFFD, 0xFFFD,  // 0x88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0xFFFD, 0x0178,  // 0x98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // 0xB8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // 0xC8
    0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,  // 0xD8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // 0xE8
    0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,  // 0xF8
};

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Every character this file produces lies in the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence that starts at bytes[at], or 0 when it is ill-formed
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequenceLength(std::string_view bytes, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    // The well-formed lead bytes (Unicode's table 3-7) and the range their second byte must lie in.
    struct LeadRange {
        unsigned char first, last;
        std::size_t length;
        unsigned char secondLow, secondHigh;
    };
    static constexpr LeadRange leads[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    const LeadRange* range = nullptr;
    for (const LeadRange& candidate : leads)
        if (lead >= candidate.first && lead <= candidate.last)
            range = &candidate;
    if (!range)
        return 0;
    const std::size_t length = range->length;
    const unsigned char secondLow = range->secondLow;
    const unsigned char secondHigh = range->secondHigh;
    if (bytes.size() - at < length)
        return 0;
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < secondLow || second > secondHigh)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return length;
}

// True when the eight bytes at from are all ASCII.
bool isAsciiBlock(const char* from)
{
    std::uint64_t block;
    std::memcpy(&block, from, sizeof block);
    return (block & 0x8080808080808080u) == 0;
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII, eight bytes at a time, are most of every song book.
        if (bytes.size() - at >= 8 && isAsciiBlock(bytes.data() + at)) {
            at += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = sequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // "…"

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Appends the character that starts at line[at] to out and returns the number of bytes it took.
std::size_t appendCharacter(std::string& out, std::string_view line, std::size_t at, bool windows1254)
{
    const auto lead = static_cast<unsigned char>(line[at]);
    if (lead < 0x80) {
        out.push_back(static_cast<char>(lead));
        return 1;
    }
    if (windows1254) {
        appendUtf8(out, windows1254High[lead - 0x80]);
        return 1;
    }
    const std::size_t length = sequenceLength(line, at);
    if (length == 0) {
        appendUtf8(out, replacementCharacter);
        return 1;
    }
    out.append(line.substr(at, length));
    return length;
}

// line as UTF-8, each ill-formed byte as U+FFFD (or each byte as Windows-1254), elided past
// maxCharacters characters.
std::string decodedLine(std::string_view line, bool windows1254, std::size_t maxCharacters)
{
    maxCharacters = std::max<std::size_t>(maxCharacters, 1);
    std::string out;
    out.reserve(std::min(line.size(), maxCharacters) + ellipsis.size());
    std::size_t characters = 0;
    std::size_t cut = 0;  // the size of out after maxCharacters - 1 characters
    for (std::size_t at = 0; at < line.size(); ++characters) {
        if (characters == maxCharacters) {
            out.resize(cut);
            out.append(ellipsis);
            return out;
        }
        if (characters + 1 == maxCharacters)
            cut = out.size();
        at += appendCharacter(out, line, at, windows1254);
    }
    return out;
}

std::string readError(const std::string& path, const char* reason)
{
    return "zenvar_notica: cannot read the song book " + path + ": " + reason;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd); }
    int get() const { return fd; }

private:
    int fd;
};

}  // namespace

SongBook parseSongBook(std::string_view bytes)
{
    const bool hasMark = bytes.starts_with(byteOrderMark);
    const bool utf8 = isValidUtf8(bytes);
    const bool windows1254 = !utf8 && !hasMark;
    const std::string_view text = hasMark ? bytes.substr(byteOrderMark.size()) : bytes;

    // The note lines that no title reaches are not kept: count the titles first. A title is a "-" at
    // the start of the text or behind a line end; line ends and "-" are ASCII, which is never part of
    // a longer character in UTF-8 and always one character in Windows-1254.
    std::size_t titleCount = 0;
    for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1))
        if (at == 0 || isLineEnd(text[at - 1]))
            ++titleCount;

    SongBook book;
    book.titles.reserve(titleCount);
    book.songNotes.reserve(titleCount);
    const auto decoded = [&](std::string_view line) { return decodedLine(line, windows1254, std::size_t(-1)); };
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && !isLineEnd(text[end]))
            ++end;
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with('-')) {
            const std::string_view title = line.substr(1);
            if (utf8 && title.find('\0') == std::string_view::npos) {
                book.titles.emplace_back(title);
            } else {
                std::string shown = utf8 ? std::string(title) : decoded(title);
                for (std::size_t nul = shown.find('\0'); nul != std::string::npos; nul = shown.find('\0', nul))
                    shown.replace(nul, 1, replacementText);
                book.titles.push_back(std::move(shown));
            }
        } else if (book.songNotes.size() < titleCount) {
            if (utf8)
                book.songNotes.emplace_back(line);
            else
                book.songNotes.push_back(decoded(line));
        }
        start = end;
        if (start < text.size() && text[start] == '\r')
            ++start;
        if (start < text.size() && text[start] == '\n')  // alone, or the LF of a CR LF
            ++start;
    }
    book.songNotes.resize(titleCount);
    return book;
}

std::string elidedText(std::string_view text, std::size_t maxCharacters)
{
    return decodedLine(text, false, maxCharacters);
}

SongBookLoad loadSongBook(const std::string& path, std::size_t byteLimit)
{
    SongBookLoad load;
    try {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) {
                load.state = SongBookState::Unreadable;
                load.message = readError(path, std::strerror(errno));
            }
            return load;
        }
        const FileDescriptor file(fd);
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            load.state = SongBookState::Unreadable;
            load.message = readError(path, std::strerror(errno));
            return load;
        }
        if (!S_ISREG(status.st_mode)) {
            load.state = SongBookState::Unreadable;
            load.message = readError(path, S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
            return load;
        }

        // One byte beyond the limit tells a larger book. The size only guides the first allocation:
        // some regular files (in /proc) say 0 and have more.
        const std::size_t wanted = byteLimit + 1;
        std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), byteLimit) + 1, '\0');
        std::size_t used = 0;
        load.state = SongBookState::Read;
        while (used < wanted) {
            if (used == bytes.size())
                bytes.resize(std::min(bytes.size() * 2, wanted));
            const ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                load.state = SongBookState::Unreadable;
                load.message = readError(path, std::strerror(errno));
                break;
            }
            if (count == 0)
                break;
            used += static_cast<std::size_t>(count);
        }
        if (used > byteLimit) {
            // Up to the last whole line: behind the last line end within the limit.
            std::size_t kept = byteLimit;
            while (kept > 0 && !isLineEnd(bytes[kept - 1]))
                --kept;
            used = kept;
            load.message = "zenvar_notica: the song book " + path + " is larger than " + std::to_string(byteLimit)
                           + " bytes: only the songs of its first " + std::to_string(byteLimit) + " bytes are read";
        }
        bytes.resize(used);
        load.book = parseSongBook(bytes);
    } catch (const std::bad_alloc&) {
        load.book = SongBook();
        load.state = SongBookState::Unreadable;
        load.message = readError(path, std::strerror(ENOMEM));
    }
    return load;
}

}  // namespace notica
