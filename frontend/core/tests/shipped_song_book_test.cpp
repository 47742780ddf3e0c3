// The song book that ships with the program: every title must reach its own playable note line.

#include "notation.h"
#include "song_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ShippedSongBook, EveryTitleHasAPlayableNoteLine)
{
    const notica::SongBookLoad load = notica::loadSongBook(NOTICA_SHIPPED_SONG_BOOK);
    ASSERT_EQ(load.message, "");
    const notica::SongBook& book = load.book;
    ASSERT_GT(book.titles.size(), 0u);

    std::ifstream in(NOTICA_SHIPPED_SONG_BOOK, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One note line per title and no stray line: a blank line would shift every later song.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 2 * std::ptrdiff_t(book.titles.size()));
    for (std::size_t k = 0; k < book.titles.size(); ++k) {
        const std::string title(book.titles[k]);
        const std::string notes(book.songNotes[k]);
        SCOPED_TRACE(title);
        EXPECT_FALSE(title.empty());
        // Read as UTF-8: the title comes out byte for byte as written.
        EXPECT_NE(raw.find("-" + title), std::string::npos);
        // The entry box keeps 100 characters and cuts at the first one outside the notation.
        EXPECT_LE(notes.size(), 100u);
        const std::u16string units(notes.begin(), notes.end());
        EXPECT_EQ(notica::keptLength(units), -1) << notes;
        EXPECT_FALSE(EncodeNotes(notes).empty());
    }
}

}  // namespace
