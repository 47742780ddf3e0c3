/*
 * Runs small BASIC programs through parseBasicProgram and compares the result with the melody
 * parseMml makes of the one PLAY string the program amounts to. Both melodies pass through
 * shown(), so a case states its expectation in notation instead of divisors and periods. Programs
 * that must be taken go through programOf(), which expects success, while the refusals and the
 * edge of the PLAY limit call the parser directly and look at its error line.
 */
#include "basic_program.h"
#include "mml_notation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace notica {
namespace {

struct Played {
    Melody melody;
    std::vector<std::string> warnings;
};

// A failed parse is recorded with the program and its error, but the test goes on with whatever
// the melody then holds, so a later comparison may fail as well.
Played programOf(const std::string& text)
{
    Played played;
    std::string error;
    EXPECT_TRUE(parseBasicProgram(text, played.melody, error, played.warnings)) << text << ": " << error;
    return played;
}

// The notes as one line of text, to compare two melodies whole.
std::string shown(const Melody& melody)
{
    // Sound and length are written apart, so two melodies that differ only in articulation, as
    // with MS, do not compare equal. The total at the end also counts, should the listed notes
    // agree and the lengths of the melodies not.
    std::string text;
    for (const test::PlacedNote& n : test::placedNotes(melody))
        text += n.name + "/" + std::to_string(n.divisor) + "@" + std::to_string(n.startPeriods) + "+"
                + std::to_string(n.soundPeriods) + "/" + std::to_string(n.lengthPeriods) + " ";
    return text + "end " + std::to_string(melody.totalPeriods());
}

std::string mmlShown(const std::string& text)
{
    Melody melody;
    std::string error;
    EXPECT_TRUE(parseMml(text, melody, error)) << error;
    return shown(melody);
}

TEST(ParseBasicProgram, PlaysItsPlayStatementsAsIfRunStraightThroughOnce)
{
    struct Case {
        const char* program;
        const char* play;  // the one PLAY string the program amounts to
    };
    // Both arms of an IF run in order, assignments included: with A$ set to F and then to G, the
    // later PLAY A$ gives G. The word then inside the quotes of that condition must not be taken
    // for the keyword.
    const std::vector<Case> cases = {
        {"10 PLAY \"C D E\"\n", "C D E"},
        {"PLAY \"CDE\"", "CDE"},  // no line numbers, no last line end
        {"10 A$ = \"CDE\"\n20 PLAY A$\n", "CDE"},
        {"10 A$=\"C\":A$=A$+\"D\"\n20 B$ = \"E\"\n30 PLAY A$ + B$+\"F\"\n", "CDEF"},
        {"10 let melody.one$ = \"c\": play MELODY.ONE$\n", "c"},  // either case, dots in names
        {"10 LET A$ = \"C\"\n20 A$ = \"D\"\n30 PLAY A$\n", "D"},  // the latest assignment counts
        // Tempo, octave, length and articulation carry from one PLAY to the next.
        {"10 PLAY \"T200 O3 L8 MS\"\n20 PLAY \"C\"\n30 PLAY \"D\"\n", "T200 O3 L8 MS C D"},
        {"10 PLAY \"O5\": PLAY \">C\"\n", "O6 C"},
        // Comments, colons inside literals, literals open at the end of the line.
        {"10 REM PLAY \"C\"\n20 ' PLAY \"D\"\n30 PLAY \"E\" ' PLAY \"F\"\n40 PLAY \"G\": REM PLAY \"A\"\n", "E G"},
        {"10 PRINT \"PLAY: 'x\": PLAY \"C\"\n", "C"},
        {"10 PLAY \"CDE\n20 PLAY \"F\n", "CDE F"},
        // Other statements are passed over; a loop plays once.
        {"10 CLS\n20 FOR I = 1 TO 3\n30 PLAY \"C\"\n40 NEXT I\n50 END\n", "C"},
        {"10 PLAY ON\n20 PLAY \"C\"\n30 PLAY OFF: PLAY STOP\n", "C"},
        {"10 PLAYER$ = \"C\"\r\n20 PLAY PLAYER$\r\n", "C"},  // CR LF ends; a name that begins with PLAY
        {"   10   PLAY   \"C\"  \t\n", "C"},
        // Both branches of an IF, in the order in which they stand; a THEN of a line number plays nothing.
        {"10 IF X > 1 THEN PLAY \"C\" ELSE PLAY \"D\": PLAY \"E\"\n", "C D E"},
        {"10 if a$ = \"then\" then a$ = \"F\" else a$ = \"G\"\n20 PLAY A$\n", "G"},
        {"10 IF X THEN 100\n20 IF Y THEN PLAY \"C\"\n30 ELSE PLAY \"D\"\n", "C D"},
    };
    for (const Case& c : cases) {
        const Played played = programOf(c.program);
        EXPECT_EQ(shown(played.melody), mmlShown(c.play)) << c.program;
        // The message calls front() on the warnings, which an empty list does not allow.
        // GoogleTest evaluates it only when the check fails, and then there is at least one.
        EXPECT_TRUE(played.warnings.empty()) << c.program << ": " << played.warnings.front();
    }
}

TEST(ParseBasicProgram, PassesOverAPlayItCannotWorkOutWithAWarning)
{
    struct Case {
        const char* program;
        const char* warning;
    };
    // A string counts as known only if its latest assignment is: A$ = INKEY$ makes the earlier "C"
    // unusable. A sum with one unknown part is dropped whole, so the known part of it is not
    // played either.
    const std::vector<Case> cases = {
        {"10 PLAY X$\n", "line 10: PLAY passed over: its argument is not a string of the program"},
        {"10 PLAY \"X\" + VARPTR$(A$)\n", "line 10: PLAY passed over: its argument is not a string of the program"},
        {"10 A$ = \"C\"\n20 A$ = INKEY$\n30 PLAY A$\n",
         "line 30: PLAY passed over: its argument is not a string of the program"},
        {"10 A$ = \"C\"\n20 PLAY A$ + CHR$(65)\n", "line 20: PLAY passed over: its argument is not a string of the program"},
        {"CLS\nPLAY M$\n", "line 2: PLAY passed over: its argument is not a string of the program"},  // its line in the file
    };
    for (const Case& c : cases) {
        // The added PLAY "G" gives the parser something to play, since a program without that is
        // refused. Each case must end its last line, or the addition would run into it.
        const Played played = programOf(std::string(c.program) + "99 PLAY \"G\"\n");
        EXPECT_EQ(played.warnings, std::vector<std::string>{c.warning}) << c.program;
        EXPECT_EQ(shown(played.melody), mmlShown("G")) << c.program;
    }
}

TEST(ParseBasicProgram, RefusesWhatItCannotPlayNamingTheLine)
{
    // The program is a std::string, not a pointer, because the binary case contains a zero byte
    // that would cut a C string short.
    struct Case {
        std::string program;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "no PLAY statement with a string to play"},
        {"10 PRINT \"HELLO\"\n20 END\n", "no PLAY statement with a string to play"},
        {"10 PLAY A$\n", "no PLAY statement with a string to play"},
        {"10 REM PLAY \"C\"\n", "no PLAY statement with a string to play"},
        {std::string("\xFF\x1A\x12\x0A\x00\x8D", 6),
         "a tokenised GW-BASIC program (binary); save it as text in GW-BASIC: SAVE \"NAME\",A"},
        {"\xFE\x01\x02", "a tokenised GW-BASIC program (binary); save it as text in GW-BASIC: SAVE \"NAME\",A"},
        {"10 PLAY \"C\"\n20 PLAY \"C X\"\n", "line 20, PLAY string column 3: unknown command 'X'"},
        {"PLAY \"T40\"\nPLAY \"T300\"\n", "line 2, PLAY string column 2: tempo 300 out of range 32-255"},
        {"10 A$ = \"CDEFGAB\"\n" + std::string(20, 'x') + "\n" + [] {
             std::string doubling;
             for (int k = 0; k < 18; ++k)
                 doubling += "A$ = A$ + A$\n";
             return doubling;
         }(),
         "line 20: a string longer than 1 MiB"},
        {std::string(maxNotationBytes + 1, ' '), "the program is longer than 1 MiB"},
        {"A$ = \"" + std::string(1 << 19, ';') + "\"\n" + [] {
             std::string copies;  // 32 copies of half a MiB, as many names
             for (int k = 0; k < 32; ++k)
                 copies += "B" + std::to_string(k) + "$ = A$\n";
             return copies;
         }(),
         "line 33: the program's strings come to more than 16 MiB in all"},
    };
    for (const Case& c : cases) {
        Melody melody;
        // Melody and warnings start out filled, to show that a refusal empties the melody and that
        // old warnings do not survive a new parse.
        melody.tones.resize(1);
        melody.noteNames = {"x"};
        std::string error;
        std::vector<std::string> warnings = {"left over"};
        EXPECT_FALSE(parseBasicProgram(c.program, melody, error, warnings)) << c.program;
        EXPECT_EQ(error, c.error) << c.program.substr(0, 40);
        EXPECT_TRUE(melody.tones.empty() && melody.noteNames.empty());
        // The lone PLAY A$ is first passed over with a warning and then leaves nothing to play, so
        // this one refusal carries a warning too.
        EXPECT_EQ(warnings.size(), c.program == "10 PLAY A$\n" ? 1u : 0u) << c.program.substr(0, 40);
    }
}

TEST(ParseBasicProgram, IfsWithinIfsAreReadSixteenDeep)
{
    std::string ifs;
    for (int k = 0; k < 16; ++k)
        ifs += "IF X THEN ";
    EXPECT_EQ(shown(programOf(ifs + "PLAY \"C\"\nPLAY \"D\"").melody), mmlShown("C D"));
    // Deeper ones are passed over, however deep: no reading of its own runs out of stack.
    std::string deep;
    // At ten bytes each, these come to 1000000 bytes, just under the 1 MiB a program may have. A
    // much higher count would be refused for its size and no longer test the depth.
    for (int k = 0; k < 100000; ++k)
        deep += "IF X THEN ";
    EXPECT_EQ(shown(programOf(deep + "PLAY \"C\"\nPLAY \"D\"").melody), mmlShown("D"));
    std::string elses;
    for (int k = 0; k < 100000; ++k)
        elses += "ELSE ";
    EXPECT_EQ(shown(programOf(elses + "PLAY \"C\"\nPLAY \"D\"").melody), mmlShown("D"));
}

TEST(ParseBasicProgram, ThePlayStringsTogetherHoldAtMostOneMebibyte)
{
    // 64 KiB played 16 times is 1 MiB: taken; once more is refused.
    std::string program = "A$ = \"C" + std::string(65535, ';') + "\"\n";
    for (int k = 0; k < 16; ++k)
        program += "PLAY A$\n";
    Melody melody;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(parseBasicProgram(program, melody, error, warnings)) << error;
    // One note per PLAY: the 65535 semicolons after each C add none.
    EXPECT_EQ(melody.noteNames.size(), 16u);
    EXPECT_FALSE(parseBasicProgram(program + "PLAY \"C\"\n", melody, error, warnings));
    EXPECT_EQ(error, "line 18: the PLAY strings hold more than 1 MiB in all");
}

}  // namespace
}  // namespace notica
