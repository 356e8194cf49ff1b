/*
 * Builds an incident view once, in the constructor: a chart of the sensor's values over the
 * incident span with time markers and alarm limits, a map of the route over the same span, a
 * report menu and a replay bar. The span comes from the given seconds or, failing those, from the
 * date texts; an open incident runs until now. When the map scene holds a track item, an
 * IncidentLink ties chart and map, and Escape reaches unpinOnEscape both through keyPressEvent and
 * through an event filter on the map.
 */
#include "views/statistics/alarmdialog.h"

#include "api/plotdata.h"
#include "api/sensorservice.h"
#include "ui_alarmdialog.h"
#include "views/chart/alarmlimits.h"
#include "views/chart/chartextras.h"
#include "views/chart/seriesplot.h"
#include "views/map/maptiles.h"
#include "views/map/routetrack.h"
#include "views/statistics/incidentlink.h"
#include "views/statistics/incidentreport.h"
#include "views/statistics/replaycontrol.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>

#include <qcustomplot.h>

namespace {

// Must match the dateStart and dateEnd texts the caller passes, or the parse below yields 0.
const QString kIncidentTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");
const QUrl kMapScene(QStringLiteral("qrc:/qml/map.qml"));

// Local time; 0 for a text that is not a time.
qint64 toEpochSeconds(const QString &text)
{
    // An empty or malformed text gives an invalid time and so 0, which the constructor treats as
    // no such moment.
    const QDateTime time = QDateTime::fromString(text, kIncidentTimeFormat);
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

} // namespace

alarmdialog::alarmdialog(QDialog *parent, const QString &sensorId, const QString &sensorName,
                         const QString &group, const QString &dateStart, const QString &dateEnd,
                         SensorService *sensorService, std::optional<qint64> startSeconds,
                         std::optional<qint64> endSeconds)
    : QDialog(parent)
    , ui(new Ui_alarmdialog)
    , _sensorService(sensorService)
{
    ui->setupUi(this);
    ui->nameHead->setText(sensorId);
    ui->name->setText(QStringLiteral("Датчик - ") + sensorName);
    ui->dateStart->setText(QStringLiteral("Дата начала - ") + dateStart);
    ui->dateEnd->setText(dateEnd.isEmpty()
                             ? QStringLiteral("Дата конца - Инцидент еще не закончился")
                             : QStringLiteral("Дата конца - ") + dateEnd);

    auto *chart = new QCustomPlot(this);
    chart->setObjectName(QStringLiteral("chart"));
    chart->setFixedSize(710, 250);
    ui->chartLayout->addWidget(chart);

    // Given seconds win over the texts, which carry only minutes.
    const qint64 start = startSeconds ? *startSeconds : toEpochSeconds(dateStart);
    // closedEnd stays 0 for an open incident; the report receives this value, not the widened
    // bound below.
    const qint64 closedEnd = endSeconds ? *endSeconds : toEpochSeconds(dateEnd);
    qint64 end = closedEnd;
    // The replay bar plays up to the end, or up to now for an open incident.
    const qint64 replayEnd = end != 0 ? end : QDateTime::currentSecsSinceEpoch();
    QList<ChartExtras::Marker> markers;
    // Without a start there is no start marker; the fetches still run with 0 as their lower bound.
    if (start != 0)
        markers.append({double(start), QStringLiteral("Начало")});
    if (end != 0) {
        markers.append({double(end), QStringLiteral("Конец")});
    } else {
        markers.append({double(QDateTime::currentSecsSinceEpoch()), QStringLiteral("Сейчас")});
        // Still open: milliseconds on purpose, a bound far beyond any sample.
        end = QDateTime::currentMSecsSinceEpoch();
    }

    // The same start and end bound both the sensor data and the route points below, so chart and
    // map cover one span.
    const PlotData data = _sensorService->getDeviceSensorData(group, sensorId, start, end);
    QCPGraph *graph = seriesplot::addSeriesGraph(chart);
    auto *extras = new ChartExtras(chart, graph);
    extras->newSeries(group + QLatin1Char('/') + sensorId);
    extras->setTimeMarkers(markers);
    seriesplot::setSeries(graph, data);
    seriesplot::setValueRangeWithMargin(chart, data);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // A zero-width span keeps the margin set above.
    graph->rescaleAxes(false);
    chart->replot(QCustomPlot::rpRefreshHint);

    QList<double> times;
    // getPoints fills times alongside the points; the track and the report both receive them.
    const QVariantList points = _sensorService->getPoints(start, end, &times);
    maptiles::prepareEngine(ui->map->engine());
    // Context properties are set before setSource so the scene sees them as it loads; with no
    // points they are not set at all.
    if (!points.isEmpty()) {
        ui->map->rootContext()->setContextProperty(QStringLiteral("mapCenter"), points.first());
        ui->map->rootContext()->setContextProperty(QStringLiteral("pointsList"), QVariant(points));
    }
    ui->map->setSource(kMapScene);
    RouteTrack *track = nullptr;
    QObject *scene = nullptr;
    // rootObject() is null when the scene fails to load; then there is no track, no link and no
    // filter, and Escape keeps its default behaviour.
    if (QQuickItem *root = ui->map->rootObject()) {
        scene = root->findChild<QObject *>(QStringLiteral("map"));
        if ((track = root->findChild<RouteTrack *>(QStringLiteral("track")))) {
            track->setTimes(times);
            link = new IncidentLink(extras, track, this);
            // The scene keeps the keys it is given on some platforms: Escape is looked at
            // before it gets there.
            ui->map->installEventFilter(this);
        }
    }

    const alarmlimits::SensorInfo info =
        alarmlimits::fetchInfo(_sensorService, group + QLatin1Char('/') + sensorId);
    extras->setAlarmLimits(info.limits);

    // start and closedEnd go to the report as seconds; an open incident is reported with 0 as its
    // end.
    IncidentFacts facts{group,     sensorId,  sensorName,  dateStart, dateEnd, start,
                        closedEnd, info.unit, info.limits, data,      points,  times};
    auto *report = new IncidentReport(facts, _sensorService, chart, ui->map, this);
    ui->reportButton->setMenu(report->menu());

    // Without a start there is no span to play. As wide as the chart and the map, in line
    // with them.
    auto *replay = new ReplayControl(link, track, scene, double(start),
                                     start != 0 ? double(replayEnd) : 0.0, this);
    replay->setFixedWidth(chart->width());
    ui->replayLayout->addWidget(replay);

    connect(ui->cancelButton, &QAbstractButton::clicked, this, &alarmdialog::onCancelButtonClicked);
    connect(ui->statisticButton, &QAbstractButton::clicked, this,
            &alarmdialog::onStatisticButtonClicked);
}

alarmdialog::~alarmdialog()
{
    delete ui;
}

bool alarmdialog::unpinOnEscape(QKeyEvent *event)
{
    // Only a bare Escape, and only while a link holds a pin; anything else returns false and takes
    // the normal path, where QDialog's own Escape handling can close the dialog.
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier || !link ||
        !link->pinned())
        return false;
    link->unpin();
    event->accept();
    return true;
}

void alarmdialog::keyPressEvent(QKeyEvent *event)
{
    if (!unpinOnEscape(event))
        QDialog::keyPressEvent(event);
}

bool alarmdialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses aimed at the map are checked; a consumed Escape returns true so the map
    // never sees it.
    if (watched == ui->map && event->type() == QEvent::KeyPress &&
        unpinOnEscape(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void alarmdialog::onCancelButtonClicked()
{
    close();
}

void alarmdialog::onStatisticButtonClicked()
{
    // The receiver switches tabs and fetches data while the dialog is still open; it
    // may also release the dialog.
    QPointer<alarmdialog> self(this);
    emit dialogClosed();
    // close() runs only if the receiver left the dialog alive.
    if (self)
        close();
}
