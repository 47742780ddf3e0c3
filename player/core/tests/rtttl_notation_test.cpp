#include "rtttl_notation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::placedNotes;
using test::PlacedNote;

// Reports a refusal with the text and the parser's message, then still returns the melody: gtest's
// ASSERT macros cannot be used in a function that returns a value.
Melody parsed(const std::string& text)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseRtttl(text, melody, error)) << text << ": " << error;
    return melody;
}

struct Note {
    int divisor;
    std::int64_t length;
    std::int64_t sound;  // to the period nearest 9/10 of the exact length; a rest's whole length
    std::string name;
    bool operator==(const Note&) const = default;
};

std::vector<Note> notesOf(const Melody& melody)
{
    std::vector<Note> notes;
    for (const PlacedNote& note : placedNotes(melody))
        notes.push_back({note.divisor, note.lengthPeriods, note.soundPeriods, note.name});
    return notes;
}

void PrintTo(const Note& note, std::ostream* out)
{
    *out << "{" << note.divisor << ", " << note.length << ", " << note.sound << ", " << note.name << "}";
}

TEST(ParseRtttl, NotesDurationsOctavesAndDots)
{
    struct Case {
        const char* text;
        std::vector<Note> notes;
    };
    // b=100: a quarter is 0.6 s, 349.56 periods, sounding 314.61; b=63 (the default) 0.95 s, 554.86
    // periods. Each note is silent for its last tenth, so repeated notes are heard apart.
    const std::vector<Case> cases = {
        {"x:b=100:a4", {{2711, 350, 315, "a4"}}},
        {"x::c", {{1140, 555, 499, "c6"}}},  // defaults d=4, o=6, b=63
        {"x:o=5,d=8,b=100:a,c#,4h", {{1355, 175, 157, "a5"}, {2152, 175, 157, "c#5"}, {1207, 349, 314, "h5"}}},
        {"x:b=100:8a#5., 8a#.5, 16e.7", {{1279, 262, 236, "a#5"}, {1279, 262, 236, "a#5"}, {452, 131, 118, "e7"}}},
        {"x:b=100:c3,b8,e#4,b#4",
         {{9121, 350, 315, "c3"}, {150, 349, 314, "b8"}, {3416, 350, 315, "e#4"}, {2280, 349, 314, "b#4"}}},
        {"x:b=100:e,e,e,e", {{904, 350, 315, "e6"}, {904, 349, 314, "e6"}, {904, 350, 315, "e6"}, {904, 349, 314, "e6"}}},
        {"x:b=100:p,8p.,2p5", {{0, 350, 350, "p"}, {0, 262, 262, "p"}, {0, 699, 699, "p"}}},
        {"x:b=900:32c", {{1140, 5, 4, "c6"}}},   // 4.86 periods
        {"x:b=900:64c", {{1140, 2, 2, "c6"}}},   // the shortest: 2.43 periods, its tenth rounds away
        {"x:b=1:1c.", {{1140, 209739, 188765, "c6"}}},  // the longest: 6 min
        {"X:D=8,O=4,B=100:A,C#5,P", {{2711, 175, 157, "a4"}, {2152, 175, 157, "c#5"}, {0, 174, 174, "p"}}},
        // As ringtone collections write them: '_' for '#' (PICAXE), 64ths, octaves 1 and 2 (ESC tunes).
        {"x:b=100:c_4,8f_,a_.5", {{4304, 350, 315, "c#4"}, {806, 174, 157, "f#6"}, {1279, 525, 472, "a#5"}}},
        {"x:d=64,o=2,b=100:c,1c1,8b1", {{18242, 22, 20, "c2"}, {36485, 1398, 1258, "c1"}, {19327, 175, 157, "b1"}}},
        {"x:o=1,b=100:c#", {{34437, 350, 315, "c#1"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notesOf(parsed(c.text)), c.notes) << c.text;
}

TEST(ParseRtttl, TheNameSettingsAndCommasLeaveRoom)
{
    struct Case {
        const char* text;
        std::size_t notes;
    };
    const std::vector<Case> cases = {
        {":d=4:c", 1},                            // an empty name
        {"My Song: the remix:d=4:c,d", 2},        // blanks and colons in the name
        {" x : d = 8 , o=5 ,b= 120 : c , d ,e ", 3},
        {"x:d=4,o=5,b=100,l=15,s=something,style=x:c", 1},  // other keys are passed over
        {"x:d=4,:c", 1},                          // a trailing comma in the settings
        {"x::c,d,", 2},                           // and after the last note
        {"x::c,d, \n", 2},
        {"x:d=4:", 0},                            // no notes
        {"x::  ", 0},
        {"x:d=2,d=8:c", 1},                       // the last setting of a key counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(placedNotes(parsed(c.text)).size(), c.notes) << c.text;
    EXPECT_EQ(placedNotes(parsed("x:d=2,d=8,b=120:c"))[0].lengthPeriods, 146);
    EXPECT_EQ(placedNotes(parsed(" x : d = 8 , o=5 ,b= 120 : c , d ,e "))[1].divisor, 2031);
}

TEST(ParseRtttl, StartsFollowTheExactSum)
{
    // b=100: a dotted sixteenth is 131.09 periods; 40 of them end at 5243.47.
    std::string text = "x:d=16,b=100:";
    for (int k = 0; k < 40; ++k)
        text += "c.,";
    const Melody melody = parsed(text);
    ASSERT_EQ(placedNotes(melody).size(), 40u);
    for (std::size_t k = 0; k < placedNotes(melody).size(); ++k) {
        // k * 131.086669921875 = k * 268465.5 / 2048, rounded, halves up.
        const std::int64_t exact2 = static_cast<std::int64_t>(k) * 536931;  // twice the numerator
        EXPECT_EQ(placedNotes(melody)[k].startPeriods, (exact2 + 2048) / 4096) << "note " << k;
    }
    EXPECT_EQ(melody.totalPeriods(), 5243);
}

TEST(ParseRtttl, RefusesWhatDoesNotFitNamingThePlace)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "column 1: expected name:settings:notes"},
        {"abc,d", "column 6: expected name:settings:notes"},
        {"x:c,d", "column 6: expected name:settings:notes"},
        {"x:d=3:c", "column 5: duration 3 is not 1, 2, 4, 8, 16, 32 or 64"},
        {"x:d=128:c", "column 5: duration 128 is not 1, 2, 4, 8, 16, 32 or 64"},
        {"x:o=0:c", "column 5: octave 0 out of range 1-8"},
        {"x:o=9:c", "column 5: octave 9 out of range 1-8"},
        {"x:b=0:c", "column 5: tempo 0 out of range 1-900"},
        {"x:b=901:c", "column 5: tempo 901 out of range 1-900"},
        {"x:b=:c", "column 5: b needs a number"},
        {"x:b=1x:c", "column 6: b needs a number"},
        {"x:d:c", "column 3: setting without '='"},
        {"x:=4:c", "column 3: setting without a name"},
        {"x:d=4,,o=5:c", "column 7: empty setting before a comma"},
        {"x::c,,d", "column 6: empty note before a comma"},
        {"x::,c", "column 4: empty note before a comma"},
        {"x::3c", "column 4: duration 3 is not 1, 2, 4, 8, 16, 32 or 64"},
        {"x::128c", "column 4: duration 128 is not 1, 2, 4, 8, 16, 32 or 64"},
        {"x::8", "column 5: expected a note after the duration"},
        {"x::c,q", "column 6: expected a note c, d, e, f, g, a, b, h or p, not 'q'"},
        {"x::8 c", "column 5: expected a note c, d, e, f, g, a, b, h or p, not a blank"},
        {"x::c 5", "column 5: a blank does not belong in a note"},
        {"x::p#", "column 5: a rest has no sharp"},
        {"x::p_", "column 5: a rest has no sharp"},
        {"x::c0", "column 5: octave 0 out of range 1-8"},
        {"x::c9", "column 5: octave 9 out of range 1-8"},
        {"x::c#_", "column 6: '_' does not belong in a note"},
        {"x::c45", "column 6: '5' does not belong in a note"},
        {"x::c..", "column 6: a second dot"},
        {"x::c.5.", "column 7: a second dot"},
        {"x::c##", "column 6: '#' does not belong in a note"},
        {"x::b#8", "column 4: b#8 is above b8"},
        {"x::c:d", "column 4: setting without '='"},  // the last two colons end the name and the settings
        // Columns count characters: "é" and "♪" take two and three bytes.
        {"Café:d=4:c,q", "column 12: expected a note c, d, e, f, g, a, b, h or p, not 'q'"},
        {"\xE2\x99\xAA x:b=0:c", "column 7: tempo 0 out of range 1-900"},
        // Several ringtones, one a line: an error names its line, and refuses the whole text.
        {"a:d=4:c\nb:d=4:c,q", "line 2, column 9: expected a note c, d, e, f, g, a, b, h or p, not 'q'"},
        {"a:d=4:c\r\n\r\nCafé:b=1000:c\r\n", "line 3, column 8: tempo 1000 out of range 1-900"},
        {"a:d=4:c\nnot a ringtone\nb::c", "line 2, column 15: expected name:settings:notes"},
        {"a:d=4:\nc,d\n", "line 2, column 4: expected name:settings:notes"},  // several lines: one ringtone each
        {"a::c\nb:c\n", "line 2, column 4: expected name:settings:notes"},
    };
    for (const Case& c : cases) {
        Melody melody;
        melody.tones.resize(2);
        melody.noteNames = {"x", "x"};
        std::string error;
        EXPECT_FALSE(parseRtttl(c.text, melody, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(melody.tones.empty()) << c.text;
    }
}

TEST(ParseRtttl, SeveralRingtonesPlayInOrderWithASecondBetweenAsParts)
{
    // b=100: a quarter is 349.56 periods; one second between two ringtones is 583 periods.
    const Melody melody = parsed("\r\nFirst:b=100:c,d\r\n\r\n  \nSecond One: d=8 ,b=100:e\n"
                                 "Third:b=100:f, g\n");
    const std::vector<Note> notes = {
        {1140, 350, 315, "c6"}, {1015, 349, 314, "d6"}, {0, 583, 583, "p"},
        {904, 175, 157, "e6"},  {0, 583, 583, "p"},     {854, 349, 315, "f6"}, {760, 350, 315, "g6"}};
    EXPECT_EQ(notesOf(melody), notes);
    ASSERT_EQ(melody.parts.size(), 3u);
    EXPECT_EQ(melody.parts[0].title, "First");
    EXPECT_EQ(melody.parts[0].firstNote, 1);
    EXPECT_EQ(melody.parts[1].title, "Second One");
    EXPECT_EQ(melody.parts[1].firstNote, 4);
    EXPECT_EQ(melody.parts[2].title, "Third");
    EXPECT_EQ(melody.parts[2].firstNote, 6);
    EXPECT_EQ(placedNotes(melody)[3].startPeriods, 1282);  // 699.12 + 583
    EXPECT_EQ(melody.totalPeriods(), 2739);           // 1282.12 + 174.78 + 583 + 699.12

    // Each ringtone starts from the defaults again; one ringtone alone is a melody of one piece.
    EXPECT_EQ(placedNotes(parsed("a:o=4,d=8:c\nb::c")).at(2).divisor, 1140);
    EXPECT_EQ(placedNotes(parsed("a:o=4,d=8:c\nb::c")).at(2).lengthPeriods, 555);
    EXPECT_TRUE(parsed("\n\nOnly:d=4:c\n\n").parts.empty());
}

}  // namespace
}  // namespace notica
