/*
 * Shows messages in modal Qt boxes, which block until they are closed, and copies errors to
 * stderr.
 */
#include "message_shower.h"

#include <QMessageBox>

#include <cstdio>

void BoxMessageShower::showError(QWidget* parent, const QString& title, const QString& text)
{
    // Logged before the box blocks; "a\nb" becomes "a: b".
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1String(": "));
    std::fprintf(stderr, "zenvar_notica: %s\n", line.toUtf8().constData());
    QMessageBox::warning(parent, title, text);
}

void BoxMessageShower::showInformation(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}
