#include "app/mainwindow.h"

#include "api/linkmonitor.h"
#include "api/newincidents.h"
#include "app/statusitems.h"
#include "app/utils.h"
#include "ui_mainwindow.h"
#include "views/sensors/sensorwidget.h"

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QUrl>

#include <qcustomplot.h>

namespace {
const QColor kAlertColour(0xFF, 0x45, 0x3A);

// Every sensor of every group that the views offer.
GroupsWithSensors visibleSensors(const TranslateMap &translate)
{
    GroupsWithSensors sensors;
    for (auto group = translate.cbegin(); group != translate.cend(); ++group)
        sensors.insert(group.key(), group.value().keys());
    return sensors;
}
} // namespace

void MainWindow::SetupStatusBar()
{
    statusItems = new StatusItems(statusBar(), linkMonitor);
    statusItems->showAddress(QUrl(utils::API_URL).authority());

    // Above the graph, in the plot's top-right corner; shown only while the link is lost.
    chartLinkNote = new QCPItemText(statisticChart);
    chartLinkNote->setObjectName(QStringLiteral("chartLinkNote"));
    chartLinkNote->position->setType(QCPItemPosition::ptAxisRectRatio);
    chartLinkNote->position->setCoords(0.99, 0.02);
    chartLinkNote->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    chartLinkNote->setColor(kAlertColour);
    chartLinkNote->setFont(QFont(QStringLiteral("Inter"), 14, QFont::Bold));
    chartLinkNote->setBrush(QBrush(QColor(255, 255, 255, 220)));
    chartLinkNote->setPadding(QMargins(6, 3, 6, 3));
    chartLinkNote->setVisible(false);

    incidentsTabText = ui->tabWidget->tabText(ui->tabWidget->indexOf(ui->incidentsTab));

    connect(linkMonitor, &LinkMonitor::changed, this, &MainWindow::showLinkState);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (ui->tabWidget->currentWidget() == ui->incidentsTab)
            acknowledgeNewIncidents();
    });
    connect(statusItems, &StatusItems::newIncidentsClicked, this, [this] {
        if (ui->tabWidget->currentWidget() == ui->incidentsTab)
            acknowledgeNewIncidents();
        else
            ui->tabWidget->setCurrentWidget(ui->incidentsTab); // acknowledges
    });
    showLinkState();
}

void MainWindow::showLinkState()
{
    if (!statusItems)
        return;
    statusItems->showLink();

    const bool lost = linkMonitor->state() == LinkMonitor::State::Lost;
    const QDateTime since = lost ? linkMonitor->silentSince() : QDateTime();
    for (SensorWidget *card : widgetContainer->findChildren<SensorWidget *>())
        card->setStale(since);

    // The live chart stops growing without a word; the archive shows what it asked for.
    const bool noteShown = lost && statisticType;
    const QString note =
        lost ? QStringLiteral("Нет связи с ") + since.toString(QStringLiteral("HH:mm:ss"))
             : QString();
    if (chartLinkNote->visible() != noteShown || chartLinkNote->text() != note) {
        chartLinkNote->setText(note);
        chartLinkNote->setVisible(noteShown);
        statisticChart->replot(QCustomPlot::rpQueuedReplot);
    }
}

void MainWindow::countNewIncidents()
{
    // A tick during construction comes before there is anything to show it.
    if (!statusItems)
        return;
    // With the device away this would only add one more error box per tick.
    if (linkMonitor->state() != LinkMonitor::State::Connected)
        return;
    // Without names there is no sensor to ask about (and an empty list means all of them
    // to some devices).
    const GroupsWithSensors sensors = visibleSensors(translate);
    if (sensors.isEmpty())
        return;
    const reentry::Ticket count = incidentCounts.take();
    const auto page = NewIncidents::fetch(httpClient, sensors, newIncidents->fetchFrom());
    if (!page || !count.isCurrent())
        return;
    const int before = newIncidents->count();
    newIncidents->take(*page);
    showNewIncidents(before);
}

void MainWindow::showNewIncidents(int before)
{
    const int n = newIncidents->count();
    const int index = ui->tabWidget->indexOf(ui->incidentsTab);
    const QString text = n > 0 ? incidentsTabText + QStringLiteral(" (") +
                                     StatusItems::countText(n) + QLatin1Char(')')
                               : incidentsTabText;
    if (ui->tabWidget->tabText(index) != text)
        StatusItems::setTabText(ui->tabWidget->tabBar(), index, text, n > 0);
    statusItems->showNewIncidents(n);
    // Once per increase, and only for an operator who is elsewhere.
    if (n > before && !isActiveWindow())
        QApplication::alert(this);
}

void MainWindow::acknowledgeNewIncidents()
{
    if (newIncidents->count() == 0)
        return;
    incidentCounts.supersede();
    newIncidents->acknowledge();
    showNewIncidents(0);
    ui->searchIncidents->click();
}
