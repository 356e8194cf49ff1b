#pragma once

#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>

class QMainWindow;
class QMessageBox;
class QSocketNotifier;
class QTabWidget;
class QTimer;
class QWidget;

// Drives the real console the way a restless operator would, from a seed: visits the tabs
// in random rounds, presses the buttons of each, types into the fields, opens dialogs and
// cancels or saves them, pages the lists, switches chart modes, and answers every message
// box after a random pause, so that boxes have the chance to pile up. Reports on stdout
// ("SOAK ..." lines) and takes commands on stdin, one a line: "pace <ms>" between actions,
// "save" to make the next action a save of the settings tab, "finish" to stop acting,
// answer what is left and close the window. The operator acts through input events only,
// so the window treats it as it treats a person. Its figures: "stats <label>" prints the
// event-loop depth (now and peak since the last "stats" or "settle"), the client's open
// waits, heap in use, resident memory, live replies, top-level widgets and the input the
// window ignored; "rest" stops acting until the next "pace", and "settle <label>" prints
// the figures once no wait and no box is left. A "SOAK figures" line comes every 30 s.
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
    void actOnTab(int tab);
    void actOnSensors();
    void actOnIncidents();
    void actOnStatistics();
    void actOnJournal();
    void actOnSettings();
    void pageSomewhere(QWidget *page);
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
};
