// The status line's text: note names from the codes, times, the bar, and what gives way when the
// terminal is narrow.

#include "status_text.h"

#include "decoder.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace notica;

namespace {

TEST(StatusText, NoteNamesFollowTheNotationAndBracketWhatItCannotWrite)
{
    struct Case {
        const char* pair;
        const char* name;
    };
    // The second digit picks the form: 1 to 4 lower case, 5 to 8 upper case, with the signs in the
    // same order. 80 has a name while 81 and 87 do not. Unprintable bytes become one ? each, so an
    // escape byte in the input does not reach the terminal through a name.
    const Case cases[] = {
        {"31", "c"},    {"32", "+c"},   {"33", "#c"},   {"34", "#+c"},  {"35", "C"},
        {"36", "+C"},   {"37", "#C"},   {"38", "#+C"},  {"11", "a"},    {"78", "#+G"},
        {"80", "p"},    {"87", "[87]"}, {"81", "[81]"}, {"19", "[19]"}, {"10", "[10]"},
        {"91", "[91]"}, {"X9", "[X9]"}, {"3", "[3]"},   {" 1", "[ 1]"}, {"\x1b[", "[?[]"},
        {"\xc3\xa7", "[??]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noteName(c.pair), c.name) << c.pair;
}

TEST(StatusText, OneNamePerPairOfTheCommandText)
{
    EXPECT_EQ(noteNames("314151" "3280"), (NoteNames{"c", "d", "e", "+c", "p"}));
    // The pairs of "15x9" as the player reads its command text.
    const char* argv[] = {"notica", "15x9"};
    EXPECT_EQ(noteNames(commandText(2, argv)), (NoteNames{"A", "[X9]"}));
    // A single character left at the end gets a bracketed name of its own.
    EXPECT_EQ(noteNames("31 "), (NoteNames{"c", "[ ]"}));
    EXPECT_TRUE(noteNames("").empty());
}

TEST(StatusText, TimesAreMinutesSecondsAndTenthsRoundedToTheNearest)
{
    struct Case {
        std::int64_t nanoseconds;
        const char* text;
    };
    // Half a tenth rounds up: 49'999'999 ns stays 0:00.0 and 50'000'000 gives 0:00.1. Rounding has
    // to come before the split into minutes, or 59.95 s would read 0:60.0 instead of 1:00.0.
    // Negative times show as zero.
    const Case cases[] = {
        {0, "0:00.0"},              {49'999'999, "0:00.0"},     {50'000'000, "0:00.1"},
        {850'000'000, "0:00.9"},    {1'249'999'999, "0:01.2"},  {59'949'999'999, "0:59.9"},
        {59'950'000'000, "1:00.0"}, {61'500'000'000, "1:01.5"}, {-5, "0:00.0"},
        {599'960'000'000, "10:00.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTime(c.nanoseconds), c.text) << c.nanoseconds;
}

TEST(StatusText, TheLongestMelodyShowsItsWholeTime)
{
    std::string longest;
    for (int i = 0; i < 100; ++i)
        longest += "17";
    EXPECT_EQ(formatTime(Timeline(melodyOf(decodeNotes(longest).table)).total(timer::nanosecondsPerSecond)), "1:25.0");  // 84.96 s
}

// StatusView counts notes from 1, so note 3 is "e" here; 0 stands before the first.
const NoteNames scale = {"c", "d", "e", "f", "g", "a", "b", "+c"};

StatusView at(int note, bool sounding, std::int64_t elapsed, std::int64_t total = 2'000'000'000, bool ended = false)
{
    return {note, sounding, elapsed, total, ended, {}};
}

TEST(StatusText, NarrowTerminalsDropTheNotesThenTheBarThenEscHint)
{
    const StatusView view = at(3, true, 500'000'000);
    struct Case {
        int columns;
        const char* text;
    };
    // The notes take 16 columns, the bar 22, the times 15, the hint 9 and each gap 2, which is 68
    // in all, and one column stays free. The bar shrinks to 5 cells before it goes: 36 columns
    // leave 35 - 30 = 5, while 35 leave 4 and drop it. 0 columns gives the same text as 80.
    const Case cases[] = {
        {80, "c d \x1b[7m" "e\x1b[27m f g a b +c  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {0, "c d \x1b[7m" "e\x1b[27m f g a b +c  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        // A run around the sounding note, two notes of context before it.
        {64, "c d \x1b[7m" "e\x1b[27m f ..  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {61, "c d \x1b[7m" "e\x1b[27m ..  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {60, ".. \x1b[7m" "e\x1b[27m ..  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {59, "[#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {40, "[##-------]  0:00.5 / 0:02.0  Esc: stop"},
        {36, "[#----]  0:00.5 / 0:02.0  Esc: stop"},
        {35, "0:00.5 / 0:02.0  Esc: stop"},
        {27, "0:00.5 / 0:02.0  Esc: stop"},
        {26, "0:00.5 / 0:02.0"},
        {10, "0:00.5 / "},
        {1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusText(scale, view, c.columns), c.text) << c.columns;
}

TEST(StatusText, APartsNameStandsFirstAndGoesWithTheBar)
{
    StatusView view = at(3, true, 500'000'000);
    view.part = "2/161 Mario";
    struct Case {
        int columns;
        const char* text;
    };
    // The name and its gap take 13 columns. At 49 columns 48 - 13 - 30 = 5 cells are left for the
    // bar; at 48 only 4 would be, so the name goes and the bar grows to 47 - 30 = 17 cells.
    const Case cases[] = {
        {94, "2/161 Mario  c d \x1b[7m" "e\x1b[27m f g a b +c  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {74, "2/161 Mario  c d \x1b[7m" "e\x1b[27m ..  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {73, "2/161 Mario  .. \x1b[7m" "e\x1b[27m ..  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {72, "2/161 Mario  [#####---------------]  0:00.5 / 0:02.0  Esc: stop"},
        {49, "2/161 Mario  [#----]  0:00.5 / 0:02.0  Esc: stop"},
        {48, "[####-------------]  0:00.5 / 0:02.0  Esc: stop"},  // then the bar without it
        {35, "0:00.5 / 0:02.0  Esc: stop"},
    };
    for (const Case& c : cases) {
        const std::string text = statusText(scale, view, c.columns);
        EXPECT_EQ(text, c.text) << c.columns;
        // visibleWidth must not count the inverse video sequences: at 74 columns the text fills
        // all 73 allowed.
        EXPECT_LE(visibleWidth(text), c.columns - 1) << c.columns;
    }
}

TEST(StatusText, NeverWiderThanTheTerminalLessOneColumn)
{
    NoteNames notes;
    // Names of 3 and 4 columns are mixed; with the gaps they take 433, so even at 400 columns the
    // run has to be cut.
    for (int i = 0; i < 100; ++i)
        notes.push_back(i % 3 ? "#+C" : "[87]");
    for (const StatusView& view : {at(1, false, 0), at(50, true, 1'000'000'000), at(100, true, 1'999'000'000)}) {
        for (int columns = 1; columns <= 400; ++columns) {
            const std::string text = statusText(notes, view, columns);
            EXPECT_LE(visibleWidth(text), columns - 1) << columns;
            if (columns >= 64 && view.sounding) {
                EXPECT_NE(text.find("\x1b[7m"), std::string::npos) << "sounding note missing at " << columns;
            }
        }
    }
}

// 1.9 of 2.0 s fills 19 of 20 cells. The run ".. g a b +c" is 11 wide and with the other 52 fills
// all 63 usable columns, so "f" no longer fits.
TEST(StatusText, TheRunFollowsTheNoteAndTheBarTheTime)
{
    // The last note sounding: the run reaches the end without a marker after it.
    EXPECT_EQ(statusText(scale, at(8, true, 1'900'000'000), 64),
              ".. g a b \x1b[7m+c\x1b[27m  [###################-]  0:01.9 / 0:02.0  Esc: stop");
    // All heard: every cell filled, the time equal to the total, nothing in inverse video.
    EXPECT_EQ(statusText(scale, at(8, false, 2'000'000'000), 80),
              "c d e f g a b +c  [####################]  0:02.0 / 0:02.0  Esc: stop");
    // Before the first tone, and a melody of no length at all.
    EXPECT_EQ(statusText({"[19]"}, at(0, false, 0, 0), 80), "[19]  [####################]  0:00.0 / 0:00.0  Esc: stop");
    // An inverse video sequence would break this prefix, so it also shows that no note is marked
    // before the first tone.
    EXPECT_EQ(statusText(scale, at(0, false, 0), 80).substr(0, 18), "c d e f g a b +c  ");
}

TEST(StatusText, TheLineThatStaysAfterTheEndHasNoEscHint)
{
    const StatusView view = at(8, false, 2'000'000'000, 2'000'000'000, true);
    struct Case {
        int columns;
        const char* text;
    };
    // Without the hint and its gap the full bar needs 39 columns, so it still fits at 40; at 30 it
    // has 29 - 19 = 10 cells.
    const Case cases[] = {
        {80, "c d e f g a b +c  [####################]  0:02.0 / 0:02.0"},
        {40, "[####################]  0:02.0 / 0:02.0"},
        {30, "[##########]  0:02.0 / 0:02.0"},
        {16, "0:02.0 / 0:02.0"},
        {10, "0:02.0 / "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusText(scale, view, c.columns), c.text) << c.columns;
}

}  // namespace
