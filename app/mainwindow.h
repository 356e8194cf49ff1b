#pragma once

#include "api/apitypes.h"
#include "api/settings.h"

#include <QMainWindow>

#include <memory>

class AlarmsService;
class HttpClient;
class JournalService;
class JournalSettings;
class PaginationBar;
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

    // ---- incidents tab
    void SetupIncidentTab();

    // ---- statistics tab
    void SetupStatisticTab();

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
    // Counted up by every search and every page load: one whose wait was overtaken by a
    // newer one drops its result instead of adding a second page of rows.
    int journalSearchSerial = 0;
    int journalPageSerial = 0;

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

    // ---- settings tab
    void SetupSettingsTab();
};
