#include "beep_notation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notica {
namespace {

using test::placedNotes;
using test::PlacedNote;

using Arguments = std::vector<std::string>;

Melody parsed(const Arguments& arguments)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseBeep(arguments, melody, error)) << error;
    return melody;
}

struct Note {
    int divisor;
    std::int64_t start;
    std::int64_t length;
    std::string name;
    bool operator==(const Note&) const = default;
};

void PrintTo(const Note& note, std::ostream* out)
{
    *out << "{" << note.divisor << ", " << note.start << ", " << note.length << ", " << note.name << "}";
}

std::vector<Note> notesOf(const Melody& melody)
{
    std::vector<Note> notes;
    for (const PlacedNote& note : placedNotes(melody)) {
        EXPECT_EQ(note.soundPeriods, note.lengthPeriods);
        notes.push_back({note.divisor, note.startPeriods, note.lengthPeriods, note.name});
    }
    return notes;
}

TEST(ParseBeep, TonesRepetitionsAndSilences)
{
    struct Case {
        Arguments arguments;
        std::vector<Note> notes;
    };
    // 200 ms are 116.52 periods, 100 ms 58.26, 50 ms 29.13.
    const std::vector<Case> cases = {
        {{}, {{2711, 0, 117, "440 Hz"}}},  // 440 Hz for 200 ms
        {{"-f", "1000", "-l", "100"}, {{1193, 0, 58, "1000 Hz"}}},
        {{"-f1000", "-l100"}, {{1193, 0, 58, "1000 Hz"}}},
        {{"-r", "3", "-l", "100", "-d", "50"},
         {{2711, 0, 58, "440 Hz"}, {0, 58, 29, "-d 50"}, {2711, 87, 59, "440 Hz"}, {0, 146, 29, "-d 50"},
          {2711, 175, 58, "440 Hz"}}},
        {{"-r", "2", "-l", "100", "-D", "50"},
         {{2711, 0, 58, "440 Hz"}, {0, 58, 29, "-D 50"}, {2711, 87, 59, "440 Hz"}, {0, 146, 29, "-D 50"}}},
        {{"-r", "2", "-D", "50", "-d", "100"},  // the later of -d and -D decides
         {{2711, 0, 117, "440 Hz"}, {0, 117, 58, "-d 100"}, {2711, 175, 116, "440 Hz"}}},
        {{"-f", "1000", "-l", "100", "-n", "-l", "50", "--new"},  // each note from the defaults again
         {{1193, 0, 58, "1000 Hz"}, {2711, 58, 29, "440 Hz"}, {2711, 87, 117, "440 Hz"}}},
        {{"-l", "0", "-r", "3"}, {{0, 0, 58, "-d 100"}, {0, 58, 59, "-d 100"}}},  // -l 0: silences only
        {{"-r", "0", "-D", "100", "-n", "-l", "50"}, {{2711, 0, 29, "440 Hz"}}},   // -r 0: nothing at all
        {{"-l", "0", "-D", "0", "-r", "2147483647"}, {}},
        {{"-f", "0440.50"}, {{2708, 0, 117, "440.5 Hz"}}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(notesOf(parsed(cases[k].arguments)), cases[k].notes) << "case " << k;
}

TEST(ParseBeep, FrequenciesToTheirExactDivisor)
{
    struct Case {
        const char* frequency;
        int divisor;
    };
    const std::vector<Case> cases = {
        {"440", 2711},
        {"440.5", 2708},
        {"582.607421875", 2048},                   // 1193180 / 2048 exactly
        {"582.6074218750000000000000000001", 2047}, // a hair above it
        {"582.6074218749999999999999999999", 2048},
        {"18.20648193359376", 65535},               // just above 1193180 / 65536
        {"32767", 36},
        {"32767.000", 36},
        {"1000.", 1193},
        {"20.5", 58203},
    };
    for (const Case& c : cases) {
        const Melody melody = parsed({"-f", c.frequency});
        ASSERT_EQ(placedNotes(melody).size(), 1u) << c.frequency;
        EXPECT_EQ(placedNotes(melody)[0].divisor, c.divisor) << c.frequency;
    }
}

TEST(ParseBeep, MillisecondsAddUpExactly)
{
    // 1 ms is 0.5826 periods: 1000 of them end at 582.61, and no note is placed at a drifting start.
    const Melody melody = parsed({"-l", "1", "-r", "1000", "-d", "0"});
    EXPECT_EQ(melody.totalPeriods(), 583);
    std::int64_t next = 0;
    for (const PlacedNote& note : placedNotes(melody)) {
        EXPECT_EQ(note.startPeriods, next);
        EXPECT_GE(note.lengthPeriods, 1);
        next += note.lengthPeriods;
    }
    EXPECT_EQ(next, 583);
    EXPECT_EQ(placedNotes(melody).size(), 583u);  // notes of 1 ms that start and end on one period add none
}

TEST(ParseBeep, RefusesWhatBeepWouldNotPlayNamingTheArgument)
{
    struct Case {
        Arguments arguments;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"-s"}, "argument 1: unknown option '-s'"},
        {{"-f", "440", "--verbose"}, "argument 3: unknown option '--verbose'"},
        {{"440"}, "argument 1: '440' is not an option"},
        {{"-"}, "argument 1: '-' is not an option"},
        {{"-l", "100", "-f"}, "argument 3: -f needs a frequency in Hz"},
        {{"-r"}, "argument 1: -r needs a count"},
        {{"-D"}, "argument 1: -D needs milliseconds"},
        {{"-f", "abc"}, "argument 2: -f needs a frequency in Hz, not 'abc'"},
        {{"-f", "12345678901234567890123456789x"}, "argument 2: -f needs a frequency in Hz, not '123456789012345678901234...'"},
        {{"0\n"}, "argument 1: '0\\x0A' is not an option"},  // the message stays one line
        {{"-f", "-5"}, "argument 2: -f needs a frequency in Hz, not '-5'"},
        {{"-f", "1e3"}, "argument 2: -f needs a frequency in Hz, not '1e3'"},
        {{"-f", "."}, "argument 2: -f needs a frequency in Hz, not '.'"},
        {{"-f", "0"}, "argument 2: frequency 0 Hz is below 18.21 Hz, whose timer divisor does not fit 16 bits"},
        {{"-f18.20648193359375"},
         "argument 1: frequency 18.206481933... Hz is below 18.21 Hz, whose timer divisor does not fit 16 bits"},
        {{"-f", "32767.00001"}, "argument 2: frequency 32767.00001 Hz is above 32767 Hz"},
        {{"-f", "100000"}, "argument 2: frequency 100000 Hz is above 32767 Hz"},
        {{"-l", "1.5"}, "argument 2: -l needs whole milliseconds 0-2147483647, not '1.5'"},
        {{"-d", "-1"}, "argument 2: -d needs whole milliseconds 0-2147483647, not '-1'"},
        {{"-l", "2147483648"}, "argument 2: -l needs whole milliseconds 0-2147483647, not '2147483648'"},
        {{"-r", "x"}, "argument 2: -r needs a whole count 0-2147483647, not 'x'"},
        {{"-f", "500", "-r", "524289"}, "argument 3: more than 1048576 notes"},
        // 50 years are 734.8 of the longest tones; the length adds up over every beep.
        {{"-l", "2147483647", "-r", "735", "-d", "0"}, "argument 3: the melody lasts more than 50 years"},
        {{"-l", "2147483647", "-r", "400", "-d", "0", "-n", "-l", "2147483647", "-r", "335", "-D", "1"},
         "argument 10: the melody lasts more than 50 years"},
    };
    for (const Case& c : cases) {
        Melody melody;
        melody.tones.resize(2);
        melody.noteNames.resize(2);
        std::string error;
        EXPECT_FALSE(parseBeep(c.arguments, melody, error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(melody.tones.empty()) << c.error;
    }
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseBeep({"-l", "2147483647", "-r", "734", "-d", "0"}, melody, error)) << error;
    EXPECT_LT(melody.totalPeriods(), std::int64_t{1} << 40);
}

}  // namespace
}  // namespace notica
