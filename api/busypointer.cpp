/*
 * Keeps one application-wide busy cursor in step with waiting requests. Each Wait adds itself to a
 * shared list, each Pause raises a shared counter, and apply() pushes or pops a single override
 * cursor only when the wanted state changes. While any wait exists, a timer calls apply() every
 * kPollMs, because a wait turning overdue or a modal window opening emits no signal.
 */
#include "api/busypointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QList>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace busypointer {

namespace {
// How often the state is looked at while requests wait: a wait turns overdue, a dialog
// opens or closes, without telling anyone.
constexpr int kPollMs = 50;

struct State
{
    QList<Wait *> waits;
    int pauses = 0;
    bool shown = false; // our override cursor is on the application's stack
    Counts counts;
    // Parented to the application and held through QPointer, so a timer destroyed with the
    // application is created anew.
    QPointer<QTimer> poll;
};

State state;
} // namespace

struct Waiting
{
    // For example, a wait begun with no modal window stops counting once a dialog opens, since
    // null no longer matches the current modal window.
    static bool overdue(const Wait *wait, const QObject *modal)
    {
        return !wait->replied && wait->started.elapsed() >= kDelayMs &&
               wait->modalWindow.data() == modal;
    }
};

namespace {
void apply()
{
    // A console QCoreApplication has no cursor to set.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QObject *modal = QGuiApplication::modalWindow();
    const bool wanted = state.pauses == 0 &&
                        std::any_of(state.waits.cbegin(), state.waits.cend(),
                                    [modal](const Wait *w) { return Waiting::overdue(w, modal); });
    // Acting only on changes keeps exactly one override on the stack and shown equal to hidden
    // whenever it is down.
    if (wanted == state.shown)
        return;
    state.shown = wanted;
    if (wanted) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        ++state.counts.shown;
    } else {
        QGuiApplication::restoreOverrideCursor();
        ++state.counts.hidden;
    }
}

void watch()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (!state.poll) {
        state.poll = new QTimer(app);
        QObject::connect(state.poll, &QTimer::timeout, app, &apply);
    }
    // Polling runs only while waits exist, so nothing is polled between requests.
    if (state.waits.isEmpty())
        state.poll->stop();
    else if (!state.poll->isActive())
        state.poll->start(kPollMs);
}
} // namespace

Wait::Wait()
{
    started.start();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        modalWindow = QGuiApplication::modalWindow();
    state.waits.append(this);
    watch();
}

Wait::~Wait()
{
    // Removed before apply(), so a finished wait cannot keep the pointer busy.
    state.waits.removeOne(this);
    watch();
    apply();
}

void Wait::answered()
{
    replied = true;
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

Counts counts()
{
    return state.counts;
}

} // namespace busypointer
