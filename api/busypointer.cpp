#include "api/busypointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

namespace busypointer {
namespace {

struct State
{
    int waits = 0;
    int pauses = 0;
    // Counts the stretches of waiting, so a delay armed by an earlier stretch that has
    // already ended cannot mark a later one as overdue.
    quint64 stretch = 0;
    bool overdue = false; // the current stretch has lasted kDelayMs
    bool shown = false;   // our override cursor is on the application's stack
};

State state;

void apply()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const bool wanted = state.waits > 0 && state.overdue && state.pauses == 0;
    if (wanted == state.shown)
        return;
    state.shown = wanted;
    if (wanted)
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

} // namespace

Wait::Wait()
{
    if (state.waits++ > 0)
        return;
    const quint64 stretch = ++state.stretch;
    state.overdue = false;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QTimer::singleShot(kDelayMs, app, [stretch] {
            if (stretch != state.stretch || state.waits == 0)
                return;
            state.overdue = true;
            apply();
        });
    }
}

Wait::~Wait()
{
    if (--state.waits == 0)
        state.overdue = false;
    apply();
}

Pause::Pause()
{
    ++state.pauses;
    apply();
}

Pause::~Pause()
{
    --state.pauses;
    apply();
}

} // namespace busypointer
