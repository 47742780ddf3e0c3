/*
 * Feeds argument lists of the beep command to parseBeep and checks the notes, the remaining
 * options and the error messages that come back. Expected notes are written as divisor, start,
 * length and name, with times in timer periods, and notesOf() brings a parsed melody into that
 * form. Where the notes are the subject, parsed() does the parsing and expects success; the tests
 * of options and refusals call parseBeep themselves. Much of the arithmetic under test is
 * rounding: where a note ends in periods, and which whole divisor a frequency gets.
 */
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

// A note in the short form of the tables. It leaves out the sounding time, which notesOf() checks
// against the length instead.
struct Note {
    int divisor;
    std::int64_t start;
    std::int64_t length;
    std::string name;
    // Needed for EXPECT_EQ on whole vectors of notes.
    bool operator==(const Note&) const = default;
};

// GoogleTest finds this by its name in the namespace of Note and uses it in failure messages;
// without it a note would be shown as raw bytes.
void PrintTo(const Note& note, std::ostream* out)
{
    *out << "{" << note.divisor << ", " << note.start << ", " << note.length << ", " << note.name << "}";
}

std::vector<Note> notesOf(const Melody& melody)
{
    std::vector<Note> notes;
    for (const PlacedNote& note : placedNotes(melody)) {
        // A beep sounds for its full length, with no gap for articulation, so every note is
        // checked for that here before the sounding time is dropped.
        EXPECT_EQ(note.soundPeriods, note.lengthPeriods);
        notes.push_back({note.divisor, note.startPeriods, note.lengthPeriods, note.name});
    }
    return notes;
}

TEST(ParseBeep, TonesRepetitionsAndSilences)
{
    struct Case {
        Arguments arguments;
        // Silences are notes as well, with divisor 0 and named after the option that made them. -d
        // puts one between repetitions only, -D also one after the last.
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
        // As beep 1.4 reads them: milliseconds lose their decimal part; below 18.21 Hz is silence.
        {{"-l", "218.40", "-D", "21.7", "-n", "-l.9", "-D", "1."},
         {{2711, 0, 127, "440 Hz"}, {0, 127, 12, "-D 21"}, {0, 139, 1, "-D 1"}}},
        {{"-f", "0", "-l", "100", "-n", "-f", "18.2", "-n", "-f10"},
         {{0, 0, 58, "0 Hz"}, {0, 58, 117, "18.2 Hz"}, {0, 175, 116, "10 Hz"}}},
        // The options that sound nothing of their own leave the tones as they are.
        {{"-s", "-f", "1000", "-c", "-l", "100", "-e", "/dev/input/event3", "--verbose", "-h", "-V"},
         {{1193, 0, 58, "1000 Hz"}}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(notesOf(parsed(cases[k].arguments)), cases[k].notes) << "case " << k;
}

// The divisor is 1193180 over the frequency, rounded down: 440 Hz gives 2711.77 and so 2711.
TEST(ParseBeep, FrequenciesToTheirExactDivisor)
{
    struct Case {
        const char* frequency;
        int divisor;
    };
    // The cases around 582.607421875 differ from it in the 28th decimal place, which a double
    // cannot hold. Computed in floating point, all three would get the same divisor, so the
    // decimal text has to be compared exactly.
    const std::vector<Case> cases = {
        {"440", 2711},
        {"440.5", 2708},
        {"582.607421875", 2048},                   // 1193180 / 2048 exactly
        {"582.6074218750000000000000000001", 2047}, // a hair above it
        {"582.6074218749999999999999999999", 2048},
        {"18.20648193359376", 65535},               // just above 1193180 / 65536
        {"20000", 59},
        {"20000.000", 59},
        {"1000.", 1193},
        {"20.5", 58203},
    };
    for (const Case& c : cases) {
        const Melody melody = parsed({"-f", c.frequency});
        ASSERT_EQ(placedNotes(melody).size(), 1u) << c.frequency;
        // Indexing the first note relies on the ASSERT_EQ above, which leaves the test if there is
        // none.
        EXPECT_EQ(placedNotes(melody)[0].divisor, c.divisor) << c.frequency;
    }
}

TEST(ParseBeep, TheOtherOptionsOfBeep)
{
    struct Case {
        Arguments arguments;
        BeepOptions expected;
    };
    using Input = BeepOptions::Input;
    // The values stand in the order device, help, version, verbose, input, toneLines. Both -v and
    // -V ask for the version; only the long --verbose and --debug turn on the tone lines.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"-e", "/dev/input/event3"}, {"/dev/input/event3", false, false, false, Input::None, {}}},
        {{"-e/dev/pcspkr"}, {"/dev/pcspkr", false, false, false, Input::None, {}}},
        {{"-h"}, {"", true, false, false, Input::None, {}}},
        {{"--help"}, {"", true, false, false, Input::None, {}}},
        {{"-v"}, {"", false, true, false, Input::None, {}}},
        {{"-V"}, {"", false, true, false, Input::None, {}}},
        {{"--version"}, {"", false, true, false, Input::None, {}}},
        {{"-s"}, {"", false, false, false, Input::Lines, {}}},
        {{"-c"}, {"", false, false, false, Input::Characters, {}}},
        {{"-s", "-c"}, {"", false, false, false, Input::Characters, {}}},  // the later one counts
        // --verbose and --debug: a line per tone, silent ones included, the silences between none.
        {{"--debug", "-r", "2", "-n", "-f", "1", "-l", "5.5"},
         {"", false, false, true, Input::None, {"440 Hz for 200 ms", "440 Hz for 200 ms", "1 Hz for 5 ms"}}},
        {{"-l", "0", "--verbose"}, {"", false, false, true, Input::None, {}}},
    };
    for (const Case& c : cases) {
        Melody melody;
        std::string error;
        BeepOptions options;
        // A device from an earlier use must be gone after parsing, even when no -e is given: the
        // first case expects an empty one.
        options.device = "left over";
        ASSERT_TRUE(parseBeep(c.arguments, melody, error, options)) << error;
        EXPECT_EQ(options.device, c.expected.device);
        EXPECT_EQ(options.help, c.expected.help);
        EXPECT_EQ(options.version, c.expected.version);
        EXPECT_EQ(options.verbose, c.expected.verbose);
        EXPECT_EQ(options.input, c.expected.input);
        EXPECT_EQ(options.toneLines, c.expected.toneLines);
    }
}

// The first beep ends at 0.58, rounded to 1, the second at 1.17, also 1, and the third at 1.75,
// which is 2. The second therefore has no length and yields no note, while the third starts at 1
// without a gap.
TEST(ParseBeep, MillisecondsAddUpExactly)
{
    // 1 ms is 0.5826 periods: 1000 of them end at 582.61, and no note is placed at a drifting start.
    const Melody melody = parsed({"-l", "1", "-r", "1000", "-d", "0"});
    EXPECT_EQ(melody.totalPeriods(), 583);
    std::int64_t next = 0;
    for (const PlacedNote& note : placedNotes(melody)) {
        // Each note must start where the one before it ended, so neither a gap nor an overlap can
        // hide behind a correct total.
        EXPECT_EQ(note.startPeriods, next);
        EXPECT_GE(note.lengthPeriods, 1);
        next += note.lengthPeriods;
    }
    EXPECT_EQ(next, 583);
    EXPECT_EQ(placedNotes(melody).size(), 583u);  // notes of 1 ms that start and end on one period add none
}

// Arguments are counted from 1. A bad value is reported at its own position, but a missing value,
// or a count that makes the melody too long, at the position of the option.
TEST(ParseBeep, RefusesWhatBeepWouldNotPlayNamingTheArgument)
{
    struct Case {
        Arguments arguments;
        const char* error;
    };
    // In the case of 524289 beeps the default silences between them count as notes too: 524289 +
    // 524288 is 1048577, one over the limit. A quoted argument longer than 24 characters is cut
    // there and ends in dots.
    const std::vector<Case> cases = {
        {{"-x"}, "argument 1: unknown option '-x'"},
        {{"-f", "440", "--quiet"}, "argument 3: unknown option '--quiet'"},
        {{"-f", "440", "-e"}, "argument 3: -e needs a device"},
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
        {{"-f", "20000.00001"}, "argument 2: frequency 20000.00001 Hz is above 20000 Hz"},
        {{"-f", "100000"}, "argument 2: frequency 100000 Hz is above 20000 Hz"},
        {{"-l", "1.5x"}, "argument 2: -l needs milliseconds 0-2147483647, not '1.5x'"},
        {{"-l", "."}, "argument 2: -l needs milliseconds 0-2147483647, not '.'"},
        {{"-l", "1.2.3"}, "argument 2: -l needs milliseconds 0-2147483647, not '1.2.3'"},
        {{"-d", "-1"}, "argument 2: -d needs milliseconds 0-2147483647, not '-1'"},
        {{"-l", "2147483648"}, "argument 2: -l needs milliseconds 0-2147483647, not '2147483648'"},
        {{"-l", "2147483648.5"}, "argument 2: -l needs milliseconds 0-2147483647, not '2147483648.5'"},
        {{"-r", "2.5"}, "argument 2: -r needs a whole count 0-2147483647, not '2.5'"},
        {{"-r", "x"}, "argument 2: -r needs a whole count 0-2147483647, not 'x'"},
        {{"-f", "500", "-r", "524289"}, "argument 3: more than 1048576 notes"},
        // 50 years are 734.8 of the longest tones; the length adds up over every beep.
        {{"-l", "2147483647", "-r", "735", "-d", "0"}, "argument 3: the melody lasts more than 50 years"},
        {{"-l", "2147483647", "-r", "400", "-d", "0", "-n", "-l", "2147483647", "-r", "335", "-D", "1"},
         "argument 10: the melody lasts more than 50 years"},
    };
    for (const Case& c : cases) {
        Melody melody;
        // Filled beforehand, so that the check below shows a refusal clears the tones and does not
        // merely leave an empty melody empty.
        melody.tones.resize(2);
        melody.noteNames = {"x", "x"};
        std::string error;
        EXPECT_FALSE(parseBeep(c.arguments, melody, error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(melody.tones.empty()) << c.error;
    }
    Melody melody;
    std::string error;
    // The longest count still taken at this length, as 735 is refused above. It comes to about 918
    // thousand million periods, below the 1099511627776 of the next check.
    EXPECT_TRUE(parseBeep({"-l", "2147483647", "-r", "734", "-d", "0"}, melody, error)) << error;
    EXPECT_LT(melody.totalPeriods(), std::int64_t{1} << 40);
}

}  // namespace
}  // namespace notica
