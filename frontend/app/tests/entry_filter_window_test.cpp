// The note entry box keeps its text to the notation: a text set by the program is cut at its first
// refused character, caret at the cut; what the user adds is cut the same way, and a change of the
// user's whose cut would take away text the box held is refused whole.

#include "note_entry_box.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

namespace {

class EntryBoxTest : public WindowTest {
protected:
    void SetUp() override
    {
        open("-Cut\r\nab|cd\r\n-Scale\r\ncdefgab+c\r\n");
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

// A point of the box at which a drop lands before character position.
QPoint pointBefore(QLineEdit* box, int position)
{
    for (int x = 0; x < box->width(); ++x)
        if (box->cursorPositionAt(QPoint(x, box->height() / 2)) == position)
            return QPoint(x, box->height() / 2);
    ADD_FAILURE() << "no point of the box lies before position " << position;
    return {};
}

// Drops text from outside the box before character position.
void drop(QLineEdit* box, const QString& text, int position)
{
    QMimeData data;
    data.setText(text);
    const QPoint point = pointBefore(box, position);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    QDropEvent event(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
}

// Each change starts from a text typed in one go (one undo step) with the caret placed; then the
// text and caret after the change, whether the box beeped, and the text after Ctrl+Z and after
// Ctrl+Shift+Z.
struct ChangeCase {
    const char* name;
    QString typed;
    int caret;
    std::function<void()> change;
    QString text;
    int caretAfter;
    bool beeps;
    QString undone;
    QString redone;
};

void type(const QString& text, QLineEdit* box)
{
    QTest::keyClicks(box, text);
}

void paste(const QString& text, QLineEdit* box)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

TEST_F(EntryBoxTest, AUserChangeNeverCutsAwayWhatTheBoxHeld)
{
    QLineEdit* const box = this->box();
    const auto typing = [box](const char* text) { return [box, text] { type(text, box); }; };
    const auto pasting = [box](const char* text) { return [box, text] { paste(text, box); }; };
    const auto dropping = [box](const char* text, int at) { return [box, text, at] { drop(box, text, at); }; };
    const auto choosing = [this](int song) { return [this, song] { controls->sarkilar->setCurrentIndex(song); }; };
    const auto clearing = [this] { QTest::mouseClick(controls->Command2, Qt::LeftButton); };
    const ChangeCase cases[] = {
        {"typed in the middle", "cdefg", 2, typing("x"), "cdefg", 2, true, "", "cdefg"},
        {"typed over a selection", "cdefg", -1, typing("x"), "cdefg", 4, true, "", "cdefg"},
        {"typed at the end", "cde", 3, typing("x"), "cde", 3, true, "", "cde"},
        {"upper-case P typed at the end", "cde", 3, typing("P"), "cde", 3, true, "", "cde"},
        {"typed note at the end", "cde", 3, typing("p"), "cdep", 4, false, "", "cdep"},
        {"pasted at the end, cut", "cde", 3, pasting("fgx"), "cdefg", 5, true, "cde", "cdefg"},
        {"pasted into an empty box, cut", "", 0, pasting("cde1fga"), "cde", 3, true, "", "cde"},
        {"pasted in the middle with a refused character", "cde", 1, pasting("fgx"), "cde", 1, true, "", "cde"},
        {"pasted in the middle, all notes", "cde", 1, pasting("fg"), "cfgde", 3, false, "cde", "cfgde"},
        {"pasted in the middle with a tab", "ab", 1, pasting("cc\tdd"), "ab", 1, true, "", "ab"},
        {"pasted at the end, refused from its first character", "cde", 3, pasting("1ab"), "cde", 3, true, "", "cde"},
        {"dropped at the end, cut", "cde", 0, dropping("fgx", 3), "cdefg", 5, true, "cde", "cdefg"},
        {"dropped in the middle with a refused character", "cde", 0, dropping("fgx", 1), "cde", 0, true, "", "cde"},
        {"dropped in the middle, all notes", "cde", 0, dropping("ab", 1), "cabde", 3, false, "cde", "cabde"},
        {"the list's choice, cut by the filter", "cde", 3, choosing(0), "ab", 2, false, "cde", "ab"},
        {"the list's choice, all notes", "cde", 3, choosing(1), "cdefgab+c", 0, false, "cde", "cdefgab+c"},
        {"Temizle", "cde", 3, clearing, "", 0, false, "cde", ""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        controls->sarkilar->setCurrentIndex(-1);
        box->setText(QString());
        type(c.typed, box);
        if (c.caret < 0)
            box->setSelection(2, 2);
        else
            box->setCursorPosition(c.caret);
        QSignalSpy beeps(box, &QLineEdit::inputRejected);
        c.change();
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->cursorPosition(), c.caretAfter);
        EXPECT_EQ(!beeps.isEmpty(), c.beeps);
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(box->text(), c.undone) << "after Ctrl+Z";
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(box->text(), c.redone) << "after Ctrl+Shift+Z";
    }
}

// A refused character typed after Ctrl+Z keeps what Ctrl+Shift+Z can bring back.
TEST_F(EntryBoxTest, ARefusedCharacterKeepsTheRedoSteps)
{
    QTest::keyClicks(box(), "cde");
    QTest::keyClick(box(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box()->text(), "");
    QTest::keyClicks(box(), "x");
    QTest::keyClick(box(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(box()->text(), "cde");
}

// The box's context menu pastes by the same rule, and offers to save the melody.
TEST_F(EntryBoxTest, TheContextMenuPastesByTheSameRule)
{
    QTest::keyClicks(box(), "cde");
    QGuiApplication::clipboard()->setText("fgx");
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            seen.append(action->text() + (action->isEnabled() ? "" : " (disabled)"));
        for (QAction* action : menu->actions())
            if (NoteEntryBox::isPasteEntry(*action))
                action->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box(), &event);
    EXPECT_EQ(box()->text(), "cdefg");
    EXPECT_TRUE(seen.contains(QString::fromUtf8("Melodiyi kaydet…"))) << seen.join(" | ").toStdString();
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
