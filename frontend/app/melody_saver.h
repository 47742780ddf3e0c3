#pragma once
// Saving a melody as an audio file: the player writes it, started without a terminal.

#include <QObject>
#include <QString>

#include <string>

// How a save ended.
struct SaveResult {
    enum class Kind {
        Saved,       // the player wrote the file and ended with status 0
        NotStarted,  // the player could not be started; detail: the system's reason
        Failed,      // the player failed; detail: its own line, or how it ended when it said nothing
    };
    Kind kind = Kind::Saved;
    QString detail;
};

// Starts the player, one process a save, as `notica -o FILE CODES` (the file's end tells the player
// its type: .wav, .flac or .ogg), stdin from /dev/null, and waits for it
// on the event loop; a player that runs longer than timeLimitMs is ended and counted as failed.
class MelodySaver final : public QObject {
    Q_OBJECT

public:
    static constexpr int timeLimitMs = 60000;

    using QObject::QObject;
    // Writes the melody of noteCodes into file with the player at player; finished() follows once,
    // also when the player cannot be started.
    void save(const QString& player, const std::string& noteCodes, const QString& file);

signals:
    void finished(const QString& file, const SaveResult& result);
};
