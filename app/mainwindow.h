#pragma once

#include "api/apitypes.h"
#include "api/reentry.h"
#include "api/settings.h"
#include "api/tickguard.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>

#include <memory>

class AlarmSettings;
class AlarmsService;
class HttpClient;
class JournalService;
class JournalSettings;
class PaginationBar;
class QCustomPlot;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class SensorService;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The console's only window after the connection dialog. Each tab's logic lives in its
// own mainwindow_<tab>.cpp; this file and mainwindow.cpp hold the frame and the order
// in which the tabs are set up.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    // ---- frame
    Ui::MainWindow *ui = nullptr;
    HttpClient *httpClient = nullptr;

    // ---- device services and translation map
    SensorService *sensorService = nullptr;
    JournalService *journalService = nullptr;
    AlarmsService *alarmsService = nullptr;
    TranslateMap translate; // group key -> sensor key -> (group name, sensor name)
    Settings settings;      // device settings as last read or taken from the form
    // Replaces translate with the device's current naming.
    void TranslateUpdate();
private:

    // ---- sensors tab
    void SetupSensorTab();
    void startRefreshTimer();
    void loadSensorGroups();
    void loadSensors(const QString &group);
    void updateDisplayedWidgets();
private slots:
    void onGroupSelected(int index);
    void onShowHiddenSelected(int index);
    void onSearchTextChanged(const QString &text);
    void showSensorDialog(class SensorWidget *sensor);
    void onSensorDialogFinished(int result);
private:
    class QWidget *widgetContainer = nullptr; // holds the sensor cards
    class FlowLayout *layout = nullptr;
    class QTimer *sensorsRefreshTimer = nullptr;
    TickGuard sensorsRefreshBusy;
    // Loads and refreshes of the cards: only the newest one shows its reply.
    reentry::LatestWins sensorUpdates;
    // From a card's press until its dialog is gone, building (the logs read) included.
    reentry::Busy sensorDialogBusy;
    // Single-shot, armed while the device reports no groups.
    class QTimer *groupRetryTimer = nullptr;

    // ---- incidents tab
    void SetupIncidentTab();
    // A new query from the widgets' current state: interval, checked and searched sensors.
    AlarmSettings *getIncidentDataSettings();
    class AlarmWidget *createIncidentRow(const class AlarmR &incident);
    void onSearchIncedentsTextChanged(const QString &text);
private slots:
    void onIncidentsPageChanged(int page);
    void onSearchIncidentsClicked();
private:
    PaginationBar *paginationBarIncident = nullptr;
    // Shared so that a page load keeps the query it started with while a search replaces it.
    std::shared_ptr<AlarmSettings> settingsIncident;
    // A search or page load whose wait was overtaken by a newer one drops its result.
    reentry::LatestWins incidentsSearches;
    reentry::LatestWins incidentsPages;
private:

    // ---- statistics tab
    void SetupStatisticTab();
    void updateComboboxStatistic();
    // groupWithSensor text of the current drop-down entry; empty when there is none.
    QString currentStatisticSensor() const;
    void setStatisticModeLook(bool realTime);
private slots:
    void onRealTimeStatisticClicked();
    void onArchiveStatisticClicked();
    void onShowStatisticClicked();
    void updateRealTimeChart();
    void onSensorSelectStatisticChanged(int index);
    void ondialogClosedFromWidget(QString groupWithSensor, QDateTime start, QDateTime end);
    void onCompareStatisticClicked();
private:
    bool statisticType = false; // true: real-time, false: archive
    QMap<QString, int> groupWithSensorToIndex;
    QList<QString> groupWithSensor; // by drop-down index
    QTimer *realTimeChartTimer = nullptr;
    QCustomPlot *statisticChart = nullptr;
    class ChartExtras *statisticExtras = nullptr; // bounds, readout, export
    // Every fetch waits in a nested event loop, so a newer mode switch, display or
    // sensor change may run meanwhile; a fetch that was overtaken drops its series.
    reentry::LatestWins statisticLoads;
    TickGuard realTimeTickBusy;
    // A mode button pressed again, or F5, while its own load still waits is refused: a
    // whole history stacked on another pins both bodies until both waits end.
    reentry::Busy realTimeLoadBusy;
    reentry::Busy archiveLoadBusy;
    void loadRealTimeChart();
    void loadArchiveChart();
    // Further sensors on the chart, for comparing: each follows the chart's mode and span.
    class SeriesSet *statisticSeries = nullptr;
    QWidget *statisticChartArea = nullptr;         // the legend above the chart
    QList<QPair<QString, QString>> statisticNames; // by drop-down index: group, sensor
    // The span the archive chart shows, for a series added to it.
    qint64 statisticSpanStart = 0;
    qint64 statisticSpanEnd = 0;
    // Failed requests so far, stamped as each reply arrives: a tick stops at its first.
    quint64 statisticFailures = 0;
    void showStatisticChart(bool shown);
    // The first series' drop-down display name.
    QString statisticSensorName(const QString &sensor) const;
    // Loads the added series `id` over [start, end] under `load`; false when overtaken.
    bool loadAddedSeries(const QString &id, qint64 start, qint64 end, const reentry::Ticket &load);
    void fitComparedChart(bool keys);
private:

    // ---- journal tab
    void SetupJournalTab();
    // A new query from the widgets' current state: interval, checked and searched sensors,
    // threat level, sort order.
    JournalSettings *getJournalDataSettings();
    void showJournalPage(int page);
    void onSearchJournalTextChanged(const QString &text);
    void onTreeJournalChanged(QTreeWidgetItem *item, int column);

    PaginationBar *paginationBarJournal = nullptr;
    // Shared so that a page load keeps the query it started with while a search replaces it.
    std::shared_ptr<JournalSettings> journalSettings;
    // A search or page load whose wait was overtaken by a newer one drops its result
    // instead of adding a second page of rows.
    reentry::LatestWins journalSearches;
    reentry::LatestWins journalPages;

    // Sensor filter trees, shared with the incidents tab.
    void loadSensorsTree(QTreeWidget *treeWidget);
    void moveTopLevelItems(QTreeWidget *source, QTreeWidget *destination);
    // Check marks take effect only at the next search, so item changes do nothing.
    void onTreeIncidentsChanged(QTreeWidgetItem *item, int column);

private slots:
    void onJournalPageChanged(int page);
    void onSearchJournalClicked();
    void updateTreeClicked(); // shared with the incidents tab

private:

    // ---- CSV exports of the journal and the incidents (mainwindow_export.cpp)
private slots:
    void onExportJournalClicked();
    void onExportIncidentsClicked();
private:
    // Held from the click to the export's last box: a second export of the tab is refused.
    reentry::Busy journalExportBusy;
    reentry::Busy incidentsExportBusy;

    // ---- settings tab
    void SetupSettingsTab();
private slots:
    void onSaveButtonSettings();
    void onCancelButtonSettings();
    void onImportButtonSettings();
    void onExportButtonSettings();
    void onServerButtonSettings();
    // Re-reads the device settings when the settings tab becomes current; the form keeps
    // what the operator typed.
    void onCurrentTabChanged(int index);
private:
    // Shows `settings` in the form and rebuilds the server rows from it.
    void showSettings();
    // The cancel operation, also the last step of a save and an import.
    void reloadSettings();
    // Save, cancel, import and export: while one of them waits, the others are ignored, so
    // the device ends with what the last completed one wrote.
    reentry::Busy settingsActionBusy;
    void addServerRow(const QString &domain, int port);

    // ---- keyboard: Ctrl+1..Ctrl+5 pick a tab, F5 refreshes the current one
    void SetupShortcuts();
    void refreshCurrentTab();
    // By tab page: F5 is refused while the refresh it started on that tab still waits.
    QHash<const QWidget *, reentry::Busy> refreshBusy;

    // ---- status bar: the link to the device and new incidents, whatever tab is current
    void SetupStatusBar();
    // Greys the cards and notes the live chart while the link is lost.
    void showLinkState();
    // Part of the refresh tick, after its other requests and under its busy guard.
    void countNewIncidents();
    void showNewIncidents(int before);
    // Switching to the incidents tab or clicking the status item: the operator has seen them.
    void acknowledgeNewIncidents();
    class LinkMonitor *linkMonitor = nullptr;
    class StatusItems *statusItems = nullptr;
    std::unique_ptr<class NewIncidents> newIncidents;
    // An acknowledgement during a count's wait makes that count's result stale.
    reentry::LatestWins incidentCounts;
    QString incidentsTabText;
    class QCPItemText *chartLinkNote = nullptr;
};
