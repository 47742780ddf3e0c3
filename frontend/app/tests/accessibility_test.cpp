// What a screen reader finds: each control's role, name and description in the window's language,
// the window as a frame named after its caption; and the focus frame on "Dinle" from the start.

#include "interface_language.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>

namespace {

using AccessibilityTest = WindowTest;

struct Expected {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
    QString description;
};

// A failed ASSERT leaves only this helper, so the caller's loop still goes on to the remaining
// controls.
void expectAccessible(const Expected& e)
{
    // Qt keeps and owns the interface; it must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(e.widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), e.role) << e.name.toStdString();
    EXPECT_EQ(accessible->text(QAccessible::Name), e.name);
    EXPECT_EQ(accessible->text(QAccessible::Description), e.description);
}

TEST_F(AccessibilityTest, EveryControlHasARoleANameAndADescriptionInTurkish)
{
    // No translation object is made, so the texts are those the window has by default, in Turkish.
    // The table below reads the controls' pointers and therefore has to come after open.
    open(threeSongs);
    const Expected expected[] = {
        {window.get(), QAccessible::Window, "Zenvar_Notica",
         QString::fromUtf8("Nota yazın ya da şarkı listesinden seçin, bip sesleriyle dinleyin")},
        {controls->sarkilar, QAccessible::ComboBox, QString::fromUtf8("Şarkı listesi"),
         QString::fromUtf8("Buradan Şarkı Seçin")},
        {controls->txt, QAccessible::EditableText, "Notalar",
         QString::fromUtf8("Harflerle nota yazımı: c d e f g a b notalardır, büyük harf uzun notadır, önüne # gelen "
                           "nota uzar, önüne + gelen nota bir oktav tiz çalar, p sustur; Enter ya da \"Dinle\" "
                           "notaları çalar")},
        {controls->Command1, QAccessible::Button, "Dinle", QString::fromUtf8("Kutudaki notaları çalar")},
        {controls->Command2, QAccessible::Button, "Temizle",
         QString::fromUtf8("Kutuyu boşaltır ve şarkı seçimini kaldırır")},
    };
    for (const Expected& e : expected)
        expectAccessible(e);
}

TEST_F(AccessibilityTest, EveryControlHasARoleANameAndADescriptionInEnglish)
{
    // Made before open, so the window is built with the English texts, and kept until the test
    // ends.
    const InterfaceTranslation translation(InterfaceLanguage::English);
    open(threeSongs);
    const Expected expected[] = {
        {window.get(), QAccessible::Window, "Zenvar_Notica",
         "Write notes or choose a song from the list, and hear them as beeps"},
        {controls->sarkilar, QAccessible::ComboBox, "Song list", "Choose a song here"},
        {controls->txt, QAccessible::EditableText, "Notes",
         "Letter notation: c d e f g a b are the notes, an upper-case letter is a long note, # before a note makes "
         "it longer, + before a note plays it an octave higher, p is a rest; Enter or \"Listen\" plays the notes"},
        {controls->Command1, QAccessible::Button, "Listen", "Plays the notes in the box"},
        {controls->Command2, QAccessible::Button, "Clear", "Empties the box and clears the choice of song"},
    };
    for (const Expected& e : expected)
        expectAccessible(e);
}

// Also for a song whose title is empty, which leaves the caption empty.
TEST_F(AccessibilityTest, TheWindowIsNamedAfterItsCaption)
{
    open("-Scale [*]\r\ncde\r\n-\r\nd\r\n");
    // Asked for once, before any song is chosen: the same interface has to follow each later
    // change of the caption.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.get());
    // Each step is a list index and the name expected after choosing it. Row 1 is the song with
    // the empty title and -1 is no song; both give the program's name. Row 0 contains "[*]", which
    // Qt treats as the place of the modified mark in a window title, so the name must still carry
    // it literally. Coming back to row 0 shows that an emptied caption does not stick.
    const std::pair<int, QString> steps[] = {{0, "Scale [*]"}, {1, "Zenvar_Notica"}, {0, "Scale [*]"}, {-1, "Zenvar_Notica"}};
    for (const auto& [song, name] : steps) {
        controls->sarkilar->setCurrentIndex(song);
        EXPECT_EQ(accessible->text(QAccessible::Name), name) << song;
    }
}

// "Dinle" looks at the start as after Tab and Shift+Tab, and not as without the focus: typing goes
// where the frame shows.
TEST_F(AccessibilityTest, TheFocusFrameOnDinleShowsFromTheFirstPaint)
{
    open(threeSongs);
    window->activateWindow();
    // Activation is asynchronous, and a button draws its focus frame only in an active window.
    // Grabbing earlier could take a picture without the frame.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Nothing has set the focus here: the button has to hold it from opening.
    ASSERT_EQ(QApplication::focusWidget(), controls->Command1);
    const QImage atStart = controls->Command1->grab().toImage();

    // Tab moves the focus from the button to the note box, and Shift+Tab below brings it back,
    // which gives the two pictures to compare with the first.
    QTest::keyClick(controls->Command1, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), controls->txt);
    const QImage withoutFocus = controls->Command1->grab().toImage();
    QTest::keyClick(controls->txt, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), controls->Command1);
    const QImage afterBacktab = controls->Command1->grab().toImage();

    EXPECT_EQ(atStart, afterBacktab);
    // Without this check the one above would also pass if the frame were never drawn at all.
    EXPECT_NE(atStart, withoutFocus);
}

}  // namespace
