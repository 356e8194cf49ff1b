#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QMainWindow;

// Bounds the loops an operator can stack. While nesting::kInputCap nested loops are open
// (requests waiting, boxes and dialogs, answered ones still on the stack included), mouse
// presses, wheel turns, key presses and shortcuts are dropped before any widget sees
// them: nothing on screen changes and no request goes out; the window's status bar says
// why for a few seconds. That holds for the window, its popups and its dialogs (a dialog
// starts requests too: the incident details' jump to the statistics). Message boxes stay
// usable, and so does a modal dialog while nothing runs above it.
class InputCap : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputCap)

public:
    // Filters the application's input as long as it lives; notes go to `window`.
    explicit InputCap(QMainWindow *window);

    static constexpr int kNoteMs = 4000;
    static const QString kSkippedText;

    // Input events dropped so far.
    int ignoredCount() const { return ignored; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool meantForOperatorWindow(QObject *watched) const;
    void noteSkipped();
    void noteModal(QObject *watched, bool shown);

    QPointer<QMainWindow> window;
    // Buttons whose press was dropped: their release is dropped too, so that it cannot
    // complete a click the press did not start.
    Qt::MouseButtons droppedPresses;
    int ignored = 0;
    // Shown modal dialogs and the event-loop level their exec() runs at.
    QHash<const QObject *, int> modalLevels;
};
