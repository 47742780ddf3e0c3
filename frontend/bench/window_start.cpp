// zenvar_notica's window as the program opens it, for the start-up benchmark bench.sh: it reads
// notica.txt from the current folder (or the shipped one) and quits after its first paint.

#include "first_paint.h"
#include "fnotica.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenvar_notica"));
    fnotica window;
    quitAfterFirstPaint(window);
    window.show();
    return app.exec();
}
