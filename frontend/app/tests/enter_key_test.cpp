// Enter plays what the box holds and clicks a focused button; a held Enter's repeats start nothing.

#include "window_fixture.h"

#include <QApplication>
#include <QKeyEvent>

namespace {

using EnterKeyTest = WindowTest;

// Sends one key press marked as auto-repeat by the last constructor argument, which is what a held
// key produces after its first press. QTest::keyClick sends fresh presses, so the event is built
// by hand.
void pressHeldEnter(QWidget* widget)
{
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(widget, &repeat);
}

TEST_F(EnterKeyTest, EnterInTheBoxPlaysWhatItHolds)
{
    open(threeSongs);
    controls->sarkilar->setCurrentIndex(0);
    controls->txt->setFocus();
    QTest::keyClick(controls->txt, Qt::Key_Return);
    QTest::keyClick(controls->txt, Qt::Key_Enter, Qt::KeypadModifier);
    pressHeldEnter(controls->txt);
    // One start for Return and one for the keypad's Enter; the repeat adds none.
    ASSERT_EQ(record->launches.size(), 2u);
    for (const LaunchCall& call : record->launches) {
        // Two digits a note: c d e f g a b give 31 41 51 61 71 11 21, and +c, an octave higher,
        // gives 32.
        EXPECT_EQ(call.arguments, std::vector<std::string>{"3141516171112132"});
        EXPECT_EQ(call.title, "Scale");
    }
    EXPECT_EQ(controls->txt->text(), "cdefgab+c");

    record->launches.clear();
    controls->txt->setText("   ");  // as "Dinle": a blank box plays nothing
    QTest::keyClick(controls->txt, Qt::Key_Return);
    EXPECT_TRUE(record->launches.empty());
}

TEST_F(EnterKeyTest, EnterOnAFocusedButtonClicksIt)
{
    open(threeSongs);
    controls->sarkilar->setCurrentIndex(1);
    controls->Command1->setFocus();
    QTest::keyClick(controls->Command1, Qt::Key_Return);
    // Sent between two real presses, so a repeat that clicked would make three starts instead of
    // two.
    pressHeldEnter(controls->Command1);
    QTest::keyClick(controls->Command1, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(record->launches.size(), 2u);

    controls->Command2->setFocus();
    pressHeldEnter(controls->Command2);
    // The song is still chosen, so the repeat did not click "Temizle"; the real press below does.
    EXPECT_EQ(controls->sarkilar->currentIndex(), 1);
    QTest::keyClick(controls->Command2, Qt::Key_Return);
    EXPECT_EQ(controls->sarkilar->currentIndex(), -1);
    EXPECT_TRUE(controls->txt->text().isEmpty());
    EXPECT_EQ(record->launches.size(), 2u);
}

}  // namespace
