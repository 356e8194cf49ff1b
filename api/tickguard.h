#pragma once

#include "api/reentry.h"

#include <QList>
#include <QPointer>

class QWidget;

// The busy guard of a periodic tick. A tick is refused while its previous run is inside
// its wait, error boxes included. But a dialog the operator opens while a tick waits (a
// card's settings, say) runs its own event loop on top of that wait, so the old tick's
// frame stays on the stack until the dialog closes, long after its reply came. Inside such
// a dialog the ticks go on, again one at a time: the guard is kept per modal dialog.
// Message boxes belong to the run that raised them and open no layer of their own.
class TickGuard
{
public:
    [[nodiscard]] reentry::BusyScope tryEnter();

private:
    struct Layer
    {
        QPointer<QWidget> dialog; // null: no dialog, the main window's own loop
        reentry::Busy busy;
    };
    QList<Layer> layers;
};
