// How long one whole-span redraw of the statistics chart takes for a million samples of
// each shape the simulated sensors have, next to the smooth shape measured in the same run.
// Every drag and wheel step on the chart is such a redraw.
// Usage: bench_replot [samples] [--plain]
//   samples  per shape (default 1000000, about 278 hours at 1 Hz)
//   --plain  also time QCustomPlot's plain drawing (no fast polylines, always
//            antialiased), as the chart drew before, for comparison
#include "api/plotdata.h"
#include "tools/devicesim/devicemodel.h"
#include "views/statistics/serieschart.h"
#include "views/statistics/seriesplot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 kNow = 1767258000; // a pinned device clock
constexpr int kRounds = 11;

struct Shape
{
    const char *name;
    const char *group;
    const char *sensor;
};

// One sensor of each kind the simulator has.
const Shape kShapes[] = {
    {"smooth", "BODY", "OUTSIDE_TEMP"},
    {"small noise", "ELECTRICS", "VOLTAGE"},
    {"full-range noise", "ENGINE", "VIBRATION"},
    {"sawtooth", "ENGINE", "FUEL_COUNTER"},
};

PlotData history(const devicesim::DeviceModel &model, const Shape &shape, qint64 samples)
{
    PlotData data;
    data.points.reserve(samples);
    const QString group = QLatin1String(shape.group);
    const QString sensor = QLatin1String(shape.sensor);
    for (qint64 t = kNow - samples + 1; t <= kNow; ++t) {
        double v = 0;
        if (!model.sample(group, sensor, t, &v))
            qFatal("no sample of %s/%s at %lld", shape.group, shape.sensor, t);
        data.points.append(QCPGraphData(double(t), v));
    }
    return data;
}

// Median milliseconds of one redraw of the whole span, as the chart shows an archive
// span after its rescale; `plain`: without the chart's own drawing settings.
double redrawMs(SeriesChart &chart, const PlotData &data, bool plain)
{
    QCPGraph *graph = chart.graph(0);
    chart.setPlottingHint(QCP::phFastPolylines, !plain);
    // Runs after the chart's own handler, which chooses the antialiasing.
    const QMetaObject::Connection alwaysAntialiased =
        plain ? QObject::connect(&chart, &QCustomPlot::beforeReplot, graph,
                                 [graph] { graph->setAntialiased(true); })
              : QMetaObject::Connection();
    seriesplot::setSeries(graph, data);
    seriesplot::setValueRangeWithMargin(&chart, data);
    graph->rescaleAxes(false);
    chart.replot(QCustomPlot::rpRefreshHint);
    QCoreApplication::processEvents();

    std::vector<double> times;
    const int rounds = plain ? 1 : kRounds; // the plain way takes seconds
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        chart.replot(QCustomPlot::rpRefreshHint);
        QCoreApplication::processEvents(); // the paint that shows the new picture
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    QObject::disconnect(alwaysAntialiased);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 samples = 1000000;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--plain")
            plain = true;
        else
            samples = std::max<qint64>(2, QByteArray(argv[i]).toLongLong());
    }

    devicesim::DeviceModel model(1, int(samples / 3600) + 1);
    model.setClock([] { return kNow; });

    // The statistics chart as its tab sets it up, at its preferred size.
    SeriesChart chart(QSize(1210, 650));
    seriesplot::addSeriesGraph(&chart);
    chart.axisRect(0)->setupFullAxesBox(false);
    chart.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart.resize(static_cast<QWidget &>(chart).sizeHint());
    chart.show();
    QCoreApplication::processEvents();

    QTextStream out(stdout);
    out << "whole-span redraw, " << samples << " samples, chart " << chart.width() << "x"
        << chart.height() << ", median of " << kRounds << "\n";
    double smooth = 0;
    for (const Shape &shape : kShapes) {
        const PlotData data = history(model, shape, samples);
        const double ms = redrawMs(chart, data, false);
        if (smooth == 0)
            smooth = ms;
        out << qSetFieldWidth(18) << Qt::left << shape.name << qSetFieldWidth(0)
            << QString::number(ms, 'f', 1) << " ms  " << QString::number(ms / smooth, 'f', 2)
            << "x smooth";
        if (plain) {
            const double slow = redrawMs(chart, data, true);
            out << "   (plain drawing " << QString::number(slow, 'f', 1) << " ms, "
                << QString::number(slow / ms, 'f', 0) << "x as long)";
        }
        out << "\n";
        out.flush();
    }
    return 0;
}
