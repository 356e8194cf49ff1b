#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;

// Bounds the waits an operator can stack. While nesting::kInputCap requests wait, the
// mouse presses, wheel turns, key presses and shortcuts meant for the window (its popups
// included) are dropped before any widget sees them: nothing on screen changes and no
// request goes out; the status bar says why for a few seconds. Dialogs and message boxes
// stay usable: they run above the waits and must close for the waits to end.
class InputCap : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputCap)

public:
    // Filters the application's events for `window`, as long as both live.
    explicit InputCap(QMainWindow *window);

    static constexpr int kNoteMs = 4000;
    static const QString kSkippedText;

    // Input events dropped so far.
    int ignoredCount() const { return ignored; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool meantForWindow(QObject *watched) const;
    void noteSkipped();

    QPointer<QMainWindow> window;
    // Buttons whose press was dropped: their release is dropped too, so that it cannot
    // complete a click the press did not start.
    Qt::MouseButtons droppedPresses;
    int ignored = 0;
};
