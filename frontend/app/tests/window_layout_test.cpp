// The window's frame, places, colours, tooltips and keyboard order.

#include "window_fixture.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QAbstractItemView>
#include <QScrollBar>

namespace {

using WindowLayoutTest = WindowTest;

// Checks the look and the keyboard handling of the window after open() has shown it, since
// geometry, focus and popup rows are only settled on a shown window. Expected places are fixed
// pixel values in the window's own coordinates, so moving or resizing a control means changing the
// numbers here, including the sample points of the colour test. Nothing is played: a button press
// would only add to the record.
TEST_F(WindowLayoutTest, ClientAreaAndControlsStandAtTheirPlaces)
{
    open(threeSongs);
    EXPECT_EQ(window->size(), QSize(251, 122));
    EXPECT_EQ(controls->sarkilar->geometry(), QRect(13, 15, 226, 21));
    EXPECT_EQ(controls->txt->geometry(), QRect(11, 49, 230, 24));
    EXPECT_EQ(controls->Command2->geometry(), QRect(14, 84, 49, 26));
    EXPECT_EQ(controls->Command1->geometry(), QRect(174, 85, 49, 26));
    EXPECT_EQ(controls->Command1->text(), "Dinle");
    EXPECT_EQ(controls->Command2->text(), "Temizle");
    EXPECT_FALSE(controls->sarkilar->isEditable());
    EXPECT_EQ(controls->txt->maxLength(), 100);

    const QPoint screenCentre = window->screen()->availableGeometry().center();
    // Halving whole pixel sizes can round either way, so the centres may differ by one pixel in
    // one direction.
    EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 1);
}

TEST_F(WindowLayoutTest, FixedFrameWithACloseBoxOnly)
{
    open(nullptr);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Window));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::Dialog));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), QSize(251, 122));
    EXPECT_EQ(window->maximumSize(), QSize(251, 122));
}

TEST_F(WindowLayoutTest, BlackGroundWhileTheControlsKeepTheToolkitColours)
{
    open(threeSongs);
    const QImage picture = window->grab().toImage();
    // The points lie outside the controls: two opposite corners, the gap between the list (ending
    // at y 35) and the box (starting at 49), the space between the buttons (x 63 to 173), and the
    // strip left of the box, which starts at x 11.
    for (const QPoint point : {QPoint(0, 0), QPoint(250, 121), QPoint(120, 42), QPoint(120, 100), QPoint(5, 60)})
        EXPECT_EQ(picture.pixelColor(point), QColor(Qt::black)) << point.x() << "," << point.y();
    // Inside the controls the application's colours show, not the window's black.
    const QPoint insideButton = controls->Command1->geometry().topLeft() + QPoint(4, 4);
    EXPECT_NE(picture.pixelColor(insideButton), QColor(Qt::black));
    const QPoint insideBox = controls->txt->geometry().topLeft() + QPoint(6, 12);
    EXPECT_EQ(picture.pixelColor(insideBox), QApplication::palette().color(QPalette::Base));

    const QPalette application = QApplication::palette();
    // Child widgets inherit a palette set on their parent, so the window's black could reach them.
    // The list's drop-down view is a widget of its own and is checked too. The casts give the
    // braced list one common type.
    for (QWidget* control : {static_cast<QWidget*>(controls->sarkilar), static_cast<QWidget*>(controls->txt),
                             static_cast<QWidget*>(controls->Command1), static_cast<QWidget*>(controls->Command2),
                             static_cast<QWidget*>(controls->sarkilar->view())})
        EXPECT_EQ(control->palette(), application) << control->metaObject()->className();
}

TEST_F(WindowLayoutTest, CarriesTheEmbeddedIcon)
{
    open(nullptr);
    const QList<QSize> sizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32))) << sizes.size();
}

TEST_F(WindowLayoutTest, TooltipsAsWritten)
{
    open(nullptr);
    EXPECT_EQ(controls->sarkilar->toolTip(), QString::fromUtf8("Buradan Şarkı Seçin"));
    const QString boxTip = QString::fromUtf8("Notaları buraya yazın ve \"Dinle\" tuşuna basın");
    EXPECT_EQ(controls->txt->toolTip(), boxTip);
    // Counts UTF-16 units, one for each Turkish letter here. The same text takes 49 bytes in
    // UTF-8, so a tip decoded byte by byte would be too long.
    EXPECT_EQ(controls->txt->toolTip().size(), 45);
    EXPECT_TRUE(controls->Command1->toolTip().isEmpty());
    EXPECT_TRUE(controls->Command2->toolTip().isEmpty());
}

TEST_F(WindowLayoutTest, FocusStartsOnDinleAndTabGoesBoxTemizleList)
{
    open(threeSongs);
    window->activateWindow();
    // Without an active window there is no focus widget, and the key clicks below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), controls->Command1);
    const QWidget* order[] = {controls->txt, controls->Command2, controls->sarkilar, controls->Command1};
    for (const QWidget* next : order) {
        // Tab goes to whichever widget has the focus now, so the four steps follow the real chain
        // and must close the circle at Command1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(WindowLayoutTest, NeitherButtonIsADefaultButton)
{
    open(nullptr);
    for (QPushButton* button : {controls->Command1, controls->Command2}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    // Esc in the box reaches no button and closes nothing.
    controls->txt->setText("cde");
    // In a QDialog this key would close the window.
    QTest::keyClick(controls->txt, Qt::Key_Escape);
    EXPECT_TRUE(record->launches.empty());
    EXPECT_EQ(controls->txt->text(), "cde");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowLayoutTest, TheDropDownShowsThirteenSongsWithoutScrolling)
{
    std::string book;
    // QComboBox shows ten rows by default, so thirteen songs fit only if the window raises that
    // limit.
    for (int k = 1; k <= 13; ++k)
        book += "-Song " + std::to_string(k) + "\ncde\n";
    open(book.c_str());
    controls->sarkilar->showPopup();
    QAbstractItemView* view = controls->sarkilar->view();
    // The popup is a separate window, and its row positions count only once it is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    // Rows of a popup list are wider than it by the style's menu margins: only their heights count.
    const QRect last = view->visualRect(view->model()->index(12, 0));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), view->viewport()->rect().bottom()) << last.bottom() << " " << view->viewport()->height();
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());
    controls->sarkilar->hidePopup();
}

}  // namespace
