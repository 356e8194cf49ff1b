#include "app/mainwindow.h"

#include "api/httpclient.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    httpClient = new HttpClient(this);

    // Each step finishes its requests before the next starts; the order is the one
    // operators know from the device's first answers (translations before any tab).
    SetupSensorTab();
    startRefreshTimer();
    SetupIncidentTab();
    SetupStatisticTab();
    SetupJournalTab();
    SetupSettingsTab();
}

MainWindow::~MainWindow()
{
    delete ui;
}
