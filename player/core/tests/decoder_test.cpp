/*
 * Checks the two steps from a command line to tones: commandText() joins the arguments into one
 * text, and decodeNotes() reads that text two characters at a time into a table of frequencies and
 * lengths. The decoder cases compare status and tones together, so a refusal must also leave the
 * table empty.
 */
#include "decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace notica {
namespace {

using Tones = std::vector<std::pair<int, int>>;  // (frequency Hz, length ticks)

// The table counts its tones from 1, so the loop starts there and includes toneCount; index 0 is
// not a tone.
Tones tonesOf(const ToneTable& table)
{
    Tones tones;
    for (int k = 1; k <= table.toneCount; ++k)
        tones.emplace_back(table.toneFrequencies[k], table.toneLengths[k]);
    return tones;
}

struct DecodeCase {
    const char* text;
    DecodeStatus status;
    Tones tones;
};

TEST(DecodeNotes, DecodesEachPairIntoOneTone)
{
    // The first character of a pair picks the pitch and the second the length, with an even digit
    // from 2 to 6 also doubling the frequency: "31" is 523 Hz for 5 ticks, "44" is 2 * 587.33,
    // rounded to 1175, for 8. In "1292" the 9 takes over the 1760 Hz before it and the 2 doubles
    // that to 3520. A lone last character gets length 8.
    const std::vector<DecodeCase> cases = {
        {"314151", DecodeStatus::Ok, {{523, 5}, {587, 5}, {659, 5}}},
        {"", DecodeStatus::Ok, {}},
        {"3", DecodeStatus::Ok, {{523, 8}}},
        {"32", DecodeStatus::Ok, {{1046, 5}}},  // 1046.5: a tie goes to the even neighbour
        {"2226", DecodeStatus::Ok, {{1976, 5}, {1976, 12}}},
        {"1115", DecodeStatus::Ok, {{880, 5}, {880, 12}}},
        {"8085", DecodeStatus::Ok, {{32000, 8}, {32000, 12}}},
        {"1344", DecodeStatus::Ok, {{880, 8}, {1175, 8}}},
        {"1787", DecodeStatus::Ok, {{880, 15}, {32000, 15}}},
        {"19", DecodeStatus::Ok, {{880, 0}}},
        {"9121", DecodeStatus::Ok, {{0, 5}, {988, 5}}},
        {"1292", DecodeStatus::Ok, {{1760, 5}, {3520, 5}}},
        {"15X9", DecodeStatus::Ok, {{880, 12}, {880, 12}}},
        {"1A", DecodeStatus::Ok, {{880, 8}}},
        {"31 41", DecodeStatus::Ok, {{523, 5}, {1046, 8}, {880, 8}}},
        {"31 ", DecodeStatus::Ok, {{523, 5}, {523, 8}}},
        {"4252627281", DecodeStatus::Ok, {{1175, 5}, {1319, 5}, {1397, 5}, {1568, 5}, {32000, 5}}},
        // "82" doubles the rest; a sixth doubling of 880 gives 56320. Tones before the failing
        // pair are not handed on either.
        {"1292929292", DecodeStatus::Ok, {{1760, 5}, {3520, 5}, {7040, 5}, {14080, 5}, {28160, 5}}},
        {"82", DecodeStatus::Overflow, {}},
        {"129292929292", DecodeStatus::Overflow, {}},
        {"3182", DecodeStatus::Overflow, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const DecodeResult result = decodeNotes(c.text);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(tonesOf(result.table), c.tones);
    }
}

// Fills the table to its last index, then adds a single character. That half pair already counts
// as a tone, so pairCount reaches maxToneCount + 1, and the refusal hands on none of the tones
// that did fit.
TEST(DecodeNotes, RefusesMoreThanTheTableHolds)
{
    std::string text;
    for (int i = 0; i < maxToneCount; ++i)
        text += "17";
    const DecodeResult full = decodeNotes(text);
    EXPECT_EQ(full.status, DecodeStatus::Ok);
    EXPECT_EQ(full.table.toneCount, maxToneCount);
    EXPECT_EQ(full.table.toneFrequencies[maxToneCount], 880);
    EXPECT_EQ(full.table.toneLengths[maxToneCount], 15);

    const DecodeResult tooMany = decodeNotes(text + "1");
    EXPECT_EQ(tooMany.status, DecodeStatus::TooManyTones);
    EXPECT_EQ(tooMany.pairCount, maxToneCount + 1);
    EXPECT_EQ(tooMany.table.toneCount, 0);
}

TEST(CommandText, JoinsArgumentsDropsLeadingBlanksAndRaisesLetters)
{
    struct Case {
        std::vector<const char*> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"314151"}, "314151"},
        {{"31", "41"}, "31 41"},
        {{"  31", "x"}, "31 X"},
        {{"", "", "15x9"}, "15X9"},   // empty arguments still add their blanks, then leading ones go
        {{"31 "}, "31 "},              // blanks at the end stay
        {{"az", "\xc3\xa7z"}, "AZ \xc3\xa7Z"},  // only ASCII letters change; other bytes are kept
        {{"31\r41"}, "31"},            // the carriage return ends the command line
    };
    for (const Case& c : cases) {
        // The program name comes first, as in a real argv, and must not turn up in the text.
        std::vector<const char*> argv = {"notica"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(commandText(static_cast<int>(argv.size()), argv.data()), c.text);
    }
}

}  // namespace
}  // namespace notica
