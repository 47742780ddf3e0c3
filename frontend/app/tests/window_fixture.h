#pragma once
// A window opened in a folder of its own, with a song book written there, a recording launcher and a
// recording message shower.

#include "fnotica.h"
#include "message_shower.h"
#include "player_launcher.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Readable QStrings in the failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const StartFailure& failure, std::ostream* out)
{
    *out << "{" << failure.program << ", " << failure.reason << "}";
}

struct LaunchCall {
    std::string program;
    std::vector<std::string> arguments;
    std::string title;
    std::optional<TerminalPlace> place;
};

struct Record {
    std::vector<LaunchCall> launches;
    std::optional<StartFailure> launchFailure;  // what the fake launcher answers
    std::vector<std::pair<QString, QString>> messages;  // errors: title, text
    std::vector<std::pair<QString, QString>> informations;  // title, text
};

class RecordingLauncher final : public PlayerLauncher {
public:
    explicit RecordingLauncher(std::shared_ptr<Record> record) : record(std::move(record)) {}
    std::optional<StartFailure> start(const std::string& program, const std::vector<std::string>& arguments,
                                      const TerminalWindow& window) override
    {
        record->launches.push_back({program, arguments, window.title, window.place});
        return record->launchFailure;
    }

private:
    std::shared_ptr<Record> record;
};

class RecordingShower final : public MessageShower {
public:
    explicit RecordingShower(std::shared_ptr<Record> record) : record(std::move(record)) {}
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        record->messages.emplace_back(title, text);
    }
    void showInformation(QWidget*, const QString& title, const QString& text) override
    {
        record->informations.emplace_back(title, text);
    }

private:
    std::shared_ptr<Record> record;
};

// The window's controls, found by their names.
struct Controls {
    explicit Controls(fnotica& window)
        : sarkilar(window.findChild<QComboBox*>(QStringLiteral("sarkilar"))),
          txt(window.findChild<QLineEdit*>(QStringLiteral("txt"))),
          Command1(window.findChild<QPushButton*>(QStringLiteral("Command1"))),
          Command2(window.findChild<QPushButton*>(QStringLiteral("Command2")))
    {
    }
    QComboBox* sarkilar;
    QLineEdit* txt;
    QPushButton* Command1;
    QPushButton* Command2;
};

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class WindowTest : public testing::Test {
protected:
    // Opens the window with its current directory in a fresh folder holding songBook as notica.txt
    // (none when songBook is null); the launcher is the recording one unless given.
    void open(const char* songBook, std::unique_ptr<PlayerLauncher> launcher = nullptr,
              std::string programFolder = "/opt/notica")
    {
        ASSERT_TRUE(folder.isValid());
        if (songBook)
            writeFile(folder.filePath(QStringLiteral("notica.txt")), songBook);
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        if (!launcher)
            launcher = std::make_unique<RecordingLauncher>(record);
        window = std::make_unique<fnotica>(std::move(launcher), std::make_unique<RecordingShower>(record),
                                           std::move(programFolder));
        QDir::setCurrent(previous);
        controls = std::make_unique<Controls>(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The caption as the window system receives it.
    QString shownCaption() const { return window->windowHandle()->title(); }

    QTemporaryDir folder;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::unique_ptr<fnotica> window;
    std::unique_ptr<Controls> controls;
};

constexpr const char* threeSongs = "-Scale\r\ncdefgab+c\r\n-Short tune\r\nccggaaG ffeeddC\r\n-Waltz with a rest\r\nc e g p G\r\n";
