#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class QWidget;

// Answers modal windows while a test runs: every few milliseconds it looks at the active
// modal widget; a QMessageBox is recorded (icon, title, text) and closed with its default
// button, any other dialog is handed to the test's callback.
class BoxRecorder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoxRecorder)

public:
    struct Box
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        bool hadParent = false;
    };

    // Returns true when it handled the dialog (closed it or will close it).
    using DialogHandler = std::function<bool(QWidget *dialog)>;

    explicit BoxRecorder(QObject *parent = nullptr);
    ~BoxRecorder() override;

    void setDialogHandler(DialogHandler handler) { dialogHandler = std::move(handler); }
    // Button to press for the next boxes (default: the box's default or first button).
    void setButtonToPress(QMessageBox::StandardButton button) { buttonToPress = button; }
    // Called for every box as it is recorded, before it is closed.
    void setOnBox(std::function<void(const Box &)> callback) { onBox = std::move(callback); }
    // While held, boxes are recorded but left open, as by an operator who is away; once
    // released they are answered as usual.
    void setHoldOpen(bool hold) { holdOpen = hold; }
    // The most message boxes seen on screen at the same time.
    int maxOpenAtOnce() const { return maxOpen; }

    const QList<Box> &boxes() const { return recorded; }
    QStringList texts() const;
    void clear() { recorded.clear(); }
    bool waitForBoxes(int n, int timeoutMs = 5000);

private:
    void poll();

    QTimer *timer = nullptr;
    QList<Box> recorded;
    DialogHandler dialogHandler;
    std::function<void(const Box &)> onBox;
    QMessageBox::StandardButton buttonToPress = QMessageBox::NoButton;
    QPointer<QWidget> lastHandled;
    bool holdOpen = false;
    int maxOpen = 0;
    QList<QPointer<QMessageBox>> recordedWhileHeld;
};
