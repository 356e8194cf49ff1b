#include "api/tickguard.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// The innermost modal dialog that is not a message box; null when there is none.
QWidget *dialogLayer()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !qobject_cast<QMessageBox *>(modal))
        return modal;
    // A box sits on whatever dialog was open when it was raised.
    QWidget *below = nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && window->isModal() && !qobject_cast<QMessageBox *>(window))
            below = window;
    }
    return below;
}
} // namespace

reentry::BusyScope TickGuard::tryEnter()
{
    QWidget *dialog = dialogLayer();
    // Layers of closed dialogs, and idle ones, carry nothing worth keeping.
    layers.removeIf(
        [dialog](const Layer &layer) { return !layer.busy.isBusy() && layer.dialog != dialog; });
    for (Layer &layer : layers)
        if (layer.dialog == dialog)
            return layer.busy.tryEnter();
    layers.append(Layer{dialog, {}});
    return layers.last().busy.tryEnter();
}
