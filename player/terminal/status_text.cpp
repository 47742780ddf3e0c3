/*
 * Builds the status line as a string from the arguments alone; no state is kept between calls.
 * statusText() measures the fixed pieces first (part, full bar, times) and hands the columns left
 * over to notesThatFit(), which chooses a run of notes and has joinNotes() write it out. An empty
 * run sends statusText() on to its smaller layouts. Widths are counted before the inverse video
 * sequences go in, while visibleWidth() measures text that already holds them.
 */
#include "status_text.h"

#include "timeline.h"

#include <algorithm>
#include <cstdio>

namespace notica {

namespace {

constexpr std::string_view inverseOn = "\x1b[7m";
constexpr std::string_view inverseOff = "\x1b[27m";
constexpr std::string_view escHint = "Esc: stop";
constexpr std::string_view separator = "  ";
constexpr std::string_view moreBefore = ".. ";
constexpr std::string_view moreAfter = " ..";
constexpr int smallestBarCells = 5;
constexpr int defaultColumns = 80;

// Counts bytes, so an escape sequence would count as columns: measure notes before joinNotes()
// wraps one.
int width(std::string_view text) { return static_cast<int>(text.size()); }

std::string bracketed(std::string_view pair)
{
    std::string name = "[";
    for (const char c : pair)
        name += (c >= 0x20 && c < 0x7f) ? c : '?';
    name += ']';
    return name;
}

std::string progressBar(const StatusView& view, int cells)
{
    const std::int64_t total = view.totalNanoseconds;
    // The inner max keeps the upper bound at 0 or more, as std::clamp needs.
    const std::int64_t elapsed = std::clamp<std::int64_t>(view.elapsedNanoseconds, 0, std::max<std::int64_t>(total, 0));
    // Rounds down, so the last cell fills only at the very end: 4.99 s of 10 s in 20 cells gives
    // 9. A total of 0 shows a full bar and avoids the division.
    const int filled = total > 0 ? static_cast<int>(elapsed * cells / total) : cells;
    return "[" + std::string(static_cast<std::size_t>(filled), '#')
           + std::string(static_cast<std::size_t>(cells - filled), '-') + "]";
}

// The notes s..e-1 (0-based) between their markers, the current one in inverse video when sounding.
std::string joinNotes(const NoteNames& notes, int s, int e, int current, bool sounding)
{
    std::string text;
    if (s > 0)
        text += moreBefore;
    for (int i = s; i < e; ++i) {
        if (i > s)
            text += ' ';
        if (sounding && i == current) {
            text += inverseOn;
            text += notes[static_cast<std::size_t>(i)];
            text += inverseOff;
        } else {
            text += notes[static_cast<std::size_t>(i)];
        }
    }
    if (e < static_cast<int>(notes.size()))
        text += moreAfter;
    return text;
}

// The widest run of notes around the current one that fits `room` columns, with up to two notes
// before it for context and the rest after it; "" when not even the current note fits.
std::string notesThatFit(const NoteNames& notes, const StatusView& view, int room)
{
    const int n = static_cast<int>(notes.size());
    if (n == 0 || room <= 0)
        return {};
    const int current = std::clamp(view.currentNote - 1, 0, n - 1);
    // The run's width, counted only until it is past the room: melodies hold up to a million notes.
    const auto runWidth = [&](int s, int e) {
        // One space between neighbours, plus a marker on each side where notes are left out.
        int w = e - s - 1 + (s > 0 ? width(moreBefore) : 0) + (e < n ? width(moreAfter) : 0);
        if (w > room)
            return w;
        for (int i = s; i < e && w <= room; ++i)
            w += width(notes[static_cast<std::size_t>(i)]);
        return w;
    };
    if (runWidth(0, n) <= room)
        return joinNotes(notes, 0, n, current, view.sounding);
    int s = current;
    int e = current + 1;
    if (runWidth(s, e) > room)
        return {};
    // Reaching an end drops its marker, so the whole way to it may fit where one more note does not.
    const auto growLeft = [&](bool context) {
        while (s > 0 && (!context || current - s < 2)) {
            if (runWidth(s - 1, e) <= room)
                --s;
            else if (runWidth(0, e) <= room)
                s = 0;
            else
                break;
        }
    };
    growLeft(true);
    while (e < n) {
        if (runWidth(s, e + 1) <= room)
            ++e;
        else if (runWidth(s, n) <= room)
            e = n;
        else
            break;
    }
    // Near the end of the melody the right side runs out of notes, so the columns left go to
    // earlier ones.
    growLeft(false);
    return joinNotes(notes, s, e, current, view.sounding);
}

}  // namespace

std::string noteName(std::string_view pair)
{
    if (pair == "80")
        return "p";
    if (pair.size() != 2 || pair[0] < '1' || pair[0] > '7' || pair[1] < '1' || pair[1] > '8')
        return bracketed(pair);
    static constexpr std::string_view modifiers[] = {"", "+", "#", "#+"};
    // "26" gives 5: 5 % 4 picks "+", and 5 >= 4 picks upper case, so the name is "+B".
    const int second = pair[1] - '1';  // 0..7
    const char letter = static_cast<char>((second < 4 ? 'a' : 'A') + (pair[0] - '1'));
    return std::string(modifiers[second % 4]) + letter;
}

NoteNames noteNames(std::string_view commandText)
{
    NoteNames names;
    // substr() stops at the end of the text, so an odd last character reaches noteName() alone and
    // comes back in brackets.
    for (std::size_t p = 0; p < commandText.size(); p += 2)
        names.push_back(noteName(commandText.substr(p, 2)));
    return names;
}

std::string formatTime(std::int64_t nanoseconds)
{
    // Rounding comes before the split into minutes and seconds, so 59.96 s carries over to 1:00.0.
    const std::int64_t tenths = (std::max<std::int64_t>(nanoseconds, 0) + 50'000'000) / 100'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths % 600 / 10), static_cast<long long>(tenths % 10));
    return text;
}

int visibleWidth(std::string_view text)
{
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // Steps past '[' first, because it lies in the range of final bytes and would end the
            // sequence at once.
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e))
                ++i;
            continue;
        }
        ++columns;
    }
    return columns;
}

std::string statusText(const NoteNames& notes, const StatusView& view, int columns)
{
    const int room = (columns < 1 ? defaultColumns : columns) - 1;
    const std::string time = formatTime(view.elapsedNanoseconds) + " / " + formatTime(view.totalNanoseconds);
    std::string tail = std::string(separator) + time;
    if (!view.ended)
        tail += std::string(separator) + std::string(escHint);

    const std::string part = view.part.empty() ? std::string() : view.part + std::string(separator);
    const std::string fullBar = progressBar(view, statusBarCells);
    // With 80 columns, no part and a tail of 28, this leaves 79 - 22 - 28 - 2 = 27.
    const int notesRoom = room - width(part) - width(fullBar) - width(tail) - width(separator);
    const std::string shownNotes = notesThatFit(notes, view, notesRoom);
    if (!shownNotes.empty())
        return part + shownNotes + std::string(separator) + fullBar + tail;

    // The 2 is for the bar's brackets.
    const int barCells = std::min(statusBarCells, room - width(part) - width(tail) - 2);
    if (barCells >= smallestBarCells)
        return part + progressBar(view, barCells) + tail;
    const int plainBarCells = std::min(statusBarCells, room - width(tail) - 2);
    if (plainBarCells >= smallestBarCells)
        return progressBar(view, plainBarCells) + tail;
    // Without a bar before it, the tail's leading separator is dropped.
    if (width(tail) - width(separator) <= room)
        return tail.substr(separator.size());
    return time.substr(0, static_cast<std::size_t>(std::max(room, 0)));
}

}  // namespace notica
