#pragma once
// The song book notica.txt: title lines ("-Title") and note lines, paired by count.

#include <string>
#include <string_view>
#include <vector>

namespace notica {

struct SongBook {
    std::vector<std::string> titles;     // UTF-8, in file order; the list shows them unsorted
    std::vector<std::string> songNotes;  // note line k belongs to title k; every note line is kept
    // songNotes has at least as many entries as titles: a title without a note line of its own gets
    // an empty entry, so songNotes[k] exists for every title position k.
};

// Parses the bytes of a song book. Lines end with LF, CR LF or a lone CR. Bytes that are valid UTF-8
// as a whole are read as UTF-8 (a leading byte-order mark dropped), any others as Windows-1254, whose
// five unassigned bytes become U+FFFD. Bytes that begin with a byte-order mark are always read as
// UTF-8, each byte of an ill-formed sequence becoming U+FFFD. Never fails.
SongBook parseSongBook(std::string_view bytes);

struct SongBookLoad {
    SongBook book;
    std::string error;  // empty unless the file exists but could not be read: one line naming the path
};

// Reads the song book at path. A missing file gives an empty book and no error; a file that cannot
// be opened or read gives what was read before the failure and sets error, e.g.
// "zenvar_notica: cannot read the song book notica.txt: Is a directory".
SongBookLoad loadSongBook(const std::string& path);

}  // namespace notica
