/*
 * Sets up a QCustomPlot graph for a time series, fills it from PlotData by replacing or appending
 * points, and fits the value axis around them. addSeriesGraph comes first, since it puts the
 * date-time ticker on the plot's x axis.
 */
#include "views/statistics/seriesplot.h"

#include "api/plotdata.h"

#include <qcustomplot.h>

#include <algorithm>

namespace seriesplot {

namespace {
// Equal keys still count as sorted. A true result lets the data container skip its own sort.
bool sorted(const QVector<QCPGraphData> &points)
{
    return std::is_sorted(
        points.cbegin(), points.cend(),
        [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
}
} // namespace

QCPGraph *addSeriesGraph(QCustomPlot *plot)
{
    QCPGraph *graph = plot->addGraph();
    graph->setPen(QPen(QColor(19, 58, 97), 2));
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(kDateTimeFormat);
    plot->xAxis->setTicker(ticker);
    return graph;
}

void setSeries(QCPGraph *graph, const PlotData &data)
{
    // What QCPGraph::setData does with separate keys and values, minus building the points.
    graph->data()->set(data.points, sorted(data.points));
}

void appendSeries(QCPGraph *graph, const PlotData &data)
{
    graph->data()->add(data.points, sorted(data.points));
}

void setValueRangeWithMargin(QCustomPlot *plot, const PlotData &data)
{
    // With no points the value axis keeps its current range.
    if (data.points.isEmpty())
        return;
    double low = data.points.first().value;
    double high = low;
    for (const QCPGraphData &point : data.points) {
        low = std::min(low, point.value);
        high = std::max(high, point.value);
    }
    // Values from 3 to 7 give a range from 3 − kValueMargin to 7 + kValueMargin.
    plot->yAxis->setRange(low - kValueMargin, high + kValueMargin);
}

} // namespace seriesplot
