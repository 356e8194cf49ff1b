#include "views/chart/livewindow.h"

#include "api/plotdata.h"
#include "views/chart/serieslod.h"

#include <QDateTime>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace livewindow {

const QString kRestartNote = QStringLiteral("Часы устройства переведены назад: показ начат заново");

namespace {
// Kept on the graph, so that they go with it.
const char *const kRestartedProperty = "liveRestarted";
const char *const kProbedProperty = "liveProbedKey";
// On the plot: how many seconds the device's clock runs behind ours, once a restart told.
const char *const kLagProperty = "liveDeviceLagSecs";
const QString kNoteName = QStringLiteral("liveRestartNote");

std::function<qint64()> &clock()
{
    static std::function<qint64()> c;
    return c;
}

std::optional<qint64> newestSecond(const QCPGraph *graph)
{
    const std::optional<double> last = lastKey(graph);
    // Far outside any clock: nothing to step from.
    if (!last || !std::isfinite(*last) || std::abs(*last) > 1e15)
        return std::nullopt;
    return qint64(std::floor(*last));
}

// Where the device's clock stands when ours reads `now`, as far as the chart knows.
qint64 deviceTime(const QCPGraph *graph, qint64 now)
{
    const QVariant lag = graph->parentPlot()->property(kLagProperty);
    return lag.isValid() ? now - lag.toLongLong() : now;
}

void removeNote(QCustomPlot *plot)
{
    for (int i = plot->itemCount() - 1; i >= 0; --i) {
        if (plot->item(i)->objectName() == kNoteName)
            plot->removeItem(i);
    }
}
} // namespace

Span nextSpan(std::optional<double> lastKey, qint64 now)
{
    if (!lastKey || !std::isfinite(*lastKey))
        return {now - kFirstSpanSecs, now};
    // Keys are whole seconds on the wire; a fractional one still counts as its second.
    const double next = std::floor(*lastKey) + 1;
    if (next > double(now) + 1 && next < 1e15)
        return {qint64(next), qint64(next) + kMaxBackSecs};
    const double start = std::clamp(next, double(now - kMaxBackSecs), double(now));
    return {qint64(start), now};
}

Span tickSpan(const QCPGraph *graph, qint64 now)
{
    const qint64 device = deviceTime(graph, now);
    // Emptied by a restart: the window the restarted series show.
    if (graph->data()->isEmpty() && graph->property(kRestartedProperty).toBool())
        return {device - kMaxBackSecs, std::max(device, now)};
    Span span = nextSpan(lastKey(graph), device);
    span.end = std::max(span.end, now);
    return span;
}

std::optional<Span> restartProbe(QCPGraph *graph, qint64 ourNow)
{
    const qint64 now = deviceTime(graph, ourNow);
    const std::optional<qint64> newest = newestSecond(graph);
    if (!newest)
        return std::nullopt;
    // Nothing new for less than a tick's worth of seconds is no stall. A chart whose
    // newest sample is older than the live window was not live: its sensor is quiet.
    if (now - *newest < kFirstSpanSecs)
        return std::nullopt;
    if (now - *newest > kMaxBackSecs && !graph->property(kRestartedProperty).toBool())
        return std::nullopt;
    // Spent only by a reply that was read (restartIfEarlier): a failed request leaves it
    // for the next tick.
    if (graph->property(kProbedProperty).toLongLong() == *newest)
        return std::nullopt;
    return Span{*newest - kRestartReachSecs, *newest};
}

bool restartIfEarlier(QCPGraph *graph, const Span &probe, const PlotData &data)
{
    const std::optional<double> last = lastKey(graph);
    if (!last)
        return false;
    graph->setProperty(kProbedProperty, probe.end);
    // Only what lies within the span: a failed read's placeholder point lies far outside.
    PlotData within;
    for (const QCPGraphData &point : data.points) {
        if (point.key >= double(probe.start) && point.key <= double(probe.end))
            within.points.append(point);
    }
    within = newerThan(within, std::nullopt);
    if (within.points.isEmpty() || within.points.last().key >= *last)
        return false;

    const double from = within.points.last().key - double(kMaxBackSecs);
    QVector<QCPGraphData> shown;
    for (const QCPGraphData &point : within.points) {
        if (point.key >= from)
            shown.append(point);
    }
    graph->data()->set(shown, true);
    graph->setProperty(kRestartedProperty, true);

    QCustomPlot *plot = graph->parentPlot();
    removeNote(plot);
    auto *note = new QCPItemText(plot);
    note->setObjectName(kNoteName);
    note->setClipToAxisRect(true);
    note->position->setType(QCPItemPosition::ptAxisRectRatio);
    note->position->setCoords(0.01, 0.02);
    note->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setText(kRestartNote);
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(12);
    note->setFont(font);
    note->setColor(QColor(0x13, 0x38, 0x5F));
    note->setBrush(QBrush(QColor(255, 255, 255, 220)));
    note->setPadding(QMargins(4, 2, 4, 2));
    return true;
}

void followDeviceClock(QCPGraph *graph, double deviceLast, qint64 now)
{
    if (!std::isfinite(deviceLast) || std::abs(deviceLast) > 1e15)
        return;
    graph->parentPlot()->setProperty(kLagProperty, now - qint64(std::floor(deviceLast)));
    graph->setProperty(kRestartedProperty, true);
    const std::optional<double> last = lastKey(graph);
    if (!last || *last <= deviceLast)
        return;
    graph->data()->removeAfter(deviceLast);
    if (auto *lod = dynamic_cast<LodGraph *>(graph))
        lod->rebuildLod();
}

void noteDeviceTime(QCPGraph *graph, qint64 now)
{
    QCustomPlot *plot = graph->parentPlot();
    const std::optional<qint64> newest = newestSecond(graph);
    if (newest && plot->property(kLagProperty).isValid() && *newest > deviceTime(graph, now))
        plot->setProperty(kLagProperty, now - *newest);
}

void resetRestart(QCPGraph *graph)
{
    graph->setProperty(kRestartedProperty, QVariant());
    graph->setProperty(kProbedProperty, QVariant());
    removeNote(graph->parentPlot());
}

PlotData newerThan(const PlotData &data, std::optional<double> after)
{
    PlotData fresh;
    fresh.points.reserve(data.points.size());
    for (const QCPGraphData &point : data.points) {
        if (std::isfinite(point.key) && (!after || point.key > *after))
            fresh.points.append(point);
    }
    // Stable, so that of several samples with one key the first sent is kept.
    std::stable_sort(fresh.points.begin(), fresh.points.end(),
                     [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
    const auto last =
        std::unique(fresh.points.begin(), fresh.points.end(),
                    [](const QCPGraphData &a, const QCPGraphData &b) { return a.key == b.key; });
    fresh.points.erase(last, fresh.points.end());
    return fresh;
}

std::optional<double> lastKey(const QCPGraph *graph)
{
    // QCustomPlot keeps a graph's data sorted by key.
    const auto data = graph->data();
    if (data->isEmpty())
        return std::nullopt;
    return (data->constEnd() - 1)->key;
}

int appendNew(QCPGraph *graph, const PlotData &data, std::optional<Span> asked)
{
    std::optional<double> after = lastKey(graph);
    PlotData fresh;
    if (!after && asked) {
        PlotData within;
        for (const QCPGraphData &point : data.points) {
            if (point.key >= double(asked->start) && point.key <= double(asked->end))
                within.points.append(point);
        }
        fresh = newerThan(within, std::nullopt);
    } else {
        fresh = newerThan(data, after);
    }
    if (fresh.points.isEmpty())
        return 0;
    if (auto *lod = dynamic_cast<LodGraph *>(graph))
        lod->appendSamples(fresh.points);
    else
        graph->data()->add(fresh.points, true);
    return int(fresh.points.size());
}

qint64 now()
{
    return clock() ? clock()() : QDateTime::currentSecsSinceEpoch();
}

void setClock(std::function<qint64()> c)
{
    clock() = std::move(c);
}

} // namespace livewindow
