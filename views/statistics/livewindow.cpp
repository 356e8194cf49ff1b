#include "views/statistics/livewindow.h"

#include "api/plotdata.h"

#include <QDateTime>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
    const qsizetype n = std::min(data.X.size(), data.Y.size());
    std::vector<qsizetype> order;
    order.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        const double key = data.X.at(i);
        if (std::isfinite(key) && (!after || key > *after))
            order.push_back(i);
    }
    // Stable, so that of several samples with one key the first sent is kept.
    std::stable_sort(order.begin(), order.end(),
                     [&data](qsizetype a, qsizetype b) { return data.X.at(a) < data.X.at(b); });
    QList<double> x;
    QList<double> y;
    x.reserve(qsizetype(order.size()));
    y.reserve(qsizetype(order.size()));
    for (qsizetype i : order) {
        if (!x.isEmpty() && x.constLast() == data.X.at(i))
            continue;
        x.append(data.X.at(i));
        y.append(data.Y.at(i));
    }
    return PlotData(std::move(x), std::move(y));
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
    if (!fresh.X.isEmpty())
        graph->addData(fresh.X, fresh.Y, true);
    return int(fresh.X.size());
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
