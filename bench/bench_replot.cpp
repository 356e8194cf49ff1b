// How a redraw of the statistics chart grows with the history: the whole span and a one-hour
// view in its middle, at 100,000, 1,000,000 and 10,000,000 samples of each shape the
// simulated sensors have, with the chart's level of detail and, in the same run, without it
// (QCustomPlot's own sampling over every sample in view, as the chart drew before). Then a
// live chart left running for a week: 604,800 one-sample ticks appended to a loaded
// million-sample series. Last, six sensors of the largest size overlaid on one chart, each
// its own graph on its own value axis, against each of them shown alone on the same chart.
// Every drag and wheel step on the chart is such a redraw; each round moves the view by a
// pixel first, as a drag does, so that no figure is a repeat of the round before. The last
// lines give the growth from 100k to the largest size of the redraw and of the cut into pixel
// columns alone, the six-series chart against one series, and the slowest live append.
// Usage: bench_replot [largest samples] [--plain]
//   largest  the last size (default 10000000); the sizes are 100,000 then tenfold up to it
//   --plain  also time QCustomPlot's plain drawing (no fast polylines, always antialiased)
//   --cpu    time by the CPU time of the GUI thread rather than the wall clock
#include "api/plotdata.h"
#include "tools/devicesim/devicemodel.h"
#include "views/chart/livewindow.h"
#include "views/chart/serieschart.h"
#include "views/chart/serieslod.h"
#include "views/chart/seriesplot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 kNow = 1767258000; // a pinned device clock
constexpr int kRounds = 11;
constexpr int kOldRounds = 3; // the old way takes up to a fifth of a second at 10M
constexpr double kHour = 3600;

// --cpu: times are the CPU time of this (the GUI) thread. On a machine shared with other busy
// processes the wall clock also counts their turns, which swamp a few milliseconds.
bool cpuClock = false;

qint64 nowNs()
{
    if (cpuClock) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    static QElapsedTimer wall;
    if (!wall.isValid())
        wall.start();
    return wall.nsecsElapsed();
}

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

// The `samples` seconds of history up to `end`.
PlotData history(const devicesim::DeviceModel &model, const Shape &shape, qint64 samples,
                 qint64 end = kNow)
{
    PlotData data;
    data.points.reserve(samples);
    const QString group = QLatin1String(shape.group);
    const QString sensor = QLatin1String(shape.sensor);
    for (qint64 t = end - samples + 1; t <= end; ++t) {
        double v = 0;
        if (!model.sample(group, sensor, t, &v))
            qFatal("no sample of %s/%s at %lld", shape.group, shape.sensor, t);
        data.points.append(QCPGraphData(double(t), v));
    }
    return data;
}

// Moves the view by one pixel, back and forth, so that no round repeats the one before (a
// drag moves it at least that much): nothing measured may come from a cache of the last cut.
void nudge(QCustomPlot &chart, int round)
{
    const double pixel = chart.xAxis->range().size() / std::max(1, chart.axisRect()->width());
    chart.xAxis->moveRange(round % 2 ? -pixel : pixel);
}

// Median milliseconds of one redraw of the current view, paint included.
double redrawMs(SeriesChart &chart, int rounds)
{
    chart.replot(QCustomPlot::rpRefreshHint);
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        nudge(chart, i);
        const qint64 t0 = nowNs();
        chart.replot(QCustomPlot::rpRefreshHint);
        QCoreApplication::processEvents(); // the paint that shows the new picture
        times.push_back(double(nowNs() - t0) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median milliseconds of working out the line of the current view alone (the cut into pixel
// columns), without painting.
double lineMs(LodGraph *graph, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        nudge(*graph->parentPlot(), i);
        const qint64 t0 = nowNs();
        const QVector<QCPGraphData> line = graph->lineDataInView();
        times.push_back(double(nowNs() - t0) / 1e6);
        if (line.isEmpty())
            qFatal("nothing to draw");
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Views
{
    double whole = 0;
    double hour = 0;
    double wholeLine = 0; // of `whole`, the line data alone
    double hourLine = 0;
};

// Both views, with the level of detail (`lod`) or without; `plain`: also without the
// chart's own drawing settings.
Views measure(SeriesChart &chart, LodGraph *graph, bool lod, bool plain, int rounds)
{
    graph->setLevelOfDetail(lod);
    chart.setPlottingHint(QCP::phFastPolylines, !plain);
    // Runs after the chart's own handler, which chooses the antialiasing.
    const QMetaObject::Connection alwaysAntialiased =
        plain ? QObject::connect(&chart, &QCustomPlot::beforeReplot, graph,
                                 [graph] { graph->setAntialiased(true); })
              : QMetaObject::Connection();
    Views v;
    // The whole span, as the chart shows an archive span after its rescale.
    graph->rescaleAxes(false);
    v.whole = redrawMs(chart, rounds);
    v.wholeLine = lineMs(graph, rounds);
    const QCPRange all = chart.xAxis->range();
    chart.xAxis->setRange(all.center() - kHour / 2, all.center() + kHour / 2);
    v.hour = redrawMs(chart, rounds);
    v.hourLine = lineMs(graph, rounds);
    QObject::disconnect(alwaysAntialiased);
    chart.setPlottingHint(QCP::phFastPolylines, true);
    graph->setLevelOfDetail(true);
    return v;
}

// The value axis of one series, from its smallest value - margin to its largest + margin.
void fitValueAxis(QCPAxis *axis, const PlotData &data)
{
    const auto [low, high] = std::minmax_element(
        data.points.cbegin(), data.points.cend(),
        [](const QCPGraphData &a, const QCPGraphData &b) { return a.value < b.value; });
    axis->setRange(low->value - seriesplot::kValueMargin, high->value + seriesplot::kValueMargin);
}

QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" ms");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 largest = 10000000;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--plain")
            plain = true;
        else if (QByteArray(argv[i]) == "--cpu")
            cpuClock = true;
        else
            largest = std::max<qint64>(100000, QByteArray(argv[i]).toLongLong());
    }
    std::vector<qint64> sizes;
    for (qint64 n = 100000; n <= largest; n *= 10)
        sizes.push_back(n);

    devicesim::DeviceModel model(1, int(largest / 3600) + 1);
    model.setClock([] { return kNow; });

    // The statistics chart as its tab sets it up, at its preferred size.
    SeriesChart chart(QSize(1210, 650));
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&chart));
    if (!graph)
        qFatal("the series graph has no level of detail");
    chart.axisRect(0)->setupFullAxesBox(false);
    chart.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart.resize(static_cast<QWidget &>(chart).sizeHint());
    chart.show();
    QCoreApplication::processEvents();

    QTextStream out(stdout);
    out << (cpuClock ? "times: CPU time of the GUI thread\n" : "times: wall clock\n");
    out << "redraw of the statistics chart " << chart.width() << "x" << chart.height()
        << ", paint included; new: median of " << kRounds << ", old (no level of detail, "
        << "QCustomPlot's sampling over every sample in view): median of " << kOldRounds << "\n";
    out << qSetFieldWidth(18) << Qt::left << "shape" << qSetFieldWidth(11) << Qt::right << "samples"
        << qSetFieldWidth(0) << "   whole span: new      old  old/new"
        << "   one hour: new      old  old/new\n";

    double worst = 0;
    QString worstWhat;
    double slowestAppendMs = 0;
    double sixWholeMs = 0;
    double oneWholeMs = 0;
    double worstCut = 0;
    QString worstCutWhat;
    // Of each shape, the largest size, kept for the overlaid series.
    std::vector<PlotData> largestData;
    for (const Shape &shape : kShapes) {
        Views base;
        for (const qint64 n : sizes) {
            const PlotData data = history(model, shape, n);
            QElapsedTimer load;
            load.start();
            seriesplot::setSeries(graph, data);
            seriesplot::setValueRangeWithMargin(&chart, data);
            const double loadMs = double(load.nsecsElapsed()) / 1e6;
            const Views now = measure(chart, graph, true, false, kRounds);
            const Views old = measure(chart, graph, false, false, kOldRounds);
            out << qSetFieldWidth(18) << Qt::left << shape.name << qSetFieldWidth(11) << Qt::right
                << n << qSetFieldWidth(0) << "  " << qSetFieldWidth(11) << ms(now.whole)
                << qSetFieldWidth(9) << ms(old.whole) << qSetFieldWidth(7)
                << QString::number(old.whole / now.whole, 'f', 1) + "x" << qSetFieldWidth(0) << "  "
                << qSetFieldWidth(11) << ms(now.hour) << qSetFieldWidth(9) << ms(old.hour)
                << qSetFieldWidth(7) << QString::number(old.hour / now.hour, 'f', 1) + "x"
                << qSetFieldWidth(0) << "   (whole span's line data alone: new "
                << ms(now.wholeLine) << ", old " << ms(old.wholeLine)
                << "; set series + value range " << ms(loadMs) << ", levels "
                << QString::number(double(graph->lod().memoryBytes()) / 1048576.0, 'f', 1)
                << " MiB)";
            if (plain) {
                const Views slow = measure(chart, graph, false, true, 1);
                out << "  (plain drawing, whole span " << ms(slow.whole) << ")";
            }
            out << "\n";
            out.flush();
            if (n == sizes.back())
                largestData.push_back(data);
            if (n == sizes.front()) {
                base = now;
            } else if (n == sizes.back()) {
                for (const auto &[ratio, what] :
                     {std::pair{now.wholeLine / base.wholeLine, "whole span"},
                      std::pair{now.hourLine / base.hourLine, "one hour"}}) {
                    if (ratio > worstCut) {
                        worstCut = ratio;
                        worstCutWhat = QStringLiteral("%1, %2").arg(QLatin1String(shape.name),
                                                                    QLatin1String(what));
                    }
                }
                for (const auto &[ratio, what] : {std::pair{now.whole / base.whole, "whole span"},
                                                  std::pair{now.hour / base.hour, "one hour"}}) {
                    if (ratio > worst) {
                        worst = ratio;
                        worstWhat = QStringLiteral("%1, %2").arg(QLatin1String(shape.name),
                                                                 QLatin1String(what));
                    }
                }
            }
        }
    }
    out << qSetFieldWidth(0);

    // A week of live ticks on a loaded million samples: one sample each, as real time appends
    // them, with the level of detail kept up to date as the redraw after each tick would.
    {
        constexpr qint64 kLoaded = 1000000;
        constexpr qint64 kWeek = 604800;
        const Shape &shape = kShapes[2];
        devicesim::DeviceModel week(1, int((kLoaded + kWeek) / 3600) + 2);
        week.setClock([] { return kNow + kWeek; });
        const PlotData all = history(week, shape, kLoaded + kWeek, kNow + kWeek);
        {
            // Loaded as the live chart loads it; then only the chart keeps the samples.
            PlotData loaded;
            loaded.points = all.points.mid(0, kLoaded);
            seriesplot::setLiveSeries(graph, loaded);
            seriesplot::setValueRangeWithMargin(&chart, loaded);
        }
        const Views before = measure(chart, graph, true, false, kRounds);
        const Views beforeOld = measure(chart, graph, false, false, kOldRounds);

        const qint64 weekStart = nowNs();
        qint64 slowest = 0;
        qint64 slowestTick = 0;
        std::vector<qint64> each;
        each.reserve(size_t(kWeek));
        for (qint64 i = kLoaded; i < kLoaded + kWeek; ++i) {
            const qint64 t0 = nowNs();
            PlotData tick;
            tick.points.append(all.points.at(i));
            livewindow::appendNew(graph, tick);
            graph->lod();
            const qint64 took = nowNs() - t0;
            each.push_back(took);
            if (took > slowest) {
                slowest = took;
                slowestTick = i - kLoaded + 1;
            }
        }
        std::sort(each.begin(), each.end());
        const double perAppendUs = double(nowNs() - weekStart) / 1e3 / double(kWeek);
        const Views after = measure(chart, graph, true, false, kRounds);
        const Views afterOld = measure(chart, graph, false, false, kOldRounds);
        out << "a week of live ticks (" << kWeek << " one-sample appends to " << kLoaded << " "
            << shape.name << " samples): " << QString::number(perAppendUs, 'f', 2)
            << " us per append (append + level of detail), slowest "
            << QString::number(double(slowest) / 1e3, 'f', 0) << " us (tick " << slowestTick
            << "), the ten slowest from " << QString::number(double(each[each.size() - 10]) / 1e3, 'f', 0)
            << " us, 99.99th percentile "
            << QString::number(double(each[each.size() * 9999 / 10000]) / 1e3, 'f', 1) << " us\n"
            << "  whole-span redraw: before the week " << ms(before.whole) << ", after "
            << ms(after.whole) << " (" << QString::number(after.whole / before.whole, 'f', 2)
            << "x); without the level of detail " << ms(beforeOld.whole) << " and "
            << ms(afterOld.whole) << "\n"
            << "  one-hour redraw:   before the week " << ms(before.hour) << ", after "
            << ms(after.hour) << "; without the level of detail " << ms(beforeOld.hour) << " and "
            << ms(afterOld.hour) << "\n";
        slowestAppendMs = double(slowest) / 1e6;
    }

    // Six sensors overlaid, as a comparison chart shows them: each shape once, the two noisy
    // ones twice. Each is a graph of its own on a value axis of its own, so that each fills
    // the chart's height; the dense views are drawn without antialiasing, as the chart's rule
    // has it for its first graph.
    {
        graph->data()->clear();
        SeriesChart six(QSize(1210, 650));
        six.axisRect(0)->setupFullAxesBox(false);
        const int shapeOf[] = {0, 1, 2, 3, 1, 2};
        const QColor colours[] = {QColor(0x13385F), QColor(0xE69F00), QColor(0x56B4E9),
                                  QColor(0x009E73), QColor(0xCC79A7), QColor(0xD55E00)};
        std::vector<LodGraph *> graphs;
        QString names;
        for (int s = 0; s < 6; ++s) {
            const PlotData &data = largestData.at(size_t(shapeOf[s]));
            LodGraph *g = nullptr;
            if (s == 0) {
                g = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&six));
            } else {
                QCPAxis *axis = six.axisRect()->addAxis(QCPAxis::atRight);
                g = new LodGraph(six.xAxis, axis);
                g->setPen(QPen(colours[s], 2));
                g->setAntialiased(false);
            }
            seriesplot::setSeries(g, data);
            fitValueAxis(g->valueAxis(), data);
            graphs.push_back(g);
            names += QLatin1String(s ? ", " : "") + QLatin1String(kShapes[shapeOf[s]].name);
        }
        six.resize(static_cast<QWidget &>(six).sizeHint());
        six.show();
        graphs.front()->rescaleKeyAxis(false);
        const QCPRange all = six.xAxis->range();
        const auto alone = [&](std::vector<double> *each) {
            for (LodGraph *g : graphs) {
                for (LodGraph *other : graphs)
                    other->setVisible(other == g);
                each->push_back(redrawMs(six, kRounds));
            }
            for (LodGraph *g : graphs)
                g->setVisible(true);
        };
        std::vector<double> wholeAlone;
        std::vector<double> hourAlone;
        const double wholeSix = redrawMs(six, kRounds);
        alone(&wholeAlone);
        six.xAxis->setRange(all.center() - kHour / 2, all.center() + kHour / 2);
        const double hourSix = redrawMs(six, kRounds);
        alone(&hourAlone);
        const auto mean = [](const std::vector<double> &v) {
            double sum = 0;
            for (double x : v)
                sum += x;
            return sum / double(v.size());
        };
        const auto list = [](const std::vector<double> &v) {
            QStringList parts;
            for (double x : v)
                parts << ms(x);
            return parts.join(QStringLiteral(", "));
        };
        const double wholeRatio = wholeSix / mean(wholeAlone);
        sixWholeMs = wholeSix;
        oneWholeMs = mean(wholeAlone);
        const double hourRatio = hourSix / mean(hourAlone);
        out << "six series of " << sizes.back() << " samples overlaid on one chart "
            << six.width() << "x" << six.height() << " (" << names
            << "), each on its own value axis; median of " << kRounds << "\n"
            << "  whole span: all six " << ms(wholeSix) << "; each alone " << list(wholeAlone)
            << " (mean " << ms(mean(wholeAlone)) << ", six/mean "
            << QString::number(wholeRatio, 'f', 2) << ")\n"
            << "  one hour:   all six " << ms(hourSix) << "; each alone " << list(hourAlone)
            << " (mean " << ms(mean(hourAlone)) << ", six/mean "
            << QString::number(hourRatio, 'f', 2) << ")\n";
        out << "6 series/1 series redraw ratio: "
            << QString::number(std::max(wholeRatio, hourRatio), 'f', 2) << "\n";
    }

    const QString largestName = QString::number(sizes.back() / 1000000) + QStringLiteral("M");
    out << "the worst growth is " << worstWhat << "; of the cut alone " << worstCutWhat << "\n";
    out << "worst " << largestName << "/100k redraw ratio: " << QString::number(worst, 'f', 2)
        << "\n";
    out << "cut " << largestName << "/100k ratio: " << QString::number(worstCut, 'f', 2) << "\n";
    out << "six " << largestName << " series whole span: " << ms(sixWholeMs)
        << " (one series alone on the same chart, mean: " << ms(oneWholeMs) << ")\n";
    out << "slowest live append: " << QString::number(slowestAppendMs, 'f', 2) << " ms\n";
    return 0;
}
