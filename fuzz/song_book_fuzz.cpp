// The song book reader against a plain model of the file format: the same titles and note lines in
// the same order, whatever the bytes (a NUL in a title shown as U+FFFD). Valid UTF-8 is kept byte for byte; any other file is read as a
// one-byte encoding throughout (one character per byte, ASCII unchanged), never line by line.

#include "fuzz_check.h"
#include "song_book.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The code points of s, or nothing when s is not well-formed UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF are not).
bool decodeUtf8(std::string_view s, std::vector<char32_t>* out)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t value = 0, least = 0;
        if (lead < 0x80) {
            length = 1, value = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, value = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, value = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > s.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xc0) != 0x80)
                return false;
            value = value << 6 | (byte(i + k) & 0x3f);
        }
        if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        if (out)
            out->push_back(value);
        i += length;
    }
    return true;
}

// Lines end with LF, CR LF or a lone CR; an end at the very end makes no further line.
std::vector<std::string> splitLines(std::string_view s)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line += s[i];
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

// s with each NUL as U+FFFD, as a title shows.
std::string nulReplaced(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '\0' ? std::string("\xef\xbf\xbd") : std::string(1, c);
    return out;
}

// A line of a file that is not UTF-8: one character per byte, ASCII as it is (but a NUL of a title
// as U+FFFD).
void checkOneBytePerCharacter(const std::string& shown, const std::string& line, bool title = false)
{
    std::vector<char32_t> points;
    FUZZ_CHECK(decodeUtf8(shown, &points));
    FUZZ_CHECK(points.size() == line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (title && byte == 0)
            FUZZ_CHECK(points[i] == 0xfffd);
        else
            FUZZ_CHECK(byte < 0x80 ? points[i] == byte : points[i] >= 0x80);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const notica::SongBook book = notica::parseSongBook(bytes);

    const bool byteOrderMark = bytes.substr(0, 3) == "\xef\xbb\xbf";
    const bool utf8 = decodeUtf8(bytes, nullptr);
    const std::string_view text = byteOrderMark ? bytes.substr(3) : bytes;
    std::vector<std::string> titles, notes;
    for (std::string& line : splitLines(text)) {
        if (!line.empty() && line[0] == '-')
            titles.push_back(line.substr(1));
        else
            notes.push_back(line);
    }

    FUZZ_CHECK(book.titles.size() == titles.size());
    FUZZ_CHECK(book.songNotes.size() == titles.size());
    // Each title reaches the note line of its own number, or none; later note lines are not kept. A
    // NUL in a title shows as U+FFFD.
    for (std::size_t k = 0; k < titles.size(); ++k) {
        const std::string notesShown(book.songNotes[k]);
        const std::string titleShown(book.titles[k]);
        const std::string& line = k < notes.size() ? notes[k] : std::string();
        if (utf8) {
            FUZZ_CHECK(notesShown == line);
            FUZZ_CHECK(titleShown == nulReplaced(titles[k]));
        } else if (!byteOrderMark) {
            checkOneBytePerCharacter(notesShown, line);
            checkOneBytePerCharacter(titleShown, titles[k], true);
        } else {
            FUZZ_CHECK(decodeUtf8(notesShown, nullptr));
            FUZZ_CHECK(decodeUtf8(titleShown, nullptr));
        }
    }
    return 0;
}
