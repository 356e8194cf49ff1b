// Sensor filter trees of the journal and incidents tabs.
#include "app/mainwindow.h"

#include "api/sensorservice.h"
#include "ui_mainwindow.h"
#include "views/journal/sensorfilter.h"

#include <QPushButton>
#include <QTreeWidget>

void MainWindow::loadSensorsTree(QTreeWidget *treeWidget)
{
    if (!treeWidget)
        return;
    // Built aside while the device is asked, so the tree changes in one step.
    QTreeWidget scratch;
    sensorfilter::appendGroups(&scratch, sensorService->getSensorGroupsTree());
    treeWidget->clear();
    moveTopLevelItems(&scratch, treeWidget);
}

void MainWindow::moveTopLevelItems(QTreeWidget *source, QTreeWidget *destination)
{
    while (source->topLevelItemCount() > 0)
        destination->addTopLevelItem(source->takeTopLevelItem(0));
}

void MainWindow::updateTreeClicked()
{
    QObject *button = sender();
    if (!button)
        return;
    QTreeWidget *tree = nullptr;
    if (button == ui->updateTreeButtonJournal)
        tree = ui->treeJournal;
    else if (button == ui->updateTreeButtonIncident)
        tree = ui->treeIncidents;
    if (!tree)
        return;

    tree->hide();
    loadSensorsTree(tree);
    tree->show();
}

void MainWindow::onTreeIncidentsChanged(QTreeWidgetItem *, int) {}
