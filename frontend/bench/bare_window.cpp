// The yardstick for zenvar_notica's start-up: a bare window with the same four controls at the same
// places, no song book, no icon, no handlers; it quits after its first paint like the real one.

#include "first_paint.h"
#include "window_geometry.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    using namespace notica::window;
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(pixels(clientArea).size());
    auto* list = new QComboBox(&window);
    list->setGeometry(pixels(sarkilarPlace));
    auto* box = new QLineEdit(&window);
    box->setGeometry(pixels(txtPlace));
    auto* clear = new QPushButton(QStringLiteral("Temizle"), &window);
    clear->setGeometry(pixels(command2Place));
    auto* listen = new QPushButton(QStringLiteral("Dinle"), &window);
    listen->setGeometry(pixels(command1Place));
    quitAfterFirstPaint(window);
    window.show();
    return app.exec();
}
