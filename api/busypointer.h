#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QtGlobal>

// The pointer turns busy while the device is slow to answer. Every request holds a Wait
// while its reply is awaited; while one of them has waited kDelayMs or more and has not
// been answered yet, the whole application shows Qt::BusyCursor (input keeps working).
// A modal window that opened after a wait began (a dialog the operator works in, a box
// that reports a failure) shows the normal pointer: its waits are those begun inside it.
// A box that reports a failure also holds a Pause. Waits and pauses nest freely; all of it
// runs on the GUI thread.
namespace busypointer {

constexpr int kDelayMs = 300;

class Wait
{
    Q_DISABLE_COPY_MOVE(Wait)
public:
    Wait();
    ~Wait();
    // The reply is in: the wait may stay on the stack beneath a nested loop, but it no
    // longer keeps the pointer busy.
    void answered();

private:
    friend struct Waiting;
    QElapsedTimer started;
    QPointer<QObject> modalWindow; // the modal window that was current when it began
    bool replied = false;
};

class Pause
{
    Q_DISABLE_COPY_MOVE(Pause)
public:
    Pause();
    ~Pause();
};

// How often the busy pointer was put up and taken down in this process; equal whenever
// it is not up.
struct Counts
{
    int shown = 0;
    int hidden = 0;
};
Counts counts();

} // namespace busypointer
