/*
 * Runs the player as a child process that writes a melody into a file, and turns its end into one
 * finished signal. save returns at once; a timer kills a player that overruns, and the report
 * carries the file so that callers can match it to their save.
 */
#include "melody_saver.h"

#include <QProcess>
#include <QTimer>

#include <memory>

void MelodySaver::save(const QString& player, const std::string& noteCodes, const QString& file)
{
    auto* process = new QProcess(this);
    process->setProgram(player);
    process->setArguments({QStringLiteral("-o"), file, QString::fromStdString(noteCodes)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);

    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process] { process->kill(); });
    // Either signal may come alone, or both; the first one reports.
    auto reported = std::make_shared<bool>(false);
    const auto report = [this, process, file, reported](const SaveResult& result) {
        if (*reported)
            return;
        *reported = true;
        // Deferred, since this runs inside a signal of process; limit, its child, goes with it.
        process->deleteLater();
        emit finished(file, result);
    };
    connect(process, &QProcess::errorOccurred, this, [process, report](QProcess::ProcessError error) {
        // A killed or crashed player raises errorOccurred too, but finished follows with more
        // detail; after a failed start it never comes.
        if (error == QProcess::FailedToStart)
            report({SaveResult::Kind::NotStarted, process->errorString()});
    });
    connect(process, &QProcess::finished, this,
            [process, limit, report](int status, QProcess::ExitStatus exitStatus) {
                // Read before stop(): a single-shot timer is inactive here only once it has fired.
                const bool timedOut = !limit->isActive();
                limit->stop();
                if (exitStatus == QProcess::NormalExit && status == 0) {
                    report({SaveResult::Kind::Saved, {}});
                    return;
                }
                const QString said = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                QString line = said.section(QLatin1Char('\n'), 0, 0).trimmed();
                // The time limit outranks whatever the player wrote; blank stderr with status 3
                // gives "notica: exit status 3".
                if (timedOut)
                    line = QStringLiteral("notica: did not end within %1 s").arg(timeLimitMs / 1000);
                else if (line.isEmpty() && exitStatus == QProcess::CrashExit)
                    line = QStringLiteral("notica: ended abnormally");
                else if (line.isEmpty())
                    line = QStringLiteral("notica: exit status %1").arg(status);
                report({SaveResult::Kind::Failed, line});
            });
    limit->start(timeLimitMs);
    process->start(QIODevice::ReadOnly);
}
