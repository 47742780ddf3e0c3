// zenvar_notica: the window in which a melody is written or chosen from the song book and handed to
// the tone player notica.

#include "fnotica.h"
#include "notica_version.h"
#include "show_hook.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

namespace {

void printUsage()
{
    std::printf("Usage: zenvar_notica [--version | --help]\n"
                "Opens the Notica window: choose a song from notica.txt (read from the current\n"
                "directory) or type notes, and press \"Dinle\" to hear them through the player\n"
                "notica, which must lie in the same folder as zenvar_notica.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before QApplication, which aborts where there is no display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::printf("zenvar_notica %s\n", NOTICA_VERSION_TEXT);
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            printUsage();
            return 0;
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenvar_notica"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NOTICA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.notica.ZenvarNotica"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        std::fprintf(stderr, "zenvar_notica: unknown argument %s (see --help)\n", qPrintable(arguments.at(1)));
        return 2;
    }

    fnotica window;
    quitAfterFirstPaintWhenAsked(window);
    window.show();
    return app.exec();
}
