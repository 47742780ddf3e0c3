#include "entry_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
