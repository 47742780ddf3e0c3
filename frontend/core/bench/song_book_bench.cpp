// Times the song book reader on generated books as large as the window reads, 1 MiB of songs (UTF-8
// and Windows-1254, CR LF line ends), read from a temporary file as the window reads notica.txt.
// Prints figures; checks nothing beyond the song count.

#include "song_book.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// As many songs as fit in the window's limit.
std::string generatedBook(bool windows1254, int& songCount)
{
    const std::string turkishTitle = windows1254 ? "\xDE" "ark\xFD \xE7ok g\xFCzel " : "\xC5\x9E" "ark\xC4\xB1 \xC3\xA7ok g\xC3\xBCzel ";
    std::string bytes;
    for (songCount = 0;; ++songCount) {
        const std::string song = "-" + turkishTitle + std::to_string(songCount) + "\r\nccggaaG ffeeddC ggffeeD ccggaaG\r\n";
        if (bytes.size() + song.size() > notica::songBookByteLimit)
            return bytes;
        bytes += song;
    }
}

void timeReader(const char* label, const std::filesystem::path& path, bool windows1254)
{
    int songCount = 0;
    const std::string bytes = generatedBook(windows1254, songCount);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::vector<double> milliseconds;
    for (int run = 0; run < 15; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const notica::SongBookLoad load = notica::loadSongBook(path.string());
        const auto stop = std::chrono::steady_clock::now();
        if (!load.message.empty() || load.book.titles.size() != static_cast<std::size_t>(songCount)) {
            std::fprintf(stderr, "song_book_bench: wrong result for %s\n", label);
            std::exit(1);
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    // The first run is the one the window sees: its memory is fresh from the system.
    const double firstRun = milliseconds.front();
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("%-28s %6d songs %5.2f MB  first %6.2f ms  min %6.2f ms  median %6.2f ms\n", label, songCount,
        static_cast<double>(bytes.size()) / 1e6, firstRun, milliseconds.front(), milliseconds[milliseconds.size() / 2]);
}

}  // namespace

int main()
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "notica-song-book-bench.txt";
    timeReader("loadSongBook, UTF-8", path, false);
    timeReader("loadSongBook, Windows-1254", path, true);
    std::filesystem::remove(path);
    return 0;
}
