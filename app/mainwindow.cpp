#include "app/mainwindow.h"

#include "api/alarmsservice.h"
#include "api/httpclient.h"
#include "api/journalservice.h"
#include "api/linkmonitor.h"
#include "api/newincidents.h"
#include "api/sensorservice.h"
#include "app/inputcap.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    httpClient = new HttpClient(this);
    linkMonitor = new LinkMonitor(this);
    linkMonitor->watch(httpClient);
    newIncidents = std::make_unique<NewIncidents>();
    sensorService = new SensorService(httpClient, this);
    alarmsService = new AlarmsService(httpClient, this);
    journalService = new JournalService(httpClient, this);
    TranslateUpdate();

    // Each step finishes its requests before the next starts; the order is the one
    // operators know from the device's first answers (translations before any tab).
    SetupSensorTab();
    startRefreshTimer();
    SetupIncidentTab();
    SetupStatisticTab();
    SetupJournalTab();
    SetupSettingsTab();
    SetupShortcuts();
    SetupStatusBar();
    new InputCap(this);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::TranslateUpdate()
{
    translate = sensorService->getTranslate();
}
