// From a history reply's bytes to the first redraw of the statistics chart: every stage of
// the path, next to the bare QJsonDocument::fromJson of the same bytes in the same run.
// Usage: bench_history [samples] [rounds]   (default 1000000 samples, about 300 hours at
// 1 Hz, and 5 rounds; each figure is the median of the rounds)
#include "api/plotdata.h"
#include "api/sensorservice.h"
#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/signalsource.h"
#include "views/statistics/seriesplot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <qcustomplot.h>

#include <algorithm>
#include <charconv>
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

double median(std::vector<double> v)
{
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

    double total() const
    {
        std::vector<double> totals(stages.front().ms.size(), 0.0);
        for (const Stage &s : stages) {
            for (size_t i = 0; i < s.ms.size(); ++i)
                totals[i] += s.ms[i];
        }
        return median(totals);
    }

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
    std::vector<Stage> stages;
    QElapsedTimer timer;
    size_t stage = 0;
    qint64 last = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 samples = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    QString origin;
    const QByteArray body = historyBody(samples, &origin);
    out << "body: " << samples << " samples, " << QString::number(body.size() / 1048576.0, 'f', 1)
        << " MiB, " << origin << '\n'
        << "each figure: the median of " << rounds << " rounds\n";
    out.flush();

    std::vector<double> bare;
    Path json({QStringLiteral("JSON parse"), QStringLiteral("series extraction"),
               QStringLiteral("setData"), QStringLiteral("value range"),
               QStringLiteral("rescaleAxes"), QStringLiteral("first redraw")});
    qsizetype points = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            const QJsonDocument document = QJsonDocument::fromJson(body);
            bare.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!document.isObject())
                qFatal("the body is not a JSON object");
        }

        const std::unique_ptr<QCustomPlot> chart = statisticsChart();
        QCPGraph *graph = chart->graph(0);
        json.startRound();
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        json.mark();
        const PlotData data = SensorService::parseSensorData(reply);
        json.mark();
        seriesplot::setSeries(graph, data);
        json.mark();
        seriesplot::setValueRangeWithMargin(chart.get(), data);
        json.mark();
        graph->rescaleAxes(false);
        json.mark();
        chart->replot(QCustomPlot::rpRefreshHint);
        json.mark();
        points = graph->dataCount();
    }
    if (points != samples)
        qFatal("the chart holds %lld points, not %lld", qlonglong(points), qlonglong(samples));

    const double baseline = median(bare);
    out << "bare QJsonDocument::fromJson: " << QString::number(baseline, 'f', 1) << " ms\n";
    json.print(QStringLiteral("path through QJsonDocument:"), baseline);
    return 0;
}
