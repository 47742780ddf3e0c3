#pragma once
// The song book notica.txt: title lines ("-Title") and note lines, paired by count.

#include <string>
#include <string_view>
#include <vector>

namespace notica {

struct SongBook {
    std::vector<std::string> titles;     // UTF-8, in file order; the list shows them unsorted
    std::vector<std::string> songNotes;  // note line k belongs to title k; every note line is kept
};

// Parses the bytes of a song book. Lines end with LF, CR LF or a lone CR. Bytes that are valid UTF-8
// as a whole are read as UTF-8 (a leading byte-order mark dropped), any others as Windows-1254.
SongBook parseSongBook(std::string_view bytes);

struct SongBookLoad {
    SongBook book;
    std::string error;  // empty unless the file exists but could not be read: one line naming the path
};

// Reads the song book at path. A missing file gives an empty book and no error.
SongBookLoad loadSongBook(const std::string& path);

}  // namespace notica
