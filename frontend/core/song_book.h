#pragma once
// The song book notica.txt: title lines ("-Title") and note lines, paired by count.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

// A parsed song book. The bytes stay as they were read, in one buffer; a line is decoded to UTF-8
// only when it is asked for, and only every 16th line start of each kind is remembered, so a book
// costs little more than its own size whatever its lines are.
class SongBook {
public:
    static constexpr std::size_t unlimited = std::size_t(-1);

    SongBook() = default;
    // Takes the bytes of a song book. Lines end with LF, CR LF or a lone CR. Bytes that are valid
    // UTF-8 as a whole are read as UTF-8 (a leading byte-order mark dropped), any others as
    // Windows-1254, whose five unassigned bytes become U+FFFD. Bytes that begin with a byte-order mark
    // are always read as UTF-8, each byte of an ill-formed sequence becoming U+FFFD. Never fails.
    explicit SongBook(std::string bytes);

    // The number of title lines; the list shows them unsorted, in file order.
    std::size_t titleCount() const { return titleTotal; }
    // Title k (k < titleCount()) as UTF-8. A title of more than maxCharacters characters (at least 1)
    // gives its first maxCharacters - 1 and "…".
    std::string title(std::size_t k, std::size_t maxCharacters = unlimited) const;
    // The note text of song k: the k-th note line as UTF-8, cut as title() cuts; empty when k is not
    // below titleCount() or the book holds fewer note lines.
    std::string songNotes(std::size_t k, std::size_t maxCharacters = unlimited) const;

private:
    enum class Encoding { Utf8, RepairedUtf8, Windows1254 };

    std::string_view line(std::size_t start) const;
    std::string decoded(std::string_view line, std::size_t maxCharacters) const;

    std::string bytes;
    std::size_t textStart = 0;  // past a byte-order mark
    Encoding encoding = Encoding::Utf8;
    std::size_t titleTotal = 0;
    std::size_t noteTotal = 0;  // note lines indexed: at most titleTotal, the rest cannot be chosen
    std::vector<std::size_t> titleMarks;  // start of title line 0, 16, 32, ...
    std::vector<std::size_t> noteMarks;   // start of note line 0, 16, 32, ...
};

// The same as SongBook(std::string(bytes)).
SongBook parseSongBook(std::string_view bytes);

// What the window reads of a song book at most: a larger book gives the songs of its first
// songBookByteLimit bytes, up to the last whole line.
constexpr std::size_t songBookByteLimit = 64 * 1024 * 1024;

enum class SongBookState {
    Read,        // the file was read (whole, or its first byteLimit bytes)
    Missing,     // there is no such file
    Unreadable,  // it exists but could not be opened or read, or it is not a regular file
};

struct SongBookLoad {
    SongBook book;
    SongBookState state = SongBookState::Missing;
    std::string message;  // one line for stderr, empty when all went well
};

// Reads the song book at path. Only a regular file is read (opened without blocking, so a FIFO
// never hangs), and at most byteLimit bytes of it. A missing file gives an empty book and no
// message; a file that cannot be read gives what was read before the failure and a message such as
// "zenvar_notica: cannot read the song book notica.txt: not a regular file"; a larger file gives a
// warning line. Never throws, not even when memory runs out.
SongBookLoad loadSongBook(const std::string& path, std::size_t byteLimit = songBookByteLimit);

// text (UTF-8) as it is when it has at most maxCharacters characters (at least 1); otherwise its
// first maxCharacters - 1 characters and "…".
std::string elidedText(std::string_view text, std::size_t maxCharacters);

}  // namespace notica
