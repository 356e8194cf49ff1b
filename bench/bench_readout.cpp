// What the chart readout costs under the pointer on a long series: the lookup of the
// nearest sample (against a scan of all samples) and one readout update with its paint
// (against the full redraw that a pointer move would cost if it redrew the plot). Also the CSV
// export of the whole series, against converting every sample's time on its own. Then the
// cost of one pointer move over a chart comparing sensors: 1 and 6 series of 100k and 10M
// samples, against one series of 100k, which must not grow with the number or the length
// of the series. Every move is timed with the paint it causes: the window's pending update
// is painted before the clock stops.
// Usage: bench_readout [samples] [--cpu]   (default 1000000, about 300 hours at 1 Hz)
//   --cpu  time the pointer moves by the CPU time of the whole process (every thread, Qt's
//          painting helpers included) rather than the wall clock, which on a machine shared
//          with busy processes also counts their turns
#include "api/plotdata.h"
#include "views/chart/chartcursor.h"
#include "views/chart/chartexport.h"
#include "views/chart/chartextras.h"
#include "views/chart/charttime.h"
#include "views/chart/serieslegend.h"
#include "views/chart/seriesplot.h"
#include "views/chart/seriesset.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTextStream>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

bool cpuClock = false;

qint64 nowNs()
{
    if (cpuClock) {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    static QElapsedTimer wall;
    if (!wall.isValid())
        wall.start();
    return wall.nsecsElapsed();
}

// Paints what a move left to paint, as the event loop would next: the window's backing
// store repaints its dirty region now.
void paintPending(QWidget *window)
{
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
}

// Counts the paint events a widget receives, to show that the timed moves did paint.
class PaintCounter : public QObject
{
public:
    using QObject::QObject;
    int paints = 0;
    qint64 pixels = 0;   // summed areas of the painted regions
    qint64 bounding = 0; // summed areas of their bounding rectangles, which a line across the
                         // plot and a box beside it make far larger than what is painted

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QRegion &region = static_cast<QPaintEvent *>(event)->region();
            for (const QRect &r : region)
                pixels += qint64(r.width()) * r.height();
            const QRect r = region.boundingRect();
            bounding += qint64(r.width()) * r.height();
        }
        return QObject::eventFilter(watched, event);
    }
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

int scanNearest(const QCPGraphDataContainer &data, double key)
{
    int best = 0;
    int i = 0;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it, ++i) {
        if (std::abs(it->key - key) < std::abs((data.constBegin() + best)->key - key))
            best = i;
    }
    return best;
}

// Four shapes of a day's telemetry, by index: a slow wave, noise, a saw, steps with spikes.
double shape(int which, qint64 i)
{
    switch (which % 4) {
    case 0:
        return 20.0 + 15.0 * std::sin(double(i) / 600.0) + double(i % 7) * 0.1;
    case 1:
        return 50.0 + double((i * 2654435761u) % 1000) / 50.0;
    case 2:
        return double(i % 3600) / 36.0;
    default:
        return (i / 900) % 2 == 0 ? (i % 997 == 0 ? 90.0 : 10.0) : 30.0;
    }
}

struct MoveCost
{
    double ns = 0;          // median per move, its paint included
    double paintedPx = 0;   // per move: the area the plot was repainted over
    double boundingPx = 0;  // per move: the bounding rectangles of those areas
    double paintsPerMove = 0;
};

// The median cost of one pointer move over a chart of `seriesCount` series of `samples`
// samples each, the paint it causes included.
MoveCost pointerMove(int seriesCount, qint64 samples)
{
    QWidget page;
    page.resize(1210, 700);
    auto *legend = new SeriesLegend(&page);
    auto *plot = new QCustomPlot(&page);
    plot->setGeometry(0, 40, 1210, 650);
    legend->setGeometry(0, 0, 1210, 40);
    QCPGraph *first = seriesplot::addSeriesGraph(plot);
    plot->axisRect()->setupFullAxesBox(false);
    auto *extras = new ChartExtras(plot, first);
    auto *set = new SeriesSet(plot, first, extras, legend);
    set->setFirst(QStringLiteral("g/s0"), QStringLiteral("Группа/Датчик 0"));
    for (int s = 1; s < seriesCount; ++s)
        set->add(QStringLiteral("g/s%1").arg(s), QStringLiteral("Группа/Датчик %1").arg(s));
    for (int s = 0; s < seriesCount; ++s) {
        set->setInfo(set->at(s).id, s % 2 ? QStringLiteral("В") : QStringLiteral("°C"), false,
                     std::nullopt);
        PlotData series;
        series.points.reserve(samples);
        for (qint64 i = 0; i < samples; ++i)
            series.points.append(QCPGraphData(1797000000.0 + double(i), shape(s, i)));
        seriesplot::setSeries(set->at(s).graph, series);
    }
    set->fitKeyAxis();
    set->fitValueAxes();
    page.show();
    plot->replot();
    settle();

    const QRect area = plot->axisRect()->rect();
    const auto move = [&](int i) {
        extras->showReadoutAt(QPointF(area.left() + 1 + (i * 37) % (area.width() - 2),
                                      area.top() + 1 + (i * 13) % (area.height() - 2)));
        paintPending(&page);
    };
    for (int i = 0; i < 100; ++i) // the gap thresholds are worked out once, on the first move
        move(i);
    PaintCounter counter;
    plot->installEventFilter(&counter);
    std::vector<double> rounds;
    constexpr int moves = 400;
    constexpr int roundCount = 7;
    for (int round = 0; round < roundCount; ++round) {
        const qint64 start = nowNs();
        for (int i = 0; i < moves; ++i)
            move(round * moves + i);
        rounds.push_back(double(nowNs() - start) / moves);
    }
    plot->removeEventFilter(&counter);
    std::nth_element(rounds.begin(), rounds.begin() + 3, rounds.end());
    MoveCost cost;
    cost.ns = rounds[3];
    cost.paintsPerMove = double(counter.paints) / (moves * roundCount);
    cost.paintedPx = double(counter.pixels) / (moves * roundCount);
    cost.boundingPx = double(counter.bounding) / (moves * roundCount);
    return cost;
}

QString perCall(qint64 ns, int calls)
{
    const double each = double(ns) / calls;
    return each >= 1e6 ? QString::number(each / 1e6, 'f', 2) + QStringLiteral(" ms")
                       : QString::number(each / 1e3, 'f', 2) + QStringLiteral(" µs");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int samples = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cpu")
            cpuClock = true;
        else
            samples = QByteArray(argv[i]).toInt();
    }

    PlotData series;
    series.points.reserve(samples);
    for (int i = 0; i < samples; ++i)
        series.points.append(
            QCPGraphData(1797000000.0 + i, 20.0 + 15.0 * std::sin(i / 600.0) + (i % 7) * 0.1));
    QCustomPlot plot;
    plot.resize(1210, 650);
    QCPGraph *graph = seriesplot::addSeriesGraph(&plot);
    seriesplot::setSeries(graph, series);
    graph->rescaleAxes();
    auto *extras = new ChartExtras(&plot, graph);
    plot.show();
    plot.replot();
    settle();
    const QCPGraphDataContainer &data = *graph->data();

    std::mt19937 random(14);
    std::uniform_real_distribution<double> anywhere(series.points.first().key,
                                                    series.points.last().key);
    QTextStream out(stdout);
    out << (cpuClock ? "pointer moves timed by the CPU time of the process\n"
                     : "pointer moves timed by the wall clock\n");
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        constexpr int lookups = 10000;
        constexpr int scans = 5;
        int sink = 0;
        timer.start();
        for (int i = 0; i < lookups; ++i)
            sink += chartcursor::nearestSample(data, anywhere(random));
        const qint64 searched = timer.nsecsElapsed();
        timer.start();
        for (int i = 0; i < scans; ++i)
            sink += scanNearest(data, anywhere(random));
        const qint64 scanned = timer.nsecsElapsed();

        constexpr int moves = 200;
        constexpr int redraws = 1;
        timer.start();
        for (int i = 0; i < moves; ++i) {
            extras->showReadoutAt(QPointF(100 + (i * 37) % 1000, 300));
            paintPending(&plot);
        }
        const qint64 hovered = timer.nsecsElapsed();
        timer.start();
        for (int i = 0; i < redraws; ++i) {
            plot.replot();
            paintPending(&plot);
        }
        const qint64 redrawn = timer.nsecsElapsed();

        const double lookupRatio = (double(scanned) / scans) / (double(searched) / lookups);
        const double hoverRatio = (double(redrawn) / redraws) / (double(hovered) / moves);
        out << "samples " << samples << "  lookup " << perCall(searched, lookups)
            << "  (scan baseline " << perCall(scanned, scans) << ", x"
            << QString::number(lookupRatio, 'f', 0) << " faster)"
            << "  readout update+paint " << perCall(hovered, moves) << "  (full replot baseline "
            << perCall(redrawn, redraws) << ", x" << QString::number(hoverRatio, 'f', 1)
            << " faster)  [" << (sink & 1) << "]\n";
        out.flush();
    }

    for (int round = 0; round < 2; ++round) {
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        timer.start();
        chartexport::writeCsv(data, csv);
        const qint64 exported = timer.nsecsElapsed();
        QByteArray naive;
        timer.start();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            naive += charttime::isoLocalTime(it->key).toLatin1();
            naive += ',';
            naive += QByteArray::number(it->value, 'g', QLocale::FloatingPointShortest);
            naive += '\n';
        }
        const qint64 converted = timer.nsecsElapsed();
        out << "csv export " << csv.size() / (1024 * 1024) << " MiB  " << exported / 1000000
            << " ms  (time converted per sample baseline " << converted / 1000000 << " ms, x"
            << QString::number(double(converted) / exported, 'f', 1) << " faster)\n";
        out.flush();
    }
    // The chart above goes before the big ones are built.
    graph->data()->clear();
    series.points = QVector<QCPGraphData>();

    // One pointer move over compared series; each chart is released before the next.
    const auto us = [](double ns) {
        return QString::number(ns / 1000.0, 'f', 1) + QStringLiteral(" µs");
    };
    double baseline = 0.0;
    double worst = 0.0;
    for (const qint64 length : {qint64(100000), qint64(10000000)}) {
        const MoveCost oneCost = pointerMove(1, length);
        const MoveCost sixCost = pointerMove(6, length);
        const double one = oneCost.ns;
        const double six = sixCost.ns;
        if (length == 100000)
            baseline = one;
        else
            worst = six;
        out << "pointer move+paint  " << (length == 100000 ? "100k" : "10M ")
            << " samples:  1 series " << us(one) << "   6 series " << us(six) << "   (6/1 x"
            << QString::number(six / one, 'f', 2) << ", against 1x100k x"
            << QString::number(six / baseline, 'f', 2) << ")   plot repainted per move: "
            << QString::number(sixCost.paintsPerMove, 'f', 2) << " paints, "
            << QString::number(sixCost.paintedPx / 1000.0, 'f', 1) << "k px (bounding rectangles "
            << QString::number(sixCost.boundingPx / 1000.0, 'f', 1) << "k px) of "
            << QString::number(1210 * 650 / 1000.0, 'f', 1) << "k (6 series)\n";
        out.flush();
    }
    out << "readout 6x10M/1x100k ratio: " << QString::number(worst / baseline, 'f', 2) << "\n";
    return 0;
}
