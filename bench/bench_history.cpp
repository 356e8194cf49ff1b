// From a history reply's bytes to the first redraw of the statistics chart: every stage of
// the path through QJsonDocument and of the path straight from the bytes, next to the bare
// QJsonDocument::fromJson of the same bytes in the same run, and the memory each path
// takes on top of what the chart keeps.
// Usage: bench_history [samples,samples,...] [rounds]   (default 100000,1000000,10000000
// samples, from 28 hours to 16 weeks at 1 Hz, and 7 rounds after one warm-up round; each
// time is the median of those rounds). Every size is measured in the one run, and the
// growth table at the end sets each path against the bare parse of the same body.
// Last, the memory of a dense body: a well-formed reply of zeros, two bytes a number, the
// most samples a body of its size can hold.
#include "api/plotdata.h"
#include "api/seriesreader.h"
#include "tests/support/qjsonseries.h"
#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/signalsource.h"
#include "views/chart/serieslod.h"
#include "views/chart/seriesplot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>

#include <qcustomplot.h>

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kNow = 1797000000; // a fixed clock: the same bytes on every run
const QString kGroup = QStringLiteral("ENGINE");
const QString kSensor = QStringLiteral("RPM");

QTextStream out(stdout);

// The simulator's reply for one of its busiest channels over the last `samples` seconds.
// A simulator that sends whole numbers flatters every parser; real sensors send fractions,
// so then the same reply is written with the simulator's own unrounded values.
QByteArray historyBody(qint64 samples, QString *origin)
{
    const int hours = int((samples + 3599) / 3600);
    devicesim::DeviceModel model(1, hours);
    model.setClock([] { return kNow; });
    QByteArray body = model.seriesJson(kGroup, kSensor, kNow - samples + 1, kNow);
    const qsizetype values = body.indexOf("\"timestamp\"");
    if (body.left(values).contains('.')) {
        *origin = QStringLiteral("the simulator's reply for %1/%2").arg(kGroup, kSensor);
        return body;
    }

    devicesim::SensorProfile profile;
    for (const devicesim::SensorProfile &p : devicesim::catalogSensors()) {
        if (kGroup == QLatin1String(p.group) && kSensor == QLatin1String(p.id))
            profile = p;
    }
    const devicesim::SignalSource source(1);
    const quint64 salt = devicesim::stableHash(kGroup + QLatin1Char('/') + kSensor);
    body.resize(qsizetype(samples * (24 + 21) + 64));
    char *p = body.data();
    auto put = [&p](const char *text) {
        while (*text)
            *p++ = *text++;
    };
    const qint64 from = kNow - samples + 1;
    put("{\"data\":[");
    for (qint64 i = 0; i < samples; ++i) {
        if (i)
            *p++ = ',';
        p = std::to_chars(p, p + 24, source.value(profile, salt, from + i),
                          std::chars_format::fixed, 2)
                .ptr;
    }
    put("],\"timestamp\":[");
    for (qint64 i = 0; i < samples; ++i) {
        if (i)
            *p++ = ',';
        p = std::to_chars(p, p + 21, from + i).ptr;
    }
    put("]}");
    body.truncate(qsizetype(p - body.constData()));
    *origin = QStringLiteral("the simulator's %1/%2 with two-decimal values (it sends whole "
                             "numbers)")
                  .arg(kGroup, kSensor);
    return body;
}

// The statistics chart as the tab builds it, shown at its size.
std::unique_ptr<QCustomPlot> statisticsChart()
{
    auto chart = std::make_unique<QCustomPlot>();
    chart->setFixedSize(1210, 650);
    seriesplot::addSeriesGraph(chart.get());
    chart->axisRect(0)->setupFullAxesBox(false);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart->show();
    QApplication::processEvents();
    return chart;
}

// Of every round but the first, which warms up allocator and caches.
double median(std::vector<double> v)
{
    v.erase(v.begin());
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Stage
{
    QString name;
    std::vector<double> ms;
};

// Times the stages of one path over `rounds` rounds; `run` calls `mark` after each stage.
class Path
{
public:
    explicit Path(QStringList names)
    {
        for (const QString &n : names)
            stages.push_back({n, {}});
    }

    void startRound() { timer.start(), stage = 0, last = 0; }
    void mark()
    {
        const qint64 now = timer.nsecsElapsed();
        stages[stage++].ms.push_back(double(now - last) / 1e6);
        last = now;
    }

    double firstRound(size_t stage) const { return stages.at(stage).ms.front(); }
    double stageTime(size_t stage) const { return median(stages.at(stage).ms); }
    double firstRound() const { return totals().front(); }
    double total() const { return median(totals()); }

    void print(const QString &title, double bare) const
    {
        out << title << '\n';
        for (const Stage &s : stages) {
            const double ms = median(s.ms);
            out << "  " << qSetFieldWidth(22) << Qt::left << s.name << qSetFieldWidth(0)
                << qSetFieldWidth(8) << Qt::right << QString::number(ms, 'f', 1)
                << qSetFieldWidth(0) << " ms  " << QString::number(ms / bare, 'f', 2) << "×\n";
        }
        const double t = total();
        out << "  " << qSetFieldWidth(22) << Qt::left << "total" << qSetFieldWidth(0)
            << qSetFieldWidth(8) << Qt::right << QString::number(t, 'f', 1) << qSetFieldWidth(0)
            << " ms  " << QString::number(t / bare, 'f', 2) << "× bare parse\n";
        out.flush();
    }

private:
    std::vector<double> totals() const
    {
        std::vector<double> sums(stages.front().ms.size(), 0.0);
        for (const Stage &s : stages) {
            for (size_t i = 0; i < s.ms.size(); ++i)
                sums[i] += s.ms[i];
        }
        return sums;
    }

    std::vector<Stage> stages;
    QElapsedTimer timer;
    size_t stage = 0;
    qint64 last = 0;
};

// The body as the HTTP client hands it over: a buffer of its own, with the spare room that
// QIODevice::readAll leaves behind its last read.
QByteArray receivedBody(const QByteArray &body)
{
    QByteArray bytes;
    bytes.reserve(body.size() + 16384);
    bytes.append(body);
    return bytes;
}

// Resident memory of the process in bytes: now, and at its peak since the last reset.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .first()
                       .toLongLong() *
                   1024;
    }
    return -1;
}

bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

struct Memory
{
    qint64 peak = -1; // above the resident size before the load
    qint64 kept = -1; // still resident afterwards
};

// Resident memory of one load into `chart`. Large blocks are kept out of the heap, so that
// what a load frees goes back to the system and the resident size follows what is live.
Memory measure(QCustomPlot *chart, const std::function<void(QCustomPlot *)> &load)
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    malloc_trim(0);
    const qint64 start = statusBytes("VmRSS:");
    Memory m;
    if (start < 0 || !resetPeak())
        return m;
    load(chart);
    m.peak = statusBytes("VmHWM:") - start;
    malloc_trim(0);
    m.kept = statusBytes("VmRSS:") - start;
    return m;
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}

void mark(Path *path)
{
    if (path)
        path->mark();
}

// The path before the byte readers: QJsonDocument, its object read into two lists, and
// QCustomPlot building its points from them.
void loadThroughQJsonDocument(const QByteArray &body, QCustomPlot *chart, Path *path)
{
    QCPGraph *graph = chart->graph(0);
    // Drawn as before the level of detail, too.
    if (auto *lod = dynamic_cast<LodGraph *>(graph))
        lod->setLevelOfDetail(false);
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    mark(path);
    const qjsonseries::Series series = qjsonseries::readSeries(reply);
    mark(path);
    graph->setData(series.X, series.Y, std::is_sorted(series.X.cbegin(), series.X.cend()));
    mark(path);
    const auto [low, high] = std::minmax_element(series.Y.cbegin(), series.Y.cend());
    chart->yAxis->setRange(*low - seriesplot::kValueMargin, *high + seriesplot::kValueMargin);
    mark(path);
    graph->rescaleAxes(false);
    mark(path);
    chart->replot(QCustomPlot::rpRefreshHint);
    mark(path);
}

// The console's path: the reply's bytes read straight into the points the chart shares.
void loadFromBytes(QByteArray &bytes, QCustomPlot *chart, Path *path)
{
    QCPGraph *graph = chart->graph(0);
    PlotData series;
    if (!seriesreader::readSeries(bytes, &series))
        qFatal("the body is not a JSON object");
    mark(path);
    seriesplot::setSeries(graph, series);
    mark(path);
    seriesplot::setValueRangeWithMargin(chart, series);
    mark(path);
    graph->rescaleAxes(false);
    mark(path);
    chart->replot(QCustomPlot::rpRefreshHint);
    mark(path);
}

// Memory is measured in a process of its own per path, so that each first load meets a
// process that has read no history yet: bench_history --memory old|new samples
int memoryChild(const QByteArray &path, qint64 samples)
{
    QString origin;
    const QByteArray body = historyBody(samples, &origin);
    QByteArray bytes = receivedBody(body);
    const std::unique_ptr<QCustomPlot> chart = statisticsChart();
    const auto load = [&](QCustomPlot *c) {
        if (path == "old") {
            loadThroughQJsonDocument(body, c, nullptr);
        } else {
            loadFromBytes(bytes, c, nullptr);
        }
    };
    // A first load, and a second one replacing it as the next display does.
    const Memory first = measure(chart.get(), load);
    const Memory second = measure(chart.get(), load);
    const auto *graph = dynamic_cast<const LodGraph *>(chart->graph(0));
    const qint64 levels = graph && path == "new" ? graph->lod().memoryBytes() : 0;
    out << first.peak << ' ' << first.kept << ' ' << second.peak << ' ' << second.kept << ' '
        << levels << '\n';
    return 0;
}

// Heap handed out and not given back, large blocks included.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The dense body of `mib` MiB read as the client reads a series: the body arrives with
// room for the padding, the reader fills the points the chart keeps, the body is dropped.
// Prints the resident peak above the process before the body, what stays in use once the
// call is over (the points included), and the number of samples:
// bench_history --dense mib
int denseChild(qint64 mib)
{
    const qint64 samples = mib * 1024 * 1024 / 4;
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    malloc_trim(0);
    const qint64 inUseBefore = heapInUse();
    const qint64 residentBefore = statusBytes("VmRSS:");
    if (residentBefore < 0 || !resetPeak()) {
        out << "-1 -1 -1\n";
        return 0;
    }
    PlotData series;
    {
        QByteArray body;
        body.reserve(2 * 2 * samples + 64);
        body.append("{\"data\":[");
        for (int column = 0; column < 2; ++column) {
            for (qint64 i = 0; i < samples; ++i)
                body.append(i ? ",0" : "0", i ? 2 : 1);
            body.append(column == 0 ? "],\"timestamp\":[" : "]}");
        }
        if (!seriesreader::readSeries(body, &series))
            qFatal("the dense body was not read");
    }
    const qint64 peak = statusBytes("VmHWM:") - residentBefore;
    const qint64 kept = heapInUse() - inUseBefore;
    out << peak << ' ' << kept << ' ' << series.points.size() << '\n';
    return 0;
}

QList<qint64> memoryOf(const char *path, qint64 samples)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), QLatin1String(path), QString::number(samples)});
    QList<qint64> figures;
    if (!child.waitForFinished(600000))
        return figures;
    for (const QByteArray &f : child.readAllStandardOutput().trimmed().split(' '))
        figures.append(f.toLongLong());
    return figures;
}

// One size: the stages of both paths next to the bare parse, and the memory of one load.
struct Figures
{
    qint64 samples = 0;
    double bare = 0;    // QJsonDocument::fromJson alone
    double reader = 0;  // the body's bytes to the series in memory
    double history = 0; // the body's bytes to the chart's first redraw
};

Figures measureSize(qint64 samples, int rounds)
{
    QString origin;
    const QByteArray body = historyBody(samples, &origin);
    out << "\n== " << samples << " samples ==\n"
        << "body: " << samples << " samples, " << mib(body.size()) << ", " << origin << '\n'
        << "each time: the median of " << rounds << " rounds after a warm-up round\n";
    out.flush();

    std::vector<double> bare;
    Path before({QStringLiteral("JSON parse"), QStringLiteral("series extraction"),
                 QStringLiteral("setData"), QStringLiteral("value range"),
                 QStringLiteral("rescaleAxes"), QStringLiteral("first redraw")});
    Path after({QStringLiteral("parse + series"), QStringLiteral("setData"),
                QStringLiteral("value range"), QStringLiteral("rescaleAxes"),
                QStringLiteral("first redraw")});
    for (int round = 0; round <= rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            const QJsonDocument document = QJsonDocument::fromJson(body);
            bare.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!document.isObject())
                qFatal("the body is not a JSON object");
        }
        {
            const std::unique_ptr<QCustomPlot> chart = statisticsChart();
            before.startRound();
            loadThroughQJsonDocument(body, chart.get(), &before);
            if (chart->graph(0)->dataCount() != samples)
                qFatal("the chart holds %d points", chart->graph(0)->dataCount());
        }
        {
            const std::unique_ptr<QCustomPlot> chart = statisticsChart();
            QByteArray bytes = receivedBody(body);
            after.startRound();
            loadFromBytes(bytes, chart.get(), &after);
            if (chart->graph(0)->dataCount() != samples)
                qFatal("the chart holds %d points", chart->graph(0)->dataCount());
        }
    }
    {
        // Read by simdjson itself, not left to QJsonDocument.
        QByteArray bytes = receivedBody(body);
        PlotData direct;
        if (!seriesreader::readSeriesDirect(bytes, &direct))
            qFatal("simdjson left the body to QJsonDocument");
    }

    const double baseline = median(bare);
    out << "bare QJsonDocument::fromJson: " << QString::number(baseline, 'f', 1) << " ms\n";
    before.print(QStringLiteral("path through QJsonDocument (before):"), baseline);
    after.print(QStringLiteral("path straight from the bytes:"), baseline);
    out << "warm-up round: bare parse " << QString::number(bare.front(), 'f', 1)
        << " ms, path through QJsonDocument " << QString::number(before.firstRound(), 'f', 1)
        << " ms, path from the bytes " << QString::number(after.firstRound(), 'f', 1)
        << " ms (parse + series " << QString::number(after.firstRound(0), 'f', 1) << " ms)\n";

    const qint64 pointBytes = samples * qint64(sizeof(QCPGraphData));
    out << "memory of one load, resident, above the process before it (the chart's points are "
        << mib(pointBytes) << ", with the level of detail of the new path counted as chart "
        << "data; goal: peak ≤ 2× the chart's data):\n";
    for (const char *path : {"old", "new"}) {
        const QList<qint64> m = memoryOf(path, samples);
        out << (QByteArray(path) == "old" ? "  path through QJsonDocument: "
                                          : "  path from the bytes:        ");
        if (m.size() != 5 || m.contains(-1)) {
            out << "not measurable here\n";
            continue;
        }
        const qint64 chartBytes = pointBytes + m[4];
        if (m[4] > 0)
            out << "(chart data " << mib(chartBytes) << ", levels " << mib(m[4]) << ") ";
        out << "first load peak " << mib(m[0]) << " = "
            << QString::number(double(m[0]) / chartBytes, 'f', 2) << "×, kept " << mib(m[1])
            << "; next load peak " << mib(m[2]) << " = "
            << QString::number(double(m[2]) / chartBytes, 'f', 2) << "×\n";
    }
    out.flush();
    return {samples, baseline, after.stageTime(0), after.total()};
}

QString ratio(double part, double whole)
{
    return QString::number(part / whole, 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 3 && QByteArray(argv[1]) == "--memory")
        return memoryChild(argv[2], QByteArray(argv[3]).toLongLong());
    if (argc > 2 && QByteArray(argv[1]) == "--dense")
        return denseChild(QByteArray(argv[2]).toLongLong());
    QList<qint64> sizes;
    for (const QByteArray &n :
         QByteArray(argc > 1 ? argv[1] : "100000,1000000,10000000").split(','))
        sizes.append(std::max<qint64>(1, n.toLongLong()));
    const int rounds = std::max(1, argc > 2 ? QByteArray(argv[2]).toInt() : 7);

    std::vector<Figures> figures;
    for (const qint64 samples : sizes)
        figures.push_back(measureSize(samples, rounds));

    // Each time against the bare parse of the same body in the same run: the ratios hold
    // on a shared machine where the times do not.
    out << "\ngrowth, every time against the bare parse of the same body:\n"
        << "   samples   bare parse     reader  to redraw   reader/bare   redraw/bare\n";
    for (const Figures &f : figures) {
        out << qSetFieldWidth(10) << Qt::right << f.samples << qSetFieldWidth(0)
            << qSetFieldWidth(10) << QString::number(f.bare, 'f', 1) << qSetFieldWidth(0) << " ms"
            << qSetFieldWidth(8) << QString::number(f.reader, 'f', 1) << qSetFieldWidth(0) << " ms"
            << qSetFieldWidth(8) << QString::number(f.history, 'f', 1) << qSetFieldWidth(0) << " ms"
            << qSetFieldWidth(14) << ratio(f.reader, f.bare) << qSetFieldWidth(14)
            << ratio(f.history, f.bare) << qSetFieldWidth(0) << '\n';
    }
    const Figures &largest = figures.back();
    out << "history path (body to series in memory), " << largest.samples
        << " samples: " << QString::number(largest.reader, 'f', 1) << " ms against a bare parse of "
        << QString::number(largest.bare, 'f', 1) << " ms\n"
        << "history path / bare parse: " << ratio(largest.reader, largest.bare) << '\n'
        << "body to first redraw / bare parse: " << ratio(largest.history, largest.bare) << '\n';
    out.flush();

    // A dense body: memory follows the samples, and what stays after the call should be the
    // chart's points alone (goal: retained ≤ 1.1× points).
    constexpr qint64 kDenseMiB = 64;
    QProcess dense;
    dense.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--dense"), QString::number(kDenseMiB)});
    QList<qint64> d;
    if (dense.waitForFinished(600000)) {
        for (const QByteArray &f : dense.readAllStandardOutput().trimmed().split(' '))
            d.append(f.toLongLong());
    }
    out << "dense body of zeros, " << kDenseMiB << " MiB (two bytes a number):\n";
    if (d.size() != 3 || d.contains(-1)) {
        out << "  not measurable here\n";
        return 0;
    }
    const qint64 densePoints = d[2] * qint64(sizeof(QCPGraphData));
    out << "  " << d[2] << " samples, the chart's points " << mib(densePoints) << "\n"
        << "  peak resident during the call " << mib(d[0]) << " = "
        << QString::number(double(d[0]) / densePoints, 'f', 2) << "× points\n"
        << "  still in use after the call " << mib(d[1]) << " = "
        << QString::number(double(d[1]) / densePoints, 'f', 2) << "× points\n"
        << "dense body retained: " << QString::number(double(d[1]) / densePoints, 'f', 2)
        << "× points\n";
    return 0;
}
