// Saving the melody on a real X server: Ctrl+S opens the file dialog with a name from the caption,
// and the file the player writes through the window is the one the player writes by itself.

#include "window_fixture.h"
#include "x11_server.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

class SaveMelodyTest : public WindowTest {
protected:
    void SetUp() override
    {
        if (!xServerProblem().empty())
            GTEST_SKIP() << xServerProblem();
        home = std::make_unique<QTemporaryDir>();
        previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home->path()));
        qunsetenv("XDG_MUSIC_DIR");
    }
    void TearDown() override
    {
        if (home)
            qputenv("HOME", previousHome);
    }

    QAction* saveAction() const
    {
        for (QAction* action : window->actions())
            if (action->shortcut() == QKeySequence(QKeySequence::Save))
                return action;
        return nullptr;
    }

    // Presses Ctrl+S in the box, and types name into the file dialog that opens; returns the name
    // the dialog proposed and its folder.
    std::pair<QString, QString> saveAs(const QString& name)
    {
        std::pair<QString, QString> proposed;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                dialog->reject();
                return;
            }
            proposed = {edit->text(), dialog->directory().absolutePath()};
            // The dialog fills the box again once it has read the folder, which may come after typing.
            for (int attempt = 0; attempt < 20; ++attempt) {
                edit->selectAll();
                QTest::keyClicks(edit, name);
                QTest::qWait(100);
                if (edit->text() == name)
                    break;
            }
            // A question the dialog asks on Return (such as whether to replace a file) is a failure.
            QTimer::singleShot(2000, dialog, [dialog] {
                if (QWidget* question = QApplication::activeModalWidget(); question && question != dialog) {
                    ADD_FAILURE() << "the file dialog asked: "
                                  << question->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text().toStdString()
                                  << " in " << dialog->directory().absolutePath().toStdString() << ": "
                                  << dialog->directory().entryList(QDir::Files).join(", ").toStdString();
                    question->close();
                }
            });
            QTest::keyClick(edit, Qt::Key_Return);
        });
        answer.start();
        // A dialog that does not take the name would wait for ever.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "the file dialog did not take the name";
                dialog->reject();
            }
        });
        watchdog.start(20000);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(controls->txt, Qt::Key_S, Qt::ControlModifier);
        return proposed;
    }

    // Waits until the window has said how the save went.
    void waitForReport()
    {
        QElapsedTimer clock;
        clock.start();
        while (record->informations.empty() && record->messages.empty() && clock.elapsed() < 30000)
            QTest::qWait(20);
    }

    std::unique_ptr<QTemporaryDir> home;
    QByteArray previousHome;
};

// The bytes of the file at path; in an Ogg file each page's stream serial number, which every
// writer draws at random, and the checksum over it are zero.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!path.endsWith(".ogg"))
        return bytes;
    for (qsizetype page = 0; page + 27 <= bytes.size() && bytes.mid(page, 4) == "OggS";) {
        const int segments = static_cast<unsigned char>(bytes[page + 26]);
        qsizetype size = 27 + segments;
        for (int k = 0; k < segments && page + 27 + k < bytes.size(); ++k)
            size += static_cast<unsigned char>(bytes[page + 27 + k]);
        for (const int at : {14, 15, 16, 17, 22, 23, 24, 25})
            bytes[page + at] = 0;
        page += size;
    }
    return bytes;
}

// The player's own rendering of note codes into path.
void renderByThePlayer(const QString& codes, const QString& path)
{
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NOTICA_OUTPUT", path);
    player.setProcessEnvironment(environment);
    player.start(NOTICA_PLAYER_FOLDER "/notica", {codes});
    ASSERT_TRUE(player.waitForFinished(30000));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
}

TEST_F(SaveMelodyTest, CtrlSWritesWhatThePlayerRendersAndSaysItsLength)
{
    struct Case {
        const char* format;
        QString typed;  // into the dialog; the default suffix is .wav
        QString file;
    };
    const Case cases[] = {
        // The proposed file comes last: once it is there, the dialog selects it in its list.
        {"FLAC, by the name's end", "tune.flac", "tune.flac"},
        {"Ogg Vorbis, by the name's end", "tune.ogg", "tune.ogg"},
        {"no end given: WAV", "tune", "tune.wav"},
        {"WAV, by the proposed name", "", "Short tune.wav"},
    };
    open(threeSongs, nullptr, NOTICA_PLAYER_FOLDER);
    controls->sarkilar->setCurrentIndex(1);  // "Short tune": ccggaaG ffeeddC, 84 ticks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        record->informations.clear();
        const auto [name, folderShown] = saveAs(c.typed.isEmpty() ? "Short tune.wav" : c.typed);
        EXPECT_EQ(name, "Short tune.wav");
        EXPECT_EQ(folderShown, QDir(home->path()).absolutePath());
        waitForReport();
        ASSERT_TRUE(record->messages.empty()) << record->messages[0].second.toStdString();
        const QString saved = QDir(home->path()).filePath(c.file);
        ASSERT_EQ(record->informations.size(), 1u);
        EXPECT_EQ(record->informations[0].second,
                  QString::fromUtf8("Melodi %1 dosyasına kaydedildi (4,8 saniye).").arg(saved));
        const QString reference = folder.filePath("reference." + QFileInfo(c.file).suffix());
        renderByThePlayer("3131717111117561615151414135", reference);
        const QByteArray bytes = fileBytes(saved);
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(bytes == fileBytes(reference)) << bytes.size() << " bytes against " << fileBytes(reference).size();
        if (QFileInfo(c.file).suffix() == "wav") {  // 16-bit mono at 48 kHz after a 44-byte header
            EXPECT_NEAR(double(bytes.size() - 44) / 2 / 48000, 84 * 33.0 * 2048 / 1193180, 1.0 / 48000);
        }
    }
    EXPECT_EQ(controls->txt->text(), "ccggaaG ffeeddC");
}

TEST_F(SaveMelodyTest, ATargetThatCannotBeWrittenGivesThePlayersLine)
{
    open(nullptr, nullptr, NOTICA_PLAYER_FOLDER);
    controls->txt->setText("cde");
    saveAs("tune.mp3");  // a type of file the player cannot write
    waitForReport();
    EXPECT_TRUE(record->informations.empty());
    ASSERT_EQ(record->messages.size(), 1u);
    EXPECT_EQ(record->messages[0].second,
              QString::fromUtf8("Melodi %1 dosyasına kaydedilemedi: notica: cannot write %1: unknown audio file type "
                                "(use .wav, .flac or .ogg)")
                  .arg(QDir(home->path()).filePath("tune.mp3")));
    EXPECT_FALSE(QFile::exists(QDir(home->path()).filePath("tune.mp3")));
}

TEST_F(SaveMelodyTest, AMissingPlayerIsReportedAsAtDinle)
{
    open(nullptr, nullptr, QFile::encodeName(folder.path()).toStdString());
    controls->txt->setText("cde");
    saveAs("tune.wav");
    waitForReport();
    ASSERT_EQ(record->messages.size(), 1u);
    EXPECT_TRUE(record->messages[0].second.startsWith(
        QString::fromUtf8("Çalıcı %1/notica başlatılamadı (").arg(folder.path())))
        << record->messages[0].second.toStdString();
}

TEST_F(SaveMelodyTest, TheEntryIsDisabledWhileTheBoxIsBlank)
{
    open(threeSongs, nullptr, NOTICA_PLAYER_FOLDER);
    QAction* save = saveAction();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), QString::fromUtf8("Melodiyi kaydet…"));
    struct Case {
        QString text;
        bool enabled;
    };
    const Case cases[] = {{"", false}, {"   ", false}, {"c", true}, {" #", true}, {"", false}};
    for (const Case& c : cases) {
        controls->txt->setText(c.text);
        EXPECT_EQ(save->isEnabled(), c.enabled) << c.text.toStdString();
    }
    controls->sarkilar->setCurrentIndex(0);
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(controls->Command2, Qt::LeftButton);
    EXPECT_FALSE(save->isEnabled());
    // Ctrl+S with a blank box opens no dialog.
    bool dialogShown = false;
    QTimer::singleShot(200, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            dialog->reject();
        }
    });
    window->activateWindow();
    QTest::keyClick(controls->txt, Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(300);
    EXPECT_FALSE(dialogShown);
}

TEST(ProposedFileName, IsTheCaptionMadeAName)
{
    struct Case {
        QString title;
        QString name;
    };
    const Case cases[] = {
        {"Short tune", "Short tune.wav"},
        {" AC/DC ", "AC-DC.wav"},
        {"", "Zenvar_Notica.wav"},
        {"  ", "Zenvar_Notica.wav"},
        {QString(70, QChar(0x15E)), QString(59, QChar(0x15E)) + QChar(0x2026) + ".wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fnotica::proposedFileName(c.title), c.name) << c.title.toStdString();
}

}  // namespace
