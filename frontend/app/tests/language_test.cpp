// The window's language: chosen from the locale variables, the English texts, and the real program's
// picture under each kind of locale.

#include "interface_language.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

TEST(InterfaceLanguage, EnglishOnlyWhereTheFirstLocaleVariableSetSaysEnglish)
{
    // The four variables stand in their order of precedence: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    // A null pointer is an unset variable; an empty text has to count as unset too, so the search
    // goes on to the next one. In the last row the empty LC_ALL is passed over and LC_MESSAGES
    // decides for Turkish before the English LANG is looked at.
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        InterfaceLanguage expected;
    };
    constexpr auto tr = InterfaceLanguage::Turkish;
    constexpr auto en = InterfaceLanguage::English;
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, tr},
        {"", "", "", "", tr},
        {nullptr, nullptr, nullptr, "C", tr},
        {nullptr, nullptr, nullptr, "C.UTF-8", tr},
        {nullptr, nullptr, nullptr, "POSIX", tr},
        {nullptr, nullptr, nullptr, "tr_TR.UTF-8", tr},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", tr},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, nullptr, "en", en},
        {nullptr, nullptr, nullptr, "en_GB@euro", en},
        {nullptr, nullptr, nullptr, "eo.UTF-8", tr},  // Esperanto is not English
        {"en", nullptr, nullptr, nullptr, en},
        {"en", nullptr, nullptr, "tr_TR.UTF-8", en},  // LANGUAGE first
        {"de", nullptr, nullptr, "en_US.UTF-8", tr},  // LANGUAGE decides even without English in it
        {"de:en_GB:tr", nullptr, nullptr, nullptr, en},  // its first entry we have
        {"tr:en", nullptr, nullptr, nullptr, tr},
        {"", nullptr, nullptr, "en_US.UTF-8", en},   // an empty LANGUAGE is unset
        {nullptr, "C", "en_US.UTF-8", "en_US.UTF-8", tr},  // LC_ALL before LC_MESSAGES
        {nullptr, nullptr, "en_US.UTF-8", "tr_TR.UTF-8", en},  // LC_MESSAGES before LANG
        {nullptr, "", "tr_TR.UTF-8", "en_US.UTF-8", tr},
    };
    for (const Case& c : cases) {
        // The message lists the four values of the failing row, with "-" for an unset one.
        EXPECT_EQ(interfaceLanguage(c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

using LanguageTest = WindowTest;

TEST_F(LanguageTest, EnglishButtonsAndTooltipsWhileTheCaptionAndTheSongsStayAsWritten)
{
    const InterfaceTranslation translation(InterfaceLanguage::English);
    // The title has Turkish letters and must come through the English window unchanged: only the
    // window's own texts are translated, not the contents of the book.
    open("-Şarkı\r\ncde\r\n");
    EXPECT_EQ(controls->Command1->text(), "Listen");
    EXPECT_EQ(controls->Command2->text(), "Clear");
    EXPECT_EQ(controls->sarkilar->toolTip(), "Choose a song here");
    EXPECT_EQ(controls->txt->toolTip(), "Type the notes here and press \"Listen\"");
    EXPECT_EQ(shownCaption(), "Zenvar_Notica");
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_EQ(controls->sarkilar->itemText(0), QString::fromUtf8("Şarkı"));
    EXPECT_EQ(shownCaption(), QString::fromUtf8("Şarkı"));
    EXPECT_EQ(controls->txt->text(), "cde");
}

// Qt's own texts follow the window's language: its translations are installed with it.
TEST_F(LanguageTest, QtsOwnButtonsSpeakTheWindowsLanguage)
{
    // The Turkish "Tamam" comes from this file of Qt's. Where it is not installed the test could
    // only fail for a missing package, so it is skipped.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_tr.qm"))
        GTEST_SKIP() << "Qt's translations are not installed (Debian: qt6-translations-l10n)";
    const std::pair<InterfaceLanguage, QString> okButtons[] = {{InterfaceLanguage::Turkish, QString::fromUtf8("Tamam")},
                                                               {InterfaceLanguage::English, "OK"}};
    for (const auto& [language, ok] : okButtons) {
        // Lives for one round of the loop, so the Turkish texts are gone before the English ones
        // are installed.
        const InterfaceTranslation translation(language);
        // Built after the translation, because the button takes its text when it is created; the
        // box is never shown.
        const QMessageBox box(QMessageBox::Warning, "Zenvar_Notica", "x", QMessageBox::Ok);  // as a failure shows
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), ok);
    }
    // Outside the loop no translation is left, so the source text comes back.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "OK");  // removed with the object
}

// The real program's picture, made by notica_window_shot under a locale of the environment, shows
// what the window built in that language here shows: the captions of the buttons, the list's hint.
TEST_F(LanguageTest, ThePictureUnderEachLocaleShowsItsLanguage)
{
    const char* const book = "-Do Majör\r\ncdefgab+c\r\n";
    // Indexed by the language's enum value, here and in the comparison at the end.
    QImage reference[2];
    for (const InterfaceLanguage language : {InterfaceLanguage::Turkish, InterfaceLanguage::English}) {
        const InterfaceTranslation translation(language);
        open(book);
        reference[int(language)] = window->grab().toImage();
        // The window goes while its translation still stands. Removing a translator makes Qt send
        // language change events, and none should reach a window of the round before.
        window.reset();
    }
    // If both pictures were equal, the comparisons below could not tell a wrong language from the
    // right one.
    ASSERT_NE(reference[0], reference[1]);

    struct Case {
        const char* variable;
        const char* value;
        InterfaceLanguage expected;
    };
    const Case cases[] = {
        {"LANGUAGE", "en", InterfaceLanguage::English},
        {"LANG", "en_US.UTF-8", InterfaceLanguage::English},
        {"LANG", "C.UTF-8", InterfaceLanguage::Turkish},
        {"LANG", "tr_TR.UTF-8", InterfaceLanguage::Turkish},
        {nullptr, nullptr, InterfaceLanguage::Turkish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "no locale");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All four are removed first: a LANGUAGE or LC_ALL from the tester's own session would win
        // over the LANG that a case sets.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            environment.remove(name);
        // The last case sets none of them and expects the default, Turkish.
        if (c.variable)
            environment.insert(c.variable, c.value);
        // The child process draws without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess shot;
        shot.setProcessEnvironment(environment);
        // The fixture's folder, where notica.txt lies; the picture is written there as well.
        shot.setWorkingDirectory(folder.path());
        shot.start(NOTICA_WINDOW_SHOT, {folder.filePath("shot.png")});
        ASSERT_TRUE(shot.waitForFinished(30000));
        // Every case writes the same shot.png, so a run that failed must stop the test here,
        // before a picture left by the case before is compared.
        ASSERT_EQ(shot.exitCode(), 0) << shot.readAllStandardError().toStdString();
        const QImage picture(folder.filePath("shot.png"));
        // Loading the PNG may give another pixel format than grab did, and QImage can call
        // pictures unequal for their format alone. Converting first leaves only the pixels to
        // compare.
        EXPECT_EQ(picture.convertToFormat(reference[0].format()), reference[int(c.expected)]);
    }
}

}  // namespace
