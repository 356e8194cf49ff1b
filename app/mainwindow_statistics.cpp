#include "app/mainwindow.h"

#include "api/httpclient.h"
#include "api/plotdata.h"
#include "api/sensorgrouptree.h"
#include "api/sensorservice.h"
#include "ui_mainwindow.h"
#include "views/chart/alarmlimits.h"
#include "views/chart/chartextras.h"
#include "views/chart/comparedialog.h"
#include "views/chart/livewindow.h"
#include "views/chart/serieschart.h"
#include "views/chart/serieslegend.h"
#include "views/chart/seriesplot.h"
#include "views/chart/seriesset.h"

#include <QDebug>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>

namespace {

constexpr int kStatisticsTabIndex = 2;
constexpr int kRealTimeIntervalMs = 5000;
// Real-time mode shows the last ten minutes.
constexpr double kRealTimeWindowSecs = 600.0;

const QString kDateEditFormat = QStringLiteral("dd/MM/yyyy HH:mm");

// The two mode buttons form one segmented control; the current mode's half is filled.
QString modeButtonStyle(bool leftHalf, bool filled)
{
    const QString corners = leftHalf ? QStringLiteral("    border-top-left-radius: 5px;\n"
                                                      "    border-bottom-left-radius: 5px;\n")
                                     : QStringLiteral("    border-top-right-radius: 5px;\n"
                                                      "    border-bottom-right-radius: 5px;\n");
    const QString fill = filled ? QStringLiteral("    background-color: #d5cb7a;\n") : QString();
    return QStringLiteral("QPushButton {\n"
                          "    border: 2px solid #d5cb7a;\n") +
           corners + fill +
           QStringLiteral("    color: #13385F;\n"
                          "    font-family: Inter;\n"
                          "    font-size: 22px;\n"
                          "    font-weight: 500;\n"
                          "    line-height: 26.63px;\n"
                          "    text-align: center;\n"
                          "}");
}

// Re-polishing is the slowest part of a style change: skip it when nothing changes.
void setStyleIfChanged(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

} // namespace

void MainWindow::SetupStatisticTab()
{
    statisticType = false;
    ui->startSelectStatistic->setDisplayFormat(kDateEditFormat);
    ui->endSelectStatistic->setDisplayFormat(kDateEditFormat);

    // Filled before the drop-down is connected, so filling it triggers no handler.
    updateComboboxStatistic();

    realTimeChartTimer = new QTimer(this);
    realTimeChartTimer->setObjectName(QStringLiteral("realTimeChartTimer"));

    statisticChart = new SeriesChart(QSize(1210, 650));
    statisticChart->setObjectName(QStringLiteral("statisticChart"));
    seriesplot::addSeriesGraph(statisticChart);
    statisticExtras = new ChartExtras(statisticChart, statisticChart->graph(0));
    statisticChart->axisRect(0)->setupFullAxesBox(false);
    statisticChart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The legend sits above the chart; it shows only while the chart compares sensors.
    statisticChartArea = new QWidget;
    statisticChartArea->setObjectName(QStringLiteral("statisticChartArea"));
    statisticChartArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *chartColumn = new QVBoxLayout(statisticChartArea);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(0);
    auto *legend = new SeriesLegend(statisticChartArea);
    chartColumn->addWidget(legend);
    chartColumn->addWidget(statisticChart);
    ui->chartNButtonsLayout->addWidget(statisticChartArea);
    statisticSeries =
        new SeriesSet(statisticChart, statisticChart->graph(0), statisticExtras, legend);
    showStatisticChart(false);
    connect(httpClient, &HttpClient::replied, this, [this](HttpClient::Outcome outcome) {
        if (outcome != HttpClient::Outcome::Success)
            ++statisticFailures;
    });
    connect(ui->compareButtonStatistic, &QAbstractButton::clicked, this,
            &MainWindow::onCompareStatisticClicked);

    connect(realTimeChartTimer, &QTimer::timeout, this, &MainWindow::updateRealTimeChart);
    connect(ui->sensorSelectStatistic, &QComboBox::currentIndexChanged, this,
            &MainWindow::onSensorSelectStatisticChanged);
    connect(ui->realTimeButtonStatistic, &QAbstractButton::clicked, this,
            &MainWindow::onRealTimeStatisticClicked);
    connect(ui->archiveButtonStatistic, &QAbstractButton::clicked, this,
            &MainWindow::onArchiveStatisticClicked);
    connect(ui->showStatisticButton, &QAbstractButton::clicked, this,
            &MainWindow::onShowStatisticClicked);
}

void MainWindow::updateComboboxStatistic()
{
    ui->sensorSelectStatistic->clear();
    groupWithSensor.clear();
    statisticNames.clear();

    const sensorGroupTree tree = sensorService->getSensorGroupsTree();
    QList<QString> groups = tree.groupToLocalGroup.keys();
    std::stable_sort(groups.begin(), groups.end(), [&tree](const QString &a, const QString &b) {
        return tree.groupToLocalGroup.value(a) < tree.groupToLocalGroup.value(b);
    });

    int index = 0;
    for (const QString &group : groups) {
        const auto sensors = tree.groupToSensorWithLocal.constFind(group);
        if (sensors == tree.groupToSensorWithLocal.cend())
            continue;
        const QString groupName = tree.groupToLocalGroup.value(group);
        for (auto sensor = sensors->cbegin(); sensor != sensors->cend(); ++sensor) {
            const QString text = group + QLatin1Char('/') + sensor.key();
            groupWithSensorToIndex.insert(text, index);
            groupWithSensor.append(text);
            statisticNames.append({groupName, sensor.value()});
            ui->sensorSelectStatistic->addItem(groupName + QLatin1Char('/') + sensor.value(),
                                               QVariant(text));
            ++index;
        }
    }
}

QString MainWindow::statisticSensorName(const QString &sensor) const
{
    const int index = groupWithSensorToIndex.value(sensor, -1);
    if (index < 0 || index >= statisticNames.size())
        return sensor;
    return statisticNames.at(index).first + QLatin1Char('/') + statisticNames.at(index).second;
}

void MainWindow::showStatisticChart(bool shown)
{
    statisticChartArea->setVisible(shown);
    statisticChart->setVisible(shown);
}

QString MainWindow::currentStatisticSensor() const
{
    const int index = ui->sensorSelectStatistic->currentIndex();
    return index >= 0 && index < groupWithSensor.size() ? groupWithSensor.at(index) : QString();
}

void MainWindow::setStatisticModeLook(bool realTime)
{
    setStyleIfChanged(ui->realTimeButtonStatistic, modeButtonStyle(true, realTime));
    setStyleIfChanged(ui->archiveButtonStatistic, modeButtonStyle(false, !realTime));
}

void MainWindow::onRealTimeStatisticClicked()
{
    if (!realTimeLoadBusy.isBusy())
        loadRealTimeChart();
}

void MainWindow::loadRealTimeChart()
{
    // A device without sensors has nothing to plot.
    const QString sensor = currentStatisticSensor();
    if (sensor.isEmpty())
        return;
    // Empty when a sensor change reloads inside a load's wait: that one still goes ahead.
    const reentry::BusyScope loading = realTimeLoadBusy.tryEnter();

    statisticType = true;
    ui->startSelectStatistic->hide();
    ui->endSelectStatistic->hide();
    ui->showStatisticButton->hide();
    ui->label_16->hide();
    ui->label_14->hide();
    setStatisticModeLook(true);
    ui->pseudoChart->hide();
    showStatisticChart(true);

    const reentry::Ticket load = statisticLoads.take();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    PlotData data = sensorService->getDeviceSensorData(sensor, 1, now);
    if (!load.isCurrent())
        return;

    if (!data.points.isEmpty()) {
        statisticExtras->newSeries(sensor);
        statisticSeries->setFirst(sensor, statisticSensorName(sensor));
        seriesplot::setLiveSeries(statisticChart->graph(0), data);
        const double last = data.points.last().key;
        statisticChart->xAxis->setRange(last - kRealTimeWindowSecs, last);
        seriesplot::setValueRangeWithMargin(statisticChart, data);
        statisticChart->replot(QCustomPlot::rpRefreshHint);
    }
    realTimeChartTimer->start(kRealTimeIntervalMs);
    // From here on only the chart keeps the series: a newer load during the wait below
    // would otherwise leave this one's whole history pinned under it.
    data = PlotData();

    // Once per load, never per tick.
    const alarmlimits::SensorInfo info = alarmlimits::fetchInfo(sensorService, sensor);
    if (!load.isCurrent())
        return;
    statisticSeries->setInfo(sensor, info.unit, info.yesNo, info.limits);

    // The compared sensors, each loaded as the first one, each a new live window.
    const QStringList added = statisticSeries->addedIds();
    for (const QString &id : added) {
        if (QCPGraph *graph = statisticSeries->graphOf(id))
            livewindow::resetRestart(graph);
        if (!loadAddedSeries(id, 1, now, load))
            return;
    }
    if (!added.isEmpty())
        fitComparedChart(false);
}

bool MainWindow::loadAddedSeries(const QString &id, qint64 start, qint64 end,
                                 const reentry::Ticket &load)
{
    if (statisticSeries->indexOf(id) < 0)
        return load.isCurrent(); // taken off the chart meanwhile
    PlotData data = sensorService->getDeviceSensorData(id, start, end);
    if (!load.isCurrent())
        return false;
    if (QCPGraph *graph = statisticSeries->graphOf(id)) {
        // Live, each tick appends to it.
        if (statisticType)
            seriesplot::setLiveSeries(graph, data);
        else
            seriesplot::setSeries(graph, data);
    }
    data = PlotData(); // only the chart keeps it across the wait below
    if (statisticSeries->indexOf(id) >= 0 && !statisticSeries->infoKnown(id)) {
        const alarmlimits::SensorInfo info = alarmlimits::fetchInfo(sensorService, id);
        if (!load.isCurrent())
            return false;
        statisticSeries->setInfo(id, info.unit, info.yesNo, info.limits);
    }
    return true;
}

void MainWindow::fitComparedChart(bool keys)
{
    if (!statisticSeries->several())
        return;
    if (keys)
        statisticSeries->fitKeyAxis();
    statisticSeries->fitValueAxes();
    statisticChart->replot(QCustomPlot::rpRefreshHint);
}

void MainWindow::updateRealTimeChart()
{
    if (!statisticChart)
        return;
    const QString sensor = currentStatisticSensor();
    if (sensor.isEmpty())
        return;
    // With a device slower than the interval, a tick must not run inside the previous
    // one's wait (a sensor change restarts the timer meanwhile); it is skipped, not made
    // up for.
    const reentry::BusyScope tick = realTimeTickBusy.tryEnter();
    if (!tick)
        return;

    // Adds to what the last load showed, so it does not outdate that load.
    const reentry::Ticket refresh = statisticLoads.peek();
    const quint64 failuresBefore = statisticFailures;
    // The first series is the chart's own graph; an added one may be taken off the chart
    // during any wait, and its graph with it.
    const QStringList ids = QStringList{sensor} + statisticSeries->addedIds();
    const auto graphAt = [this, &ids](int index) {
        return index == 0 ? statisticChart->graph(0) : statisticSeries->graphOf(ids.at(index));
    };
    bool grew = false;
    // The newest sample of the series that restarted: where the device's clock is now.
    std::optional<double> restartedLast;
    // Each series in turn, the first one first; the first failure ends the tick, so a lost
    // device still gets one box per tick. A failed request tells nothing about the
    // device's clock either.
    for (int i = 0; i < ids.size() && statisticFailures == failuresBefore; ++i) {
        QCPGraph *graph = graphAt(i);
        if (!graph)
            continue;
        const livewindow::Span span = livewindow::tickSpan(graph, livewindow::now());
        bool answered = false;
        PlotData data =
            sensorService->getDeviceSensorData(ids.at(i), span.start, span.end, &answered);
        // A reload, a sensor change or archive mode during the wait owns the chart now.
        if (!refresh.isCurrent() || !statisticType)
            return;
        if (!(graph = graphAt(i)))
            continue;
        const bool fresh = livewindow::appendNew(graph, data, span) > 0;
        data = PlotData();
        livewindow::noteDeviceTime(graph, livewindow::now());
        grew = grew || fresh;
        if (statisticFailures != failuresBefore || !answered)
            break;
        if (fresh)
            continue;
        // Nothing newer: the device's samples may have restarted at earlier times. Its
        // clock is one for all its sensors, so every series looks back, each from its own
        // newest sample.
        const std::optional<livewindow::Span> probe =
            livewindow::restartProbe(graph, livewindow::now());
        if (!probe)
            continue;
        const PlotData recent =
            sensorService->getDeviceSensorData(ids.at(i), probe->start, probe->end, &answered);
        if (!refresh.isCurrent() || !statisticType)
            return;
        // The look back is spent only once the device has answered it.
        if ((graph = graphAt(i)) && answered && statisticFailures == failuresBefore &&
            livewindow::restartIfEarlier(graph, *probe, recent)) {
            const double last = livewindow::lastKey(graph).value_or(0.0);
            restartedLast = std::max(restartedLast.value_or(last), last);
            grew = true;
        }
    }
    if (restartedLast) {
        // Every series follows the device's clock from here on, also one quiet at the step
        // that did not restart: it shows its new samples once the device has them.
        for (int k = 0; k < ids.size(); ++k)
            if (QCPGraph *other = graphAt(k))
                livewindow::followDeviceClock(other, *restartedLast, livewindow::now());
        // The live window goes where the restarted series are.
        const double last = *restartedLast;
        statisticChart->xAxis->setRange(last - kRealTimeWindowSecs, last);
        if (statisticSeries->several()) {
            statisticSeries->fitValueAxes();
        } else {
            PlotData shown;
            for (const QCPGraphData &point : *statisticChart->graph(0)->data())
                shown.points.append(point);
            seriesplot::setValueRangeWithMargin(statisticChart, shown);
        }
    }
    if (grew)
        statisticChart->replot(QCustomPlot::rpRefreshHint);
}

void MainWindow::onArchiveStatisticClicked()
{
    if (realTimeChartTimer && realTimeChartTimer->isActive())
        realTimeChartTimer->stop();
    statisticType = false;
    statisticLoads.supersede();
    showStatisticChart(false);
    ui->pseudoChart->show();
    ui->startSelectStatistic->show();
    ui->endSelectStatistic->show();
    ui->showStatisticButton->show();
    ui->label_16->show();
    ui->label_14->show();
    setStatisticModeLook(false);
}

void MainWindow::onShowStatisticClicked()
{
    if (!archiveLoadBusy.isBusy())
        loadArchiveChart();
}

void MainWindow::loadArchiveChart()
{
    const QString sensor = currentStatisticSensor();
    if (sensor.isEmpty())
        return;
    // Empty when an incident jump shows its span inside a load's wait: that one goes ahead.
    const reentry::BusyScope loading = archiveLoadBusy.tryEnter();

    ui->pseudoChart->hide();
    if (!statisticChart) {
        qDebug() << "statisticChart is nullptr!";
        return;
    }
    showStatisticChart(true);

    qint64 start = ui->startSelectStatistic->dateTime().toSecsSinceEpoch();
    if (start == 0)
        start = 1;
    qint64 end = ui->endSelectStatistic->dateTime().toSecsSinceEpoch();
    // Milliseconds on purpose: a bound far beyond any sample.
    if (end == 0)
        end = QDateTime::currentMSecsSinceEpoch();

    const reentry::Ticket load = statisticLoads.take();
    PlotData data = sensorService->getDeviceSensorData(sensor, start, end);
    if (!load.isCurrent())
        return;

    statisticSpanStart = start;
    statisticSpanEnd = end;
    QCPGraph *graph = statisticChart->graph(0);
    statisticExtras->newSeries(sensor);
    statisticSeries->setFirst(sensor, statisticSensorName(sensor));
    seriesplot::setSeries(graph, data);
    seriesplot::setValueRangeWithMargin(statisticChart, data);
    // A zero-width span keeps the axis's previous width, so constant values show
    // within the margin set above.
    graph->rescaleAxes(false);
    statisticChart->replot(QCustomPlot::rpRefreshHint);
    data = PlotData(); // only the chart keeps it across the wait below

    const alarmlimits::SensorInfo info = alarmlimits::fetchInfo(sensorService, sensor);
    if (!load.isCurrent())
        return;
    statisticSeries->setInfo(sensor, info.unit, info.yesNo, info.limits);

    // The compared sensors over the same span, after the first.
    const QStringList added = statisticSeries->addedIds();
    for (const QString &id : added)
        if (!loadAddedSeries(id, start, end, load))
            return;
    if (!added.isEmpty())
        fitComparedChart(true);
}

void MainWindow::onSensorSelectStatisticChanged(int)
{
    // In archive mode the new sensor waits for "Отобразить данные".
    if (statisticType)
        loadRealTimeChart();
}

void MainWindow::ondialogClosedFromWidget(QString sensor, QDateTime start, QDateTime end)
{
    ui->tabWidget->setCurrentIndex(kStatisticsTabIndex);
    // Archive mode first: in real-time mode the sensor change would load the sensor's whole
    // history, only to replace it with the incident's span.
    onArchiveStatisticClicked();
    ui->sensorSelectStatistic->setCurrentIndex(groupWithSensorToIndex.value(sensor, 0));
    ui->startSelectStatistic->setDateTime(start);
    ui->endSelectStatistic->setDateTime(end);
    loadArchiveChart();
}

void MainWindow::onCompareStatisticClicked()
{
    // The dialog works on what the chart shows. In archive mode the drop-down may have
    // moved on without a new display; only a hidden chart takes the drop-down's sensor
    // first with the next display.
    const QString shownFirst = statisticSeries->at(0).id;
    const QString first =
        statisticChart->isHidden() || shownFirst.isEmpty() ? currentStatisticSensor() : shownFirst;
    if (first.isEmpty())
        return;
    QList<CompareDialog::Sensor> sensors;
    for (int i = 0; i < groupWithSensor.size() && i < statisticNames.size(); ++i)
        sensors.append(
            {groupWithSensor.at(i), statisticNames.at(i).first, statisticNames.at(i).second});
    QStringList chosen;
    {
        CompareDialog dialog(sensors, first, statisticSeries->addedIds(), this);
        dialog.setObjectName(QStringLiteral("compareDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.chosen();
    }
    for (const QString &id : statisticSeries->addedIds())
        if (!chosen.contains(id))
            statisticSeries->remove(id); // its samples go with its graph
    QStringList fresh;
    for (const QString &id : std::as_const(chosen))
        if (statisticSeries->add(id, statisticSensorName(id)))
            fresh.append(id);
    statisticChart->replot(QCustomPlot::rpRefreshHint);
    // Before the first display there is no span yet: the display loads every series.
    if (fresh.isEmpty() || statisticChart->isHidden())
        return;

    // Adds to what the last load showed; a newer load takes the added series along.
    const reentry::Ticket load = statisticLoads.peek();
    const qint64 start = statisticType ? 1 : statisticSpanStart;
    const qint64 end = statisticType ? QDateTime::currentSecsSinceEpoch() : statisticSpanEnd;
    for (const QString &id : std::as_const(fresh))
        if (!loadAddedSeries(id, start, end, load))
            return;
    fitComparedChart(false);
}
