/*
 * Ends the event loop after a window's first paint: an event filter on the window sees the paint
 * event and queues the quit.
 */
#include "first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintQuitter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !quitting) {
            quitting = true;
            // Queued, so the paint that triggered it is finished and flushed first.
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool quitting = false;
};

}  // namespace

void quitAfterFirstPaint(QWidget& window)
{
    // The window is the filter's parent and deletes it, so no pointer is kept here.
    window.installEventFilter(new FirstPaintQuitter(&window));
}
