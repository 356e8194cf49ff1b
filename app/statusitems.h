#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class LinkMonitor;
class QLabel;
class QPushButton;
class QStatusBar;
class QTabBar;
class QTimer;

// The window's permanent status items: a lamp and a text for the link, the device's
// address, and the count of new incidents. Permanent widgets, so that temporary messages
// of the status bar still have their place.
class StatusItems : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusItems)

public:
    StatusItems(QStatusBar *bar, const LinkMonitor *monitor);

    void showAddress(const QString &hostPort);
    // Hidden at 0.
    void showNewIncidents(int count);
    // The link as the monitor knows it now; also run every second while the text counts.
    void showLink();

    static QString linkText(const LinkMonitor &monitor, const QDateTime &now);
    // "45 с", "3 мин 29 с", "2 ч 05 мин", "3 д 4 ч".
    static QString durationText(qint64 secs);
    // "99+" above 99.
    static QString countText(int count);

    static const QString kNewIncidentsText; // followed by the count

    // Gives a tab a new text, drawn in the alert colour when `alert` is set; a longer text
    // gets a smaller font so that it fits the tab's fixed width.
    static void setTabText(QTabBar *bar, int index, const QString &text, bool alert);

signals:
    void newIncidentsClicked();

private:
    const LinkMonitor *monitor = nullptr;
    QLabel *lamp = nullptr;
    QLabel *linkLabel = nullptr;
    QLabel *addressLabel = nullptr;
    QPushButton *incidentsButton = nullptr;
    QTimer *ticker = nullptr;
};
