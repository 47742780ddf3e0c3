// The note entry box keeps its text to the notation: cut at the first refused character, caret at the
// cut, whatever changed the text.

#include "window_fixture.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

class EntryBoxTest : public WindowTest {
protected:
    void SetUp() override
    {
        // These tests put their own text in the box, so no song book is passed.
        open(nullptr);
        controls->txt->setFocus();
    }
    QLineEdit* box() const { return controls->txt; }
};

TEST_F(EntryBoxTest, TypingARefusedCharacterDropsItAndTypingGoesOn)
{
    // The x lands at position 2 and is cut there, leaving the caret where typing can go on.
    QTest::keyClicks(box(), "cdx");
    EXPECT_EQ(box()->text(), "cd");
    EXPECT_EQ(box()->cursorPosition(), 2);
    QTest::keyClicks(box(), "e");
    EXPECT_EQ(box()->text(), "cde");

    QTest::keyClicks(box(), "P");  // upper-case P is no rest
    EXPECT_EQ(box()->text(), "cde");
    EXPECT_EQ(box()->cursorPosition(), 3);
    QTest::keyClicks(box(), "p #+AG");
    EXPECT_EQ(box()->text(), "cdep #+AG");
}

TEST_F(EntryBoxTest, InsertingInTheMiddleCutsTheRestAway)
{
    box()->setText("cdefg");
    box()->setCursorPosition(2);
    // The text becomes "cdxefg" for a moment. The cut at index 2 removes the x and also "efg",
    // although those are valid notes.
    QTest::keyClicks(box(), "x");
    EXPECT_EQ(box()->text(), "cd");
    EXPECT_EQ(box()->cursorPosition(), 2);
}

TEST_F(EntryBoxTest, PastingKeepsOnlyWhatStandsBeforeTheFirstRefusedCharacter)
{
    // The text is cut at "1", not cleaned of it: "fga" behind it is lost too.
    QGuiApplication::clipboard()->setText("cde1fga");
    QTest::keyClick(box(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box()->text(), "cde");
    EXPECT_EQ(box()->cursorPosition(), 3);

    box()->setText("ab");
    box()->setCursorPosition(1);
    // Pasted between a and b, this cuts at the tab: "acc" stays, while "dd" and the old "b" go.
    QGuiApplication::clipboard()->setText("cc\tdd");
    QTest::keyClick(box(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box()->text(), "acc");
    EXPECT_EQ(box()->cursorPosition(), 3);
}

TEST_F(EntryBoxTest, TextSetByTheProgramIsFilteredBeforeTheWriteReturns)
{
    struct Case {
        QString set;
        QString kept;
    };
    const Case cases[] = {
        {"ab|cd", "ab"},
        {"x", ""},
        {"  #+ + ", "  #+ + "},
        {"cd\te", "cd"},
        {"cd9e", "cd"},
        {QString::fromUtf8("cdşe"), "cd"},
        {QString::fromUtf8("ab\xF0\x9F\x8E\xB5g"), "ab"},  // outside the BMP: cut before the pair
        {"", ""},
    };
    for (const Case& c : cases) {
        // No event loop runs between the write and the checks, so a filter that worked through a
        // queued call would fail here.
        box()->setText(c.set);
        EXPECT_EQ(box()->text(), c.kept) << c.set.toStdString();
        // The caret stands at the end of what was kept, counted in UTF-16 units like
        // QString::size.
        EXPECT_EQ(box()->cursorPosition(), c.kept.size()) << c.set.toStdString();
    }
}

TEST_F(EntryBoxTest, HoldsAtMostAHundredCharacters)
{
    box()->setText(QString(150, 'c'));
    EXPECT_EQ(box()->text(), QString(100, 'c'));
    // A full box refuses even a valid note and pushes none of the old ones out.
    QTest::keyClicks(box(), "d");
    EXPECT_EQ(box()->text(), QString(100, 'c'));

    // The 99 c and the d make exactly 100 characters, so the length limit and the first refused
    // character end the text at the same place.
    box()->setText(QString(99, 'c') + "d1" + QString(20, 'e'));  // cut by the box first, then at "1"
    EXPECT_EQ(box()->text(), QString(99, 'c') + "d");
}

}  // namespace
