// The song book in the list, choosing a song, the caption and "Temizle".

#include "interface_language.h"
#include "song_list.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

#include <QAccessible>

#include <algorithm>
#include <functional>

namespace {

using SongListTest = WindowTest;

// open() makes the test's folder the current directory just while the window is constructed, so
// the checks read what the constructor loaded from notica.txt there.
TEST_F(SongListTest, OpensWithTheBookOfTheCurrentDirectoryAndNoChoice)
{
    // Zeta stands before Alpha in the book, so a list that sorted its items would swap the two and
    // fail the checks below.
    open("-Zeta\r\nab\r\n-Alpha\r\ncd\r\n");
    ASSERT_EQ(controls->sarkilar->count(), 2);
    EXPECT_EQ(controls->sarkilar->itemText(0), "Zeta");  // unsorted
    EXPECT_EQ(controls->sarkilar->itemText(1), "Alpha");
    EXPECT_EQ(controls->sarkilar->currentIndex(), -1);
    EXPECT_TRUE(controls->sarkilar->currentText().isEmpty());
    EXPECT_TRUE(controls->txt->text().isEmpty());
    // shownCaption() reads the title of the native window, which exists because open() has shown
    // the window and waited for it.
    EXPECT_EQ(shownCaption(), "Zenvar_Notica");
}

TEST_F(SongListTest, NoBookGivesAnEmptyListAndAnUnreadableOneSaysSoOnStderr)
{
    // A null book writes no file. The window then starts with nothing in the current directory and
    // must still open with its usual caption.
    open(nullptr);
    EXPECT_EQ(controls->sarkilar->count(), 0);
    EXPECT_EQ(shownCaption(), "Zenvar_Notica");
    // This destroys the widgets that controls points to, so from here on the controls are looked
    // up anew in the second window.
    window.reset();

    QTemporaryDir other;
    // A folder named notica.txt exists but cannot be read as a file. Unlike a file without read
    // permission, it also fails for root.
    ASSERT_TRUE(QDir(other.path()).mkdir("notica.txt"));
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back as soon as the window
    // is built, before the temporary folder goes.
    QDir::setCurrent(other.path());
    // The capture has to start before the constructor, because the book is read and the complaint
    // written there.
    testing::internal::CaptureStderr();
    fnotica opened(std::make_unique<RecordingLauncher>(record), std::make_unique<RecordingShower>(record), "/opt");
    const std::string errors = testing::internal::GetCapturedStderr();
    QDir::setCurrent(previous);
    EXPECT_NE(errors.find("notica.txt"), std::string::npos) << errors;
    // One newline means one line of complaint, naming the file as checked above.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(Controls(opened).sarkilar->count(), 0);
}

// In the window's language; a screen reader, which reads no placeholder, finds the reason in the
// list's description.
TEST_F(SongListTest, TheEmptyListSaysWhy)
{
    struct Case {
        const char* what;
        // Gets the full path the book would have and puts there what the case needs: a file, a
        // folder or nothing.
        std::function<void(const QString& book)> make;
        const char* turkish;
        const char* english;
    };
    // A dash counts as the start of a title just at the beginning of a line: " -x" has a space
    // before it, so that book holds no song. A folder in the book's place gives the "cannot be
    // read" text, not the "not found" one.
    const Case cases[] = {
        {"songs", [](const QString& book) { writeFile(book, threeSongs); }, "Şarkı seçin", "Choose a song"},
        {"no book", [](const QString&) {}, "notica.txt bulunamadı", "notica.txt not found"},
        {"a folder", [](const QString& book) { QDir().mkdir(book); }, "notica.txt okunamadı", "notica.txt cannot be read"},
        {"note lines only", [](const QString& book) { writeFile(book, "cde\r\n-\r"); }, "Şarkı seçin", "Choose a song"},
        {"no title", [](const QString& book) { writeFile(book, "cde\r\n -x\r\n"); }, "notica.txt içinde şarkı yok",
         "no songs in notica.txt"},
        {"empty", [](const QString& book) { writeFile(book, ""); }, "notica.txt içinde şarkı yok", "no songs in notica.txt"},
    };
    for (const InterfaceLanguage language : {InterfaceLanguage::Turkish, InterfaceLanguage::English}) {
        // Made before the windows of its language and destroyed after them, so they take their
        // texts while it is in force.
        const InterfaceTranslation translation(language);
        for (const Case& c : cases) {
            const QString hint = QString::fromUtf8(language == InterfaceLanguage::English ? c.english : c.turkish);
            SCOPED_TRACE(hint.toStdString());
            QTemporaryDir current;
            c.make(current.filePath("notica.txt"));
            const QString previous = QDir::currentPath();
            QDir::setCurrent(current.path());
            // The folder case writes a complaint to stderr. It is captured and dropped here, to
            // keep it out of the test's output.
            testing::internal::CaptureStderr();
            // The program folder does not exist, so no shared book beside it can stand in for the
            // missing one in the "no book" case.
            fnotica opened(std::make_unique<RecordingLauncher>(record), std::make_unique<RecordingShower>(record),
                           "/nonexistent/bin");
            testing::internal::GetCapturedStderr();
            QDir::setCurrent(previous);
            const Controls shown(opened);
            EXPECT_EQ(shown.sarkilar->placeholderText(), hint);
            EXPECT_EQ(shown.sarkilar->currentIndex(), -1);
            const QString description = QAccessible::queryAccessibleInterface(shown.sarkilar)->text(QAccessible::Description);
            // With songs in the list there is no reason to give, and the description is the
            // tooltip, which Qt's widgets report when they have no description of their own.
            // Without songs it must equal the placeholder.
            EXPECT_EQ(description, shown.sarkilar->count() > 0 ? shown.sarkilar->toolTip() : hint);
        }
    }
}

// The shared book lies in share/notica beside the program folder: with the program in bin, that is
// bin/../share/notica/notica.txt. The test first shows that it is found, then that a notica.txt in
// the current directory, readable or not, keeps it from being used.
TEST_F(SongListTest, WithoutABookInTheCurrentFolderTheSharedOneIsRead)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("share/notica"));
    writeFile(folder.filePath("share/notica/notica.txt"), "-Shared\r\ncde\r\n");
    const std::string programFolder = QFile::encodeName(folder.filePath("bin")).toStdString();
    // The current directory becomes the folder that holds bin and share but no notica.txt itself,
    // so the song can come just from the shared book.
    open(nullptr, nullptr, programFolder);
    ASSERT_EQ(controls->sarkilar->count(), 1);
    EXPECT_EQ(controls->sarkilar->itemText(0), "Shared");
    EXPECT_EQ(controls->sarkilar->placeholderText(), QString::fromUtf8("Şarkı seçin"));
    window.reset();

    // A book of the current folder wins, and one that cannot be read is not passed over.
    for (const bool readable : {true, false}) {
        QTemporaryDir current;
        if (readable)
            writeFile(current.filePath("notica.txt"), "-Here\r\ncde\r\n");
        else
            ASSERT_TRUE(QDir(current.path()).mkdir("notica.txt"));
        const QString previous = QDir::currentPath();
        // The shared book is still in place during both rounds. Falling back to it would show one
        // song named "Shared" and fail either round.
        QDir::setCurrent(current.path());
        testing::internal::CaptureStderr();
        fnotica opened(std::make_unique<RecordingLauncher>(record), std::make_unique<RecordingShower>(record),
                       programFolder);
        testing::internal::GetCapturedStderr();
        QDir::setCurrent(previous);
        const Controls shown(opened);
        EXPECT_EQ(shown.sarkilar->count(), readable ? 1 : 0);
        // itemText() gives an empty string for a position that does not exist, so the same check
        // serves for the empty list.
        EXPECT_EQ(shown.sarkilar->itemText(0), readable ? "Here" : "");
    }
}

TEST_F(SongListTest, AChosenSongShowsFromItsBeginningUnlessTheFilterCutIt)
{
    const std::string book = "-Long\r\n" + std::string(130, 'a') + "\r\n-Cut\r\ncd\tef\r\n-Scale\r\ncdefgab+c\r\n";
    open(book.c_str());
    struct Case {
        int position;
        int caret;
    };
    // The 130 letters of the first song are limited to 100, yet its caret stays at 0. The second
    // is cut at the tab, "cd\tef" to "cd", and has its caret at 2, where the cut was. The third is
    // taken whole and starts at 0.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 0}};
    for (const Case& c : cases) {
        controls->sarkilar->setCurrentIndex(c.position);
        EXPECT_EQ(controls->txt->cursorPosition(), c.caret) << c.position;
    }
    // The last case left "cdefgab+c" with the caret at 0, so the g goes in front. A caret at the
    // end would give "cdefgab+cg".
    QTest::keyClicks(controls->txt, "g");  // typing goes on at the caret
    EXPECT_EQ(controls->txt->text(), "gcdefgab+c");
}

TEST_F(SongListTest, ChoosingPutsTheFilteredNotesInTheBoxAndTheTitleInTheCaption)
{
    const std::string longLine(130, 'a');
    // Covers whole notes, notes cut at a tab, notes over the limit of 100 characters, notes with
    // spaces, and a title at the end of the book with no line after it.
    const std::string book = "-Scale\r\ncdefgab+c\r\n-Tab inside\r\ncd\tef\r\n-Long\r\n" + longLine +
                             "\r\n-Waltz\r\nc e g p G\r\n-No notes of its own\r\n";
    open(book.c_str());
    struct Case {
        int position;
        QString notes;
        QString caption;
    };
    // Position 4 comes right after the long song, so a box that is not emptied for a song without
    // notes would still show the 100 letters.
    const Case cases[] = {
        {0, "cdefgab+c", "Scale"},
        {1, "cd", "Tab inside"},
        {2, QString(100, 'a'), "Long"},
        {4, "", "No notes of its own"},
        {3, "c e g p G", "Waltz"},
    };
    for (const Case& c : cases) {
        controls->sarkilar->setCurrentIndex(c.position);
        EXPECT_EQ(controls->txt->text(), c.notes) << c.position;
        EXPECT_EQ(shownCaption(), c.caption) << c.position;
    }
    // By the keyboard, as the user chooses: the next song.
    controls->sarkilar->setCurrentIndex(0);
    // On the closed list, Down moves the choice by one, here from 0 to 1, and must fill box and
    // caption just as setCurrentIndex() does.
    QTest::keyClick(controls->sarkilar, Qt::Key_Down);
    EXPECT_EQ(controls->sarkilar->currentIndex(), 1);
    EXPECT_EQ(controls->txt->text(), "cd");
    EXPECT_EQ(shownCaption(), "Tab inside");
}

TEST_F(SongListTest, CaptionShowsTitlesExactly)
{
    // Qt reads "[*]" in a window title as the place of the modified marker and "[*][*]" as an
    // escaped "[*]", so a title passed on unchanged would lose characters. Of "- Song -" just the
    // first dash goes; the space after it and the last dash belong to the title. A lone "-" is a
    // song with an empty title.
    open("-[*]\r\na\r\n-Rock [*] & Roll\r\nb\r\n-[*][*]x[*\r\nc\r\n-\r\nd\r\n- Song -\r\ne\r\n-&Dinle\r\nf\r\n");
    const QString titles[] = {"[*]", "Rock [*] & Roll", "[*][*]x[*", "", " Song -", "&Dinle"};
    for (int position = 0; position < int(std::size(titles)); ++position) {
        controls->sarkilar->setCurrentIndex(position);
        EXPECT_EQ(controls->sarkilar->currentText(), titles[position]);
        EXPECT_EQ(shownCaption(), titles[position]) << position;
    }
    window->setWindowModified(true);  // the modified marker never turns a title's "[*]" into "*"
    controls->sarkilar->setCurrentIndex(1);
    EXPECT_EQ(shownCaption(), "Rock [*] & Roll");
}

// A title bar cannot show a NUL (X11 cuts the title there, as a terminal's title does), so a NUL
// shows as U+FFFD in the list, the caption and the terminal's title alike.
TEST_F(SongListTest, ANulInATitleShowsTheSameInTheListTheCaptionAndTheTerminal)
{
    // The book is written here because open() takes a C string, which would end at the NUL. The
    // length is given for the same reason: the 12 bytes run from the first dash to the \r after
    // "cde". open(nullptr) then leaves this file as it is.
    writeFile(folder.filePath("notica.txt"), QByteArray("-Ab\0cd\r\ncde\r\n", 12));
    open(nullptr);
    const QString shown = QString::fromUtf8("Ab\uFFFDcd");
    ASSERT_EQ(controls->sarkilar->count(), 1);
    EXPECT_EQ(controls->sarkilar->itemText(0), shown);
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_EQ(controls->sarkilar->currentText(), shown);
    EXPECT_EQ(shownCaption(), shown);
    QTest::mouseClick(controls->Command1, Qt::LeftButton);
    // Stops the test before launches[0] is read from an empty vector.
    ASSERT_EQ(record->launches.size(), 1u);
    EXPECT_EQ(record->launches[0].title, shown.toStdString());
}

TEST_F(SongListTest, TemizleEmptiesTheBoxAndClearsTheChoice)
{
    open(threeSongs);
    controls->sarkilar->setCurrentIndex(1);
    ASSERT_EQ(shownCaption(), "Short tune");
    QTest::mouseClick(controls->Command2, Qt::LeftButton);
    EXPECT_TRUE(controls->txt->text().isEmpty());
    EXPECT_EQ(controls->sarkilar->currentIndex(), -1);
    EXPECT_EQ(shownCaption(), "Zenvar_Notica");

    // With no song chosen, a typed text goes and the caption stays.
    QTest::keyClicks(controls->txt, "cde");
    // The choice is already -1, so the combo box has no change of index to report. The text must
    // go by the click itself.
    QTest::mouseClick(controls->Command2, Qt::LeftButton);
    EXPECT_TRUE(controls->txt->text().isEmpty());
    EXPECT_EQ(controls->sarkilar->currentIndex(), -1);
    EXPECT_EQ(shownCaption(), "Zenvar_Notica");
}

TEST_F(SongListTest, EditingTheNotesLeavesChoiceAndCaption)
{
    open(threeSongs);
    controls->sarkilar->setCurrentIndex(2);
    controls->txt->setFocus();
    // Choosing a song leaves the caret at the beginning, so " a" would land before the first note.
    // Passing false moves the caret without selecting, so the typing replaces nothing.
    controls->txt->end(false);
    QTest::keyClicks(controls->txt, " a");
    EXPECT_EQ(controls->txt->text(), "c e g p G a");
    EXPECT_EQ(controls->sarkilar->currentIndex(), 2);
    EXPECT_EQ(shownCaption(), "Waltz with a rest");
}

// A title longer than the list is elided with "…" where it shows, closed and in the popup, and
// whole in its item's tooltip and in the caption.
TEST_F(SongListTest, ALongTitleIsElidedInTheListAndWholeInItsTooltipAndTheCaption)
{
    // The 200 repeats of 7 characters add 1400 to the title, to make it wider than the screen and
    // not just the list, which the popup's part of the test needs.
    const QString longTitle = "A very long title of a song that goes on and on, far wider than the list can show"
                              + QString(" and on").repeated(200);
    // The temporary string behind c_str() lives until open() returns, and by then the book is
    // written. The lines end in a bare \n here.
    open(("-Short\ncde\n-" + longTitle.toStdString() + "\ncde\n").c_str());
    // shownText() belongs to SongList, not QComboBox. The cast is unchecked and holds as long as
    // the window makes sarkilar a SongList.
    auto* list = static_cast<SongList*>(controls->sarkilar);
    struct Case {
        int song;
        QString title;
        bool elided;
    };
    const Case cases[] = {{0, "Short", false}, {1, longTitle, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        list->setCurrentIndex(c.song);
        const QString shown = list->shownText();
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.elided) << shown.toStdString();
        if (c.elided) {
            // Without its last character, the "…", the shown text must be a beginning of the
            // title, so it is the end that was cut.
            EXPECT_TRUE(c.title.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_LT(list->fontMetrics().horizontalAdvance(shown), list->width());
        } else {
            EXPECT_EQ(shown, c.title);
        }
        EXPECT_EQ(list->itemData(c.song, Qt::ToolTipRole).toString(), c.title);
        EXPECT_EQ(shownCaption(), c.title);
    }
    // The popup draws its items as an item view that elides at the end; it grows with its titles up
    // to the screen's width, past which they are elided.
    EXPECT_EQ(list->view()->textElideMode(), Qt::ElideRight);
    // The elide mode counts just with a delegate that follows it, as QStyledItemDelegate does. The
    // cast gives null for a delegate of another kind.
    EXPECT_NE(qobject_cast<QStyledItemDelegate*>(list->view()->itemDelegate()), nullptr);
    list->showPopup();
    // The view gets its real width when the popup opens, so it is measured between showPopup() and
    // hidePopup().
    EXPECT_GE(list->view()->viewport()->width(), list->width());
    EXPECT_LE(list->view()->viewport()->width(), list->screen()->availableGeometry().width());
    list->hidePopup();
}

}  // namespace
