#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

class QCustomPlot;
class QMainWindow;
class QMessageBox;
class QSocketNotifier;
class QTabWidget;
class QTimer;
class QWidget;

// Drives the real console the way a restless operator would, from a seed: visits the tabs
// in random rounds, presses the buttons of each, types into the fields, opens dialogs and
// cancels or saves them, pages the lists, switches chart modes, compares up to six sensors
// and takes them off again, pins and lets go of the chart's cursor, exports the journal and
// the incidents into a temporary folder (cancelling most at a random moment), points at an
// incident's chart and map, and answers every message box after a random pause, so that
// boxes have the chance to pile up. Widgets are found by what an operator sees (texts,
// titles, accessible names) or by object name, never by the console's own classes. Reports on
// stdout
// ("SOAK ..." lines) and takes commands on stdin, one a line: "pace <ms>" between actions,
// "save" to make the next action a save of the settings tab, "finish" to stop acting,
// answer what is left and close the window. The operator acts through input events only,
// so the window treats it as it treats a person. Its figures: "stats <label>" prints the
// event-loop depth (now and peak since the last "stats" or "settle"), the client's open
// waits, heap in use, resident memory, live replies, top-level widgets and the input the
// window ignored; "rest" stops acting until the next "pace", and "settle <label>" prints
// the figures once no wait and no box is left. A "SOAK figures" line comes every 30 s; at the
// end "SOAK counts kind=N ..." tells how often each kind of action ran, and what came of the
// exports and of pointing at an incident's chart and map.
class SoakActor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoakActor)

public:
    SoakActor(QMainWindow *window, quint64 seed);
    ~SoakActor() override;

private:
    void act();
    void actInDialog(QWidget *dialog);
    void actInCompareDialog(QWidget *dialog);
    void actInIncidentDialog(QWidget *dialog);
    void actInExport(QWidget *dialog);
    void actOnTab(int tab);
    void actOnSensors();
    void actOnIncidents();
    void actOnStatistics();
    void actOnJournal();
    void actOnSettings();
    void pageSomewhere(QWidget *page);
    int seriesShown();
    void compareSensors();
    void removeFromLegend();
    void workStatisticsCursor();
    void exportList(QWidget *page, const QString &kind);
    void hover(QWidget *w, const QPointF &at);
    void markerCheckLater(QWidget *dialog, const QString &kind);
    void pollBoxes();
    void readCommands();
    void finishWhenQuiet();
    void showTab(int tab);
    void sampleDepth();
    void printFigures(const QString &kind, const QString &label);
    void settleWhenQuiet();

    template <class T> T *find(const char *name) const;
    template <class T> T *pick(const QList<T *> &list);
    void say(const QString &line) const;
    // Reports an action ("SOAK action <n> <kind> <detail>") and counts it by kind.
    void did(const QString &kind, const QString &detail = QString());
    void tally(const QString &kind) { ++counts[kind]; }

    QPointer<QMainWindow> window;
    QTabWidget *tabs = nullptr;
    QRandomGenerator rng;
    int paceMs = 150;
    QTimer *boxPoll = nullptr;
    QSocketNotifier *commands = nullptr;
    QByteArray commandBuffer;

    QList<int> round;     // tabs still to visit in this round
    int actionsOnTab = 0; // actions left on the current tab
    int rounds = 0;
    int actionCount = 0;
    bool finishing = false;
    bool saveRequested = false; // "save": the next action saves the settings tab
    bool finished = false;
    qint64 lastBoxSeenMs = 0;

    QSet<QMessageBox *> seenBoxes;
    QSet<QMessageBox *> scheduledBoxes;
    int boxesAnswered = 0;
    int peakErrorBoxes = 0;
    qint64 rssAfterFirstRound = -1;

    bool resting = false;
    QString settleLabel; // a "settle" waits for no wait and no box
    QTimer *settleCheck = nullptr;
    int peakDepth = 0; // event-loop depth, since the last figures
    int peakWaits = 0; // the client's open waits, since the last figures
    int overallPeakDepth = 0;

    QMap<QString, int> counts; // actions and outcomes by kind
    int peakSeries = 0;        // most series the statistics chart showed at once
    // The statistics cursor as the operator believes it: a click pins, a second one or
    // Escape lets go, a reload of the chart lets go too.
    bool statisticsPinned = false;
    QPointer<QWidget> hovered; // the widget the pointer is over, to leave it as a mouse does

    // The export under way: its file, how many more actions the operator gives it before
    // "Отмена" (-1: let it finish), whether it was cancelled.
    QTemporaryDir exportDir;
    bool exporting = false;
    bool exportFileAnswered = false;
    bool exportCancelled = false;
    int exportPatience = -1;
    int exportWaited = 0;
    QString exportFile;
};
