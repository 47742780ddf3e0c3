// The yardstick for zenvar_notica's start-up: a bare window with the same four controls at the same
// places, no song book, no icon, no handlers; it quits after its first paint like the real one.

#include "show_hook.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(251, 122);
    auto* list = new QComboBox(&window);
    list->setGeometry(13, 15, 226, 21);
    auto* box = new QLineEdit(&window);
    box->setGeometry(11, 49, 230, 24);
    auto* clear = new QPushButton(QStringLiteral("Temizle"), &window);
    clear->setGeometry(14, 84, 49, 26);
    auto* listen = new QPushButton(QStringLiteral("Dinle"), &window);
    listen->setGeometry(174, 85, 49, 26);
    quitAfterFirstPaintWhenAsked(window);
    window.show();
    return app.exec();
}
