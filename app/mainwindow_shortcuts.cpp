#include "app/mainwindow.h"

#include "ui_mainwindow.h"

#include <QComboBox>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include <qcustomplot.h>

void MainWindow::SetupShortcuts()
{
    for (int i = 0; i < ui->tabWidget->count() && i < 9; ++i) {
        auto *pick = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        connect(pick, &QShortcut::activated, this,
                [this, i] { ui->tabWidget->setCurrentIndex(i); });
    }
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // A held key repeats many times a second, each repeat one more reload.
    refresh->setAutoRepeat(false);
    connect(refresh, &QShortcut::activated, this, &MainWindow::refreshCurrentTab);
}

// Each tab refreshes the way its own controls do, through the same buttons, so F5 is
// refused or confirmed exactly when they are.
void MainWindow::refreshCurrentTab()
{
    QWidget *page = ui->tabWidget->currentWidget();
    const reentry::BusyScope refreshing = refreshBusy[page].tryEnter();
    if (!refreshing)
        return;
    if (page == ui->sensorsTab) {
        // Without groups the tab is still waiting for the device's first list.
        if (ui->groupSelect->count() == 0)
            loadSensorGroups();
        else
            updateDisplayedWidgets();
    } else if (page == ui->incidentsTab) {
        ui->searchIncidents->click();
    } else if (page == ui->statisticsTab) {
        if (statisticType)
            ui->realTimeButtonStatistic->click();
        else if (statisticChart && !statisticChart->isHidden())
            ui->showStatisticButton->click();
    } else if (page == ui->journalTab) {
        ui->searchLogs->click();
    } else if (page == ui->settingsTab) {
        ui->cancelButtonSettings->click();
    }
}
