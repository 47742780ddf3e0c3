#include "song_book.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notica {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t replacementCharacter = 0xFFFD;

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
    std::size_t length;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return 0;
    }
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

std::string repairedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequenceLength(bytes, at);
        if (length == 0) {
            appendUtf8(out, replacementCharacter);
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

// The UTF-8 form of each byte from 0x80 on, worked out once at compile time.
struct Utf8Form {
    char bytes[3];
    unsigned char length;
};

constexpr auto windows1254Utf8 = [] {
    std::array<Utf8Form, 128> forms{};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const char32_t c = windows1254High[i];
        if (c < 0x800) {
            forms[i] = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
        } else {
            forms[i] = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (c & 0x3F))},
                3};
        }
    }
    return forms;
}();

std::string fromWindows1254(std::string_view bytes)
{
    // Two passes, the first for the exact size; runs of ASCII go eight bytes at a time.
    const char* const finish = bytes.data() + bytes.size();
    std::size_t outputSize = 0;
    for (const char* from = bytes.data(); from < finish;) {
        if (finish - from >= 8 && isAsciiBlock(from)) {
            outputSize += 8;
            from += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(*from++);
        outputSize += b < 0x80 ? 1 : windows1254Utf8[b - 0x80].length;
    }
    std::string out(outputSize, '\0');
    char* to = out.data();
    for (const char* from = bytes.data(); from < finish;) {
        if (finish - from >= 8 && isAsciiBlock(from)) {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(*from++);
        if (b < 0x80) {
            *to++ = static_cast<char>(b);
        } else {
            const Utf8Form& form = windows1254Utf8[b - 0x80];
            std::memcpy(to, form.bytes, form.length);
            to += form.length;
        }
    }
    return out;
}

std::string readError(const std::string& path, int error)
{
    return "zenvar_notica: cannot read the song book " + path + ": " + std::strerror(error);
}

}  // namespace

SongBook parseSongBook(std::string_view bytes)
{
    const bool hasMark = bytes.starts_with(byteOrderMark);
    std::string decoded;
    std::string_view text;
    if (isValidUtf8(bytes)) {
        text = hasMark ? bytes.substr(byteOrderMark.size()) : bytes;
    } else {
        decoded = hasMark ? repairedUtf8(bytes.substr(byteOrderMark.size())) : fromWindows1254(bytes);
        text = decoded;
    }

    const char* const begin = text.data();
    const char* const finish = begin + text.size();
    const auto findFrom = [finish](const char* from, char c) {
        const void* found = from < finish ? std::memchr(from, c, static_cast<std::size_t>(finish - from)) : nullptr;
        return found ? static_cast<const char*>(found) : finish;
    };
    const auto countOf = [&](char c) {
        std::size_t count = 0;
        for (const char* at = findFrom(begin, c); at < finish; at = findFrom(at + 1, c))
            ++count;
        return count;
    };

    SongBook book;
    std::size_t lineEnds = countOf('\n');
    if (lineEnds == 0)
        lineEnds = countOf('\r');
    book.titles.reserve(lineEnds / 2 + 1);
    book.songNotes.reserve(lineEnds / 2 + 1);

    // The next CR and the next LF are each looked up with memchr and kept until the scan passes them.
    const char* nextCr = findFrom(begin, '\r');
    const char* nextLf = findFrom(begin, '\n');
    const char* start = begin;
    while (start < finish) {
        if (nextCr < start)
            nextCr = findFrom(start, '\r');
        if (nextLf < start)
            nextLf = findFrom(start, '\n');
        const char* end = std::min(nextCr, nextLf);
        const std::string_view line(start, static_cast<std::size_t>(end - start));
        if (!line.empty() && line.front() == '-')
            book.titles.emplace_back(line.substr(1));
        else
            book.songNotes.emplace_back(line);
        start = end;
        if (start < finish && *start == '\r')
            ++start;
        if (start < finish && *start == '\n')  // alone, or the LF of a CR LF
            ++start;
    }
    if (book.songNotes.size() < book.titles.size())
        book.songNotes.resize(book.titles.size());
    return book;
}

SongBookLoad loadSongBook(const std::string& path)
{
    SongBookLoad load;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            load.error = readError(path, errno);
        return load;
    }

    // Read whole: one more byte than the file's size, so the end shows without growing the buffer.
    std::string bytes;
    struct stat status {};
    std::size_t capacity = 64 * 1024;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        capacity = static_cast<std::size_t>(status.st_size) + 1;
    bytes.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            load.error = readError(path, errno);
            break;
        }
        if (count == 0)
            break;
        used += static_cast<std::size_t>(count);
    }
    ::close(fd);
    bytes.resize(used);
    load.book = parseSongBook(bytes);
    return load;
}

}  // namespace notica
