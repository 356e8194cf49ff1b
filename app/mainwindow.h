#pragma once

#include "api/apitypes.h"
#include "api/settings.h"

#include <QMainWindow>

class AlarmsService;
class HttpClient;
class JournalService;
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

    // ---- settings tab
    void SetupSettingsTab();
};
