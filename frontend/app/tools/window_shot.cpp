// Saves a picture of the window for the README: notica_window_shot OUT.png [SONG] [--screen] [--popup]
// Reads notica.txt from the current directory and chooses song number SONG (from 0) first; the
// language comes from the environment, as for zenvar_notica (LANGUAGE=en: English). Plain, it
// grabs the window itself (under QT_QPA_PLATFORM=offscreen: no title bar); --screen grabs the whole
// screen instead (under a real X server, to see the frame), and --popup opens the song list first.

#include "fnotica.h"
#include "interface_language.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: notica_window_shot OUT.png [SONG] [--screen] [--popup]\n");
        return 2;
    }
    const QString out = arguments.at(1);
    int song = -1;
    bool wholeScreen = false;
    bool popup = false;
    for (const QString& argument : arguments.mid(2)) {
        if (argument == QLatin1String("--screen"))
            wholeScreen = true;
        else if (argument == QLatin1String("--popup"))
            popup = true;
        else
            song = argument.toInt();
    }

    const InterfaceTranslation translation(interfaceLanguage());
    fnotica window;
    auto* list = window.findChild<QComboBox*>(QStringLiteral("sarkilar"));
    if (song >= 0) {
        if (song >= list->count()) {
            std::fprintf(stderr, "notica_window_shot: the song book has no song %d\n", song);
            return 1;
        }
        list->setCurrentIndex(song);
    }
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "notica_window_shot: the window was never shown\n");
        return 1;
    }
    if (popup)
        list->showPopup();
    QTest::qWait(wholeScreen ? 700 : 50);
    const QPixmap picture = wholeScreen ? window.screen()->grabWindow(0) : window.grab();
    if (!picture.save(out, "PNG")) {
        std::fprintf(stderr, "notica_window_shot: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
