#include "text_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace notica::notation {
namespace {

TEST(TextReader, ColumnsCountCharactersNotBytes)
{
    struct Case {
        std::string text;
        std::size_t index;
        std::size_t column;
    };
    const std::vector<Case> cases = {
        {"abc", 0, 1},
        {"abc", 2, 3},
        {"abc", 3, 4},                      // just after the text
        {"Caf\xC3\xA9:x", 5, 5},           // after a two-byte "é"
        {"\xE2\x99\xAA\xE2\x99\xAA!", 6, 3},  // after two three-byte "♪"
        {"\xF0\x9F\x8E\xB5x", 4, 2},        // after a four-byte character
        {"\xC3\xA9", 1, 2},                 // inside a character: the column after its first byte
        {"\xFF\xFEx", 2, 3},                // bytes that begin no UTF-8 character count one each
        {"ab", 10, 3},                      // past the end: the column after it
    };
    for (const Case& c : cases)
        EXPECT_EQ(columnOf(c.text, c.index), c.column) << c.text << " at " << c.index;
    EXPECT_EQ(columnError("x\xC3\xA9q", 3, "no 'q' here"), "column 3: no 'q' here");
}

TEST(TextReader, NumbersSaturateAtTheirCap)
{
    struct Case {
        std::string digits;
        std::uint64_t cap;
        std::uint64_t value;
    };
    const std::vector<Case> cases = {
        {"", 100, 0},
        {"0", 100, 0},
        {"007", 100, 7},
        {"100", 100, 100},
        {"101", 100, 100},
        {"99999999999999999999999999", 1'000'000, 1'000'000},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, UINT64_MAX},  // one more than 64 bits hold
        {"2147483647", 2147483648u, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberOf(c.digits, c.cap), c.value) << c.digits;
    EXPECT_EQ(digitsEnd("ab123c", 2), 5u);
    EXPECT_EQ(digitsEnd("ab123c", 1), 1u);
    EXPECT_EQ(digitsEnd("12", 0), 2u);
    EXPECT_EQ(digitsEnd("12", 2), 2u);
}

TEST(TextReader, AsciiCaseOnly)
{
    EXPECT_EQ(lowerAscii('Q'), 'q');
    EXPECT_EQ(upperAscii('q'), 'Q');
    EXPECT_EQ(lowerAscii('\xC9'), '\xC9');  // bytes beyond ASCII stay as they are
    EXPECT_EQ(upperAscii('['), '[');
    EXPECT_TRUE(equalsIgnoringCase("PlAy", "play"));
    EXPECT_FALSE(equalsIgnoringCase("play", "pla"));
    EXPECT_FALSE(equalsIgnoringCase("pl@y", "pl`y"));
}

}  // namespace
}  // namespace notica::notation
