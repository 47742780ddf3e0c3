#pragma once
// The song book notica.txt: title lines ("-Title") and note lines, paired by count.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace notica {

// A song book as the window shows it, decoded to UTF-8 as it is read. Lines end with LF, CR LF or a
// lone CR. Bytes that are valid UTF-8 as a whole are read as UTF-8 (a leading byte-order mark
// dropped), any others as Windows-1254, whose five unassigned bytes become U+FFFD. Bytes that begin
// with a byte-order mark are always read as UTF-8, each byte of an ill-formed sequence becoming
// U+FFFD. A NUL in a title becomes U+FFFD too, as no title bar can show it.
struct SongBook {
    std::vector<std::string> titles;     // the title lines without their "-", in file order
    std::vector<std::string> songNotes;  // one per title: the note line of the same number, or an empty one
};

// The song book in bytes; never fails.
SongBook parseSongBook(std::string_view bytes);

// What the window reads of a song book at most: a larger book gives the songs of its first
// songBookByteLimit bytes, up to the last whole line.
constexpr std::size_t songBookByteLimit = 1024 * 1024;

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
