// zenvar_notica: the window in which a melody is written or chosen from the song book and handed to
// the tone player notica.

#include "fnotica.h"
#include "interface_language.h"
#include "notica_version.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char usageText[] =
    "Usage: zenvar_notica [--version | --help]\n"
    "Opens the Notica window: choose a song from notica.txt (read from the current\n"
    "directory, or else from ../share/notica beside the program's folder) or type notes,\n"
    "and press \"Dinle\" to hear them through the player notica, which must lie in the\n"
    "same folder as zenvar_notica. Ctrl+S saves the melody as a .wav, .flac or .ogg\n"
    "file; F1 explains the notation.\n"
    "The window is in Turkish; where the language is English (LANGUAGE, else LC_ALL,\n"
    "LC_MESSAGES or LANG, such as LANGUAGE=en), it is in English (\"Listen\").\n";

// Writes text to stdout; a failed write gives one line on stderr and status 1.
int printToStdout(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zenvar_notica: cannot write to stdout: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Qt's messages while the platform plugin starts: kept back, and given to the usual handler once
// the start has worked. When it fails (a fatal message), the first of them says why, in one line.
struct StartMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<StartMessage> startMessages;

void startMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        startMessages.push_back({type, context.category ? context.category : "", message});
        return;
    }
    QString reason = startMessages.empty() ? message : startMessages.front().text;
    reason = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
    std::fprintf(stderr, "zenvar_notica: cannot open the display: %s\n", reason.toLocal8Bit().constData());
    std::_Exit(1);
}

bool platformChosen(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform" || argument.starts_with("-platform="))
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before QApplication, which aborts where there is no display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version")
            return printToStdout("zenvar_notica " NOTICA_VERSION_TEXT "\n");
        if (argument == "--help" || argument == "-h")
            return printToStdout(usageText);
    }
    if (!platformChosen(argc, argv) && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "zenvar_notica: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        return 1;
    }

    const QtMessageHandler usualHandler = qInstallMessageHandler(startMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(usualHandler);
    for (const StartMessage& message : startMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (usualHandler)
            usualHandler(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
    startMessages.clear();

    QCoreApplication::setApplicationName(QStringLiteral("zenvar_notica"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOTICA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.notica.ZenvarNotica"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        std::fprintf(stderr, "zenvar_notica: unknown argument %s (see --help)\n", qPrintable(arguments.at(1)));
        return 2;
    }

    // The song book's reader and the window bound what they take; memory that still runs out ends
    // the program with one line.
    try {
        const InterfaceTranslation translation(interfaceLanguage());
        fnotica window;
        window.show();
        return app.exec();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zenvar_notica: out of memory\n");
        return 1;
    }
}
