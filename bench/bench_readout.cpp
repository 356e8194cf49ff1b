// What the chart readout costs under the pointer on a long series: the lookup of the
// nearest sample (against a scan of all samples) and one readout update (against the full
// redraw that a pointer move would cost without the readout's own layer). Also the CSV
// export of the whole series, against converting every sample's time on its own.
// Usage: bench_readout [samples]   (default 1000000, about 300 hours at 1 Hz)
#include "api/plotdata.h"
#include "views/chart/chartextras.h"
#include "views/chart/seriesplot.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTextStream>

#include <qcustomplot.h>

#include <cmath>
#include <random>

namespace {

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
    const int samples = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;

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
    const QCPGraphDataContainer &data = *graph->data();

    std::mt19937 random(14);
    std::uniform_real_distribution<double> anywhere(series.points.first().key,
                                                    series.points.last().key);
    QTextStream out(stdout);
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        constexpr int lookups = 10000;
        constexpr int scans = 5;
        int sink = 0;
        timer.start();
        for (int i = 0; i < lookups; ++i)
            sink += chartextras::nearestSample(data, anywhere(random));
        const qint64 searched = timer.nsecsElapsed();
        timer.start();
        for (int i = 0; i < scans; ++i)
            sink += scanNearest(data, anywhere(random));
        const qint64 scanned = timer.nsecsElapsed();

        constexpr int moves = 200;
        constexpr int redraws = 1;
        timer.start();
        for (int i = 0; i < moves; ++i)
            extras->showReadoutAt(QPointF(100 + (i * 37) % 1000, 300));
        const qint64 hovered = timer.nsecsElapsed();
        timer.start();
        for (int i = 0; i < redraws; ++i)
            plot.replot();
        const qint64 redrawn = timer.nsecsElapsed();

        const double lookupRatio = (double(scanned) / scans) / (double(searched) / lookups);
        const double hoverRatio = (double(redrawn) / redraws) / (double(hovered) / moves);
        out << "samples " << samples << "  lookup " << perCall(searched, lookups)
            << "  (scan baseline " << perCall(scanned, scans) << ", x"
            << QString::number(lookupRatio, 'f', 0) << " faster)"
            << "  readout update " << perCall(hovered, moves) << "  (full replot baseline "
            << perCall(redrawn, redraws) << ", x" << QString::number(hoverRatio, 'f', 1)
            << " faster)  [" << (sink & 1) << "]\n";
        out.flush();
    }

    for (int round = 0; round < 2; ++round) {
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        timer.start();
        chartextras::writeCsv(data, csv);
        const qint64 exported = timer.nsecsElapsed();
        QByteArray naive;
        timer.start();
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            naive += chartextras::isoLocalTime(it->key).toLatin1();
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
    return 0;
}
