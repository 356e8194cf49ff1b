#include "views/chart/seriesplot.h"

#include "api/plotdata.h"
#include "views/chart/charttime.h"
#include "views/chart/serieslod.h"

#include <qcustomplot.h>

#include <algorithm>

namespace seriesplot {

namespace {
bool sorted(const QVector<QCPGraphData> &points)
{
    return std::is_sorted(
        points.cbegin(), points.cend(),
        [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
}

// With more samples in view than the axis has pixels, QCustomPlot draws each pixel
// column's extremes as one stroke; antialiasing such a dense zigzag shows nothing more
// but is most of the redraw of noisy data. Sparse views keep their smooth line.
void antialiasOnlySparse(QCPGraph *graph)
{
    const QCPRange keys = graph->keyAxis()->range();
    const QSharedPointer<QCPGraphDataContainer> data = graph->data();
    const auto inView = data->findEnd(keys.upper, false) - data->findBegin(keys.lower, false);
    const int pixels = graph->keyAxis()->axisRect()->width();
    graph->setAntialiased(inView <= 2 * pixels + 2);
}

// Pixels across of the widest label the key axis can show.
int widestTimeLabel(const QFont &font)
{
    const QFontMetrics metrics(font);
    QChar digit = QLatin1Char('0');
    for (char c = '1'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(digit))
            digit = QLatin1Char(c);
    QString widest = kDateTimeFormat;
    for (QChar &c : widest)
        if (c.isLetter())
            c = digit;
    return metrics.horizontalAdvance(widest);
}
} // namespace

QCPGraph *addSeriesGraph(QCustomPlot *plot)
{
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // Drawn from a level of detail of the series, so that a redraw costs the pixels, not
    // the samples.
    auto *graph = new LodGraph(plot->xAxis, plot->yAxis);
    graph->setName(QStringLiteral("Graph %1").arg(plot->graphCount() - 1));
    graph->setPen(QPen(QColor(19, 58, 97), 2));
    // Labels from the same local-time source as the readout and the export.
    const QSharedPointer<QCPAxisTickerDateTime> ticker = charttime::makeTimeTicker();
    ticker->setDateTimeFormat(kDateTimeFormat);
    plot->xAxis->setTicker(ticker);

    // A time label is centred on its tick, so a tick near either end of the axis would
    // have half its label cut off by the edge of the chart: keep half a label of room.
    const int label = widestTimeLabel(plot->xAxis->tickLabelFont());
    plot->axisRect()->setMinimumMargins(QMargins(label / 2 + 2, 0, label / 2 + 2, 0));

    QObject::connect(plot, &QCustomPlot::beforeReplot, graph, [plot, graph, ticker, label] {
        antialiasOnlySparse(graph);
        // As many time labels as fit side by side with room between them.
        const int width = plot->axisRect()->width() > 0 ? plot->axisRect()->width() : plot->width();
        ticker->setTickCount(std::max(2, width / (label + label / 2)));
    });
    return graph;
}

void setSeries(QCPGraph *graph, const PlotData &data)
{
    // What QCPGraph::setData does with separate keys and values, minus building the points.
    graph->data()->set(data.points, sorted(data.points));
    if (auto *lod = dynamic_cast<LodGraph *>(graph))
        lod->rebuildLod();
}

void setLiveSeries(QCPGraph *graph, const PlotData &data)
{
    const qsizetype n = data.points.size();
    QVector<QCPGraphData> points;
    // Untouched, the room costs address space rather than memory.
    points.reserve(n + n / 4 + 4096);
    points.resize(n);
    std::copy(data.points.cbegin(), data.points.cend(), points.begin());
    if (!sorted(points))
        std::sort(points.begin(), points.end(), [](const QCPGraphData &a, const QCPGraphData &b) {
            return a.key < b.key;
        });
    graph->data()->set(points, true);
    points = QVector<QCPGraphData>(); // the chart's alone, so that an append does not copy it
    if (auto *lod = dynamic_cast<LodGraph *>(graph))
        lod->rebuildLod();
}

void setValueRangeWithMargin(QCustomPlot *plot, const PlotData &data)
{
    if (data.points.isEmpty())
        return;
    double low = data.points.first().value;
    double high = low;
    for (const QCPGraphData &point : data.points) {
        low = std::min(low, point.value);
        high = std::max(high, point.value);
    }
    plot->yAxis->setRange(low - kValueMargin, high + kValueMargin);
}

} // namespace seriesplot
