#include "views/statistics/livewindow.h"

#include "api/plotdata.h"

#include <QDateTime>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace livewindow {

namespace {
std::function<qint64()> &clock()
{
    static std::function<qint64()> c;
    return c;
}
} // namespace

Span nextSpan(std::optional<double> lastKey, qint64 now)
{
    if (!lastKey || !std::isfinite(*lastKey))
        return {now - kFirstSpanSecs, now};
    // Keys are whole seconds on the wire; a fractional one still counts as its second.
    const double next = std::floor(*lastKey) + 1;
    const double start = std::clamp(next, double(now - kMaxBackSecs), double(now));
    return {qint64(start), now};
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
    const auto last = std::unique(
        fresh.points.begin(), fresh.points.end(),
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

int appendNew(QCPGraph *graph, const PlotData &data)
{
    const PlotData fresh = newerThan(data, lastKey(graph));
    if (!fresh.points.isEmpty())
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
