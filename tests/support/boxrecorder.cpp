/*
 * Answers modal windows during a test by polling every 5 ms while an event loop runs. Each poll
 * updates the highest count of visible message boxes, then looks at the active modal widget. A
 * message box is recorded and then clicked from a later event, while the timer is paused; any
 * other dialog is passed once to the test's handler. A box recorded while holdOpen is set is kept
 * in a list so that later polls do not record it again.
 */
#include "tests/support/boxrecorder.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

BoxRecorder::BoxRecorder(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, this, &BoxRecorder::poll);
    timer->start();
}

BoxRecorder::~BoxRecorder() = default;

QStringList BoxRecorder::texts() const
{
    QStringList out;
    for (const Box &b : recorded)
        out.append(b.text);
    return out;
}

bool BoxRecorder::waitForBoxes(int n, int timeoutMs)
{
    // Processes events in 10 ms slices until n boxes have been recorded since the last clear() or
    // the deadline passes; it returns whether n was reached.
    QDeadlineTimer deadline(timeoutMs);
    while (recorded.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return recorded.size() >= n;
}

void BoxRecorder::poll()
{
    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        open += qobject_cast<QMessageBox *>(w) && w->isVisible();
    maxOpen = std::max(maxOpen, open);

    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        if (!box->isVisible())
            return;
        // A box that is not held is closed after this poll, so only held boxes need remembering.
        // Once holding ends, such a box is answered without being recorded twice.
        if (!recordedWhileHeld.contains(box)) {
            Box b;
            b.icon = box->icon();
            b.title = box->windowTitle();
            b.text = box->text();
            b.hadParent = box->parentWidget() != nullptr;
            recorded.append(b);
            if (onBox)
                onBox(b);
            if (holdOpen)
                recordedWhileHeld.append(box);
        }
        if (holdOpen)
            return;
        // Button choice: the requested standard button if the box has it, else the default, else
        // the first; a box with no buttons is rejected.
        QAbstractButton *button = nullptr;
        if (buttonToPress != QMessageBox::NoButton)
            button = box->button(buttonToPress);
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        // Pressed from a fresh event so the box's own exec() loop delivers it.
        QPointer<QAbstractButton> guard(button);
        QPointer<QMessageBox> boxGuard(box);
        // The timer stays stopped until the click lands, so no poll in between sees the same box
        // and schedules a second click.
        timer->stop();
        QTimer::singleShot(0, this, [this, guard, boxGuard] {
            if (guard)
                guard->click();
            else if (boxGuard)
                boxGuard->reject();
            timer->start();
        });
        return;
    }
    // Each non-box dialog goes to the handler once. lastHandled is cleared if the handler
    // declines, or if the dialog was deleted inside it, so that a later poll can try again.
    if (modal == lastHandled || !dialogHandler)
        return;
    QPointer<QWidget> guard(modal);
    lastHandled = modal;
    if (!dialogHandler(modal))
        lastHandled = nullptr;
    if (!guard)
        lastHandled = nullptr;
}
