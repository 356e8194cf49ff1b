#pragma once

#include <QtGlobal>

// The pointer turns busy while the device is slow to answer. Every request holds a Wait
// while its reply is awaited; once the oldest of them has waited for kDelayMs, the whole
// application shows Qt::BusyCursor (input keeps working), until the last wait ends.
// A box that reports a failure holds a Pause, so the operator reads it with the normal
// pointer. Waits and pauses nest freely; all of it runs on the GUI thread.
namespace busypointer {

constexpr int kDelayMs = 300;

class Wait
{
    Q_DISABLE_COPY_MOVE(Wait)
public:
    Wait();
    ~Wait();
};

class Pause
{
    Q_DISABLE_COPY_MOVE(Pause)
public:
    Pause();
    ~Pause();
};

} // namespace busypointer
