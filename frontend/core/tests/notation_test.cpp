#include "notation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct EncodeCase {
    std::string noteText;
    std::string codes;
};

TEST(EncodeNotes, EdgeCases)
{
    const std::vector<EncodeCase> cases = {
        {"", ""},
        {"cde", "314151"},
        {"AbC", "152135"},
        {"E#f", "5563"},        // the mark changes the note after it
        {"+a p", "1280"},
        {"#+G", "78"},
        {"+#G", "78"},
        {"##++b", "24"},        // repeated marks count once
        {"# a", "13"},          // a flag survives a blank
        {"#p a", "8011"},       // a rest consumes the flags
        {"+#p+a", "8012"},
        {"a#", "11"},           // a trailing flag is dropped
        {"P", ""},
        {"#+", ""},
        {"Hello", "51"},
        {"#xyz1\tc", "33"},     // passed-over characters leave a flag pending
        {"#\xC5\x9F" "c", "33"}, // so do the bytes of a UTF-8 letter (s-cedilla)
        {"hH", ""},             // letters next to the note range
        {"`@", ""},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(EncodeNotes(c.noteText), c.codes) << "note text \"" << c.noteText << '"';
}

// Each row: the note, then the codes for none, "+", "#", "#+" in lower case and then in upper case.
TEST(EncodeNotes, EveryNoteCode)
{
    const std::vector<std::pair<char, std::vector<std::string>>> rows = {
        {'a', {"11", "12", "13", "14", "15", "16", "17", "18"}},
        {'b', {"21", "22", "23", "24", "25", "26", "27", "28"}},
        {'c', {"31", "32", "33", "34", "35", "36", "37", "38"}},
        {'d', {"41", "42", "43", "44", "45", "46", "47", "48"}},
        {'e', {"51", "52", "53", "54", "55", "56", "57", "58"}},
        {'f', {"61", "62", "63", "64", "65", "66", "67", "68"}},
        {'g', {"71", "72", "73", "74", "75", "76", "77", "78"}},
        {'p', {"80", "80", "80", "80"}},
    };
    const std::vector<std::string> marks = {"", "+", "#", "#+"};
    for (const auto& [lower, codes] : rows) {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const char letter = i < 4 ? lower : static_cast<char>(lower - 'a' + 'A');
            const std::string noteText = marks[i % 4] + letter;
            EXPECT_EQ(EncodeNotes(noteText), codes[i]) << "note text \"" << noteText << '"';
        }
    }
}

TEST(EncodeNotes, HoldsAFullEntryBoxOfNotes)
{
    std::string noteText;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        noteText += (i % 2 == 0) ? "g" : "A";
        expected += (i % 2 == 0) ? "71" : "15";
    }
    const std::string codes = EncodeNotes(noteText);
    EXPECT_EQ(codes.size(), 200u);
    EXPECT_EQ(codes, expected);
}

// Every text of up to four characters drawn from a small alphabet: the result has two digits per
// note or rest, the first 1-8, the second 0 exactly for a rest and never 9.
TEST(EncodeNotes, CodeStringShape)
{
    const std::string alphabet = "aGpP#+ x";
    std::vector<std::string> texts = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& t : texts)
            for (const char c : alphabet)
                longer.push_back(t + c);
        texts = std::move(longer);
        for (const std::string& text : texts) {
            const std::string codes = EncodeNotes(text);
            std::size_t notes = 0;
            for (const char c : text)
                notes += (c == 'a' || c == 'G' || c == 'p') ? 1 : 0;
            ASSERT_EQ(codes.size(), 2 * notes) << text;
            for (std::size_t k = 0; k < codes.size(); k += 2) {
                ASSERT_TRUE(codes[k] >= '1' && codes[k] <= '8') << text;
                ASSERT_EQ(codes[k + 1] == '0', codes[k] == '8') << text;
                ASSERT_TRUE(codes[k + 1] >= '0' && codes[k + 1] <= '8') << text;
            }
        }
    }
}

TEST(EntryFilter, AcceptsExactlyTheNotationCharacters)
{
    const std::u16string accepted = u"ABCDEFGabcdefgp#+ ";
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        const auto unit = static_cast<char16_t>(c);
        EXPECT_EQ(notica::isNoteCharacter(unit), accepted.find(unit) != std::u16string::npos)
            << "code unit " << static_cast<unsigned>(c);
    }
}

TEST(EntryFilter, KeptLength)
{
    struct Case {
        std::u16string text;
        int kept;
    };
    const std::vector<Case> cases = {
        {u"", -1},
        {u"cdefgab CDEFGAB p #+", -1},
        {u"   #+", -1},
        {u"x", 0},
        {u"cd\u015Fe", 2},      // Turkish s-cedilla
        {u"cd\u0130", 2},       // Turkish dotted capital I
        {u"c\te", 1},
        {u"cdP", 2},
        {u"cde1fga", 3},        // the valid text behind the refused character goes too
        {u"cd|", 2},
        {u"ab\U0001F3B5", 2},   // a surrogate pair is refused at its first unit
    };
    for (const Case& c : cases)
        EXPECT_EQ(notica::keptLength(c.text), c.kept) << "case with kept length " << c.kept;
}


// What the box keeps of an insertion by the user: all, the part before the first refused character
// at the end of the text, or nothing where the cut would take what stands behind the insertion.
TEST(EntryFilter, KeepsOfAnInsertionOnlyWhatTakesNothingAway)
{
    struct Case {
        std::u16string inserted;
        std::size_t charactersBehind;
        std::optional<std::size_t> kept;
    };
    const Case cases[] = {
        {u"fg", 0, 2},
        {u"fg", 3, 2},
        {u"fgx", 0, 2},
        {u"fgx", 1, std::nullopt},
        {u"x", 0, std::nullopt},
        {u"1ab", 0, std::nullopt},
        {u"", 0, 0},
        {u"# +", 5, 3},
    };
    for (const Case& c : cases) {
        const std::string shown(c.inserted.begin(), c.inserted.end());
        EXPECT_EQ(notica::keptInsertion(c.inserted, c.charactersBehind), c.kept)
            << shown << " with " << c.charactersBehind << " behind";
    }
}

// A melody's ticks, as the player lays its tones out: short 5, long 12, rest 8, "#" 3 more.
TEST(MelodyLength, CountsTheTicksOfEveryNote)
{
    struct Case {
        const char* noteText;
        long ticks;
    };
    const Case cases[] = {
        {"", 0},        {"c", 5},       {"C", 12},  {"#c", 8},  {"#C", 15}, {"+c", 5}, {"#+c", 8},
        {"p", 8},       {"#p", 8},      {"cde", 15}, {"ccggaaG ffeeddC", 6 * 5 + 12 + 6 * 5 + 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notica::melodyTicks(EncodeNotes(c.noteText)), c.ticks) << c.noteText;
    EXPECT_NEAR(15 * notica::secondsPerTick, 0.8496, 0.0001);
}

}  // namespace
