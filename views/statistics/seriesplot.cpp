#include "views/statistics/seriesplot.h"

#include "api/plotdata.h"

#include <qcustomplot.h>

#include <algorithm>

namespace seriesplot {

namespace {
bool sorted(const QList<double> &keys)
{
    return std::is_sorted(keys.cbegin(), keys.cend());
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
    graph->setData(data.X, data.Y, sorted(data.X));
}

void appendSeries(QCPGraph *graph, const PlotData &data)
{
    graph->addData(data.X, data.Y, sorted(data.X));
}

void setValueRangeWithMargin(QCustomPlot *plot, const PlotData &data)
{
    if (data.Y.isEmpty())
        return;
    const auto [low, high] = std::minmax_element(data.Y.cbegin(), data.Y.cend());
    plot->yAxis->setRange(*low - kValueMargin, *high + kValueMargin);
}

} // namespace seriesplot
