#include "app/inputcap.h"

#include "api/nesting.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>

const QString InputCap::kSkippedText =
    QStringLiteral("Устройство не успевает отвечать: действие пропущено");

InputCap::InputCap(QMainWindow *window)
    : QObject(window)
    , window(window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool InputCap::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        noteModal(watched, event->type() == QEvent::Show);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::Shortcut:
        break;
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
        if (!droppedPresses.testFlag(button))
            return false;
        droppedPresses.setFlag(button, false);
        return true;
    }
    default:
        return false;
    }
    if (!nesting::inputCapReached() || !meantForOperatorWindow(watched))
        return false;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        droppedPresses.setFlag(static_cast<QMouseEvent *>(event)->button());
    noteSkipped();
    return true;
}

bool InputCap::meantForOperatorWindow(QObject *watched) const
{
    QWidget *widget = qobject_cast<QWidget *>(watched);
    if (!widget) {
        if (auto *shortcut = qobject_cast<QShortcut *>(watched))
            widget = qobject_cast<QWidget *>(shortcut->parent());
    }
    if (!widget)
        return false;
    // A combo box's list or a context menu is a window of its own, opened from another.
    QWidget *top = widget->window();
    while (top->windowType() == Qt::Popup && top->parentWidget())
        top = top->parentWidget()->window();
    if (qobject_cast<QMessageBox *>(top))
        return false;
    // A modal dialog with no loop running above its own is left usable: the waits under it
    // end only after it closes, so dropping its input would hold them all for good.
    const auto modal = modalLevels.constFind(top);
    return modal == modalLevels.cend() || QThread::currentThread()->loopLevel() > *modal;
}

void InputCap::noteModal(QObject *watched, bool shown)
{
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog)
        return;
    if (!shown) {
        modalLevels.remove(dialog);
        return;
    }
    // exec() shows the dialog, then runs its loop one level deeper.
    if (dialog->isModal() || dialog->windowModality() != Qt::NonModal)
        modalLevels.insert(dialog, QThread::currentThread()->loopLevel() + 1);
}

void InputCap::noteSkipped()
{
    ++ignored;
    if (window)
        window->statusBar()->showMessage(kSkippedText, kNoteMs);
}
