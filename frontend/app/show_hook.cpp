/*
 * Lets a start-up run end by itself: when the environment variable is exactly "1", an event filter
 * on the window waits for its first paint event and then posts one quit to the application. Any
 * other value installs nothing.
 */
#include "show_hook.h"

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
            // A window may be painted again before the queued quit runs; the flag keeps it to one
            // quit.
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

void quitAfterFirstPaintWhenAsked(QWidget& window)
{
    if (qEnvironmentVariable("NOTICA_BENCH_EXIT_WHEN_SHOWN") != QLatin1String("1"))
        return;
    // The window is the filter's parent, so Qt deletes the filter along with it.
    window.installEventFilter(new FirstPaintQuitter(&window));
}
