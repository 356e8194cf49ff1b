// How long an incident report takes to write, next to how long the same incident dialog takes
// to open, in the same run: a day at 1 Hz (86,400 samples and 86,400 track points) and 10,000
// journal entries of the sensor over the span, from an in-process fake device that pages its
// journal as a device does. The report's time includes its journal requests (read by a time
// cursor, a page at a time); the dialog's, its three requests, the chart and the map's first
// frame. Goal: the report costs at most twice the opening (ratio <= 2).
// Usage: bench_report [--keep FILE]   (FILE: where to leave the last PDF)
#include "api/httpclient.h"
#include "api/sensorservice.h"
#include "app/utils.h"
#include "tests/support/apitest.h"
#include "tests/support/fakedevice.h"
#include "tests/support/fakelist.h"
#include "tests/support/localonlyproxy.h"
#include "views/statistics/alarmdialog.h"
#include "views/statistics/incidentreport.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// One sample per second for a day: 86,400 chart samples and as many track points, and also the
// span in seconds over which the journal entries are spread.
constexpr int kPoints = 86400;
// Journal entries spread evenly over the day and served to the report page by page through
// FakeList.
constexpr int kEntries = 10000;
// The number of open-and-write rounds; each timing is reported as the median over these rounds.
constexpr int kRounds = 5;
const QString kStart = QStringLiteral("31.12.2025 15:00");
const QString kEnd = QStringLiteral("01.01.2026 15:00");

// Takes the vector by value so that sorting leaves the caller's list in its recorded order. With 5
// rounds the index is 5/2 = 2, the true middle. For an even count it takes the upper of the two
// middle values, and an empty vector has no element to return.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds to one decimal place, so 12.345 becomes "12.3 ms".
QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

} // namespace

int main(int argc, char *argv[])
{
    // Uses offscreen and software rendering unless the environment already chose otherwise, so the
    // map and chart can render without a display. This has to happen before QApplication is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
    QString keep;
    // The bound i + 1 < argc ensures argv[i + 1] exists, so a trailing --keep with no file is
    // ignored. When --keep appears twice, the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--keep")
            keep = QString::fromLocal8Bit(argv[i + 1]);
    }

    FakeDevice device;
    // Points the service's requests at the in-process device; this must be set before any request
    // is made.
    utils::API_URL = device.baseUrl();
    HttpClient client;
    SensorService service(&client);

    // Parsed in the local time zone. The chart keys, track times and journal times all count whole
    // seconds from this value.
    const qint64 start =
        QDateTime::fromString(kStart, QStringLiteral("dd.MM.yyyy HH:mm")).toSecsSinceEpoch();
    QList<qint64> keys;
    QList<int> values;
    QJsonArray time, lat, lon;
    for (int i = 0; i < kPoints; ++i) {
        keys.append(start + i);
        // Each value is 60 plus a slow swing of ±30 and a fast ripple of ±5, so it stays within
        // 25..95 and crosses both alarm bounds, 40 and 85. At i = 0 the value is exactly 60.
        values.append(60 + int(std::lround(30 * std::sin(i / 2000.0) + 5 * std::sin(i / 37.0))));
        time.append(start + i);
        // The angle covers one full turn over the day, so the track traces a closed loop with 40
        // small wiggles in latitude.
        const double a = i * 2 * M_PI / kPoints;
        lat.append(55.75 + 0.05 * std::sin(a) + 0.002 * std::sin(a * 40));
        lon.append(37.62 + 0.08 * std::cos(a));
    }
    device.setReply("POST", QStringLiteral("/data/getDeviceSensorData"),
                    FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    device.setReply("POST", QStringLiteral("/data/geo/getPoints"),
                    FakeDevice::Reply::json(apitest::compact(
                        QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}})));
    device.setReply("POST", QStringLiteral("/data/getDeviceSensors"),
                    FakeDevice::Reply::json(apitest::compact(QJsonObject{
                        {"sensors", QJsonArray{QJsonObject{{"ID", "SPEED"},
                                                           {"GROUP", "NAVIGATION"},
                                                           {"UNIT_NAME", "км/ч"},
                                                           {"IS_ALARM_ENABLED", true},
                                                           {"ALARM_LOWERBOUND", 40},
                                                           {"ALARM_UPPERBOUND", 85}}}}})));
    // Entries are built newest first. Entry i sits at start + i·86400/10000 seconds: i = 10000
    // lands on start + 86400, the end of the span, and i = 1 lands on start + 8. Threat levels
    // cycle through 0..4.
    QJsonArray logs;
    for (int i = kEntries; i >= 1; --i) {
        logs.append(
            QJsonObject{{"message", QStringLiteral("Скорость вне границ, запись %1").arg(i)},
                        {"sensor_group", "NAVIGATION"},
                        {"sensor_id", "SPEED"},
                        {"threat_level", i % 5},
                        {"time", start + qint64(i) * kPoints / kEntries}});
    }
    // This compact body is used only for its byte count in the printout.
    const QByteArray journal = apitest::compact(QJsonObject{{"logs", logs}});
    FakeList journalList(device, FakeList::Kind::Journal);
    journalList.entries = logs;
    device.setReply("GET", QStringLiteral("/settings/deviceSettings"),
                    FakeDevice::Reply::json(apitest::compact(
                        QJsonObject{{"SYSTEM", QJsonObject{{"GOS_NUMBER", "А 123 ВС 77"},
                                                           {"REG_NUMBER", "1042"},
                                                           {"VIN", "X9T54901RN0001842"}}}})));
    // Read once before the timed loop, so the settings request counts in neither measurement.
    service.getSettings();

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    std::vector<double> opens;
    std::vector<double> reports;
    qint64 size = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer watch;
        watch.start();
        // The open timing covers construction, show() and the map's grabbed frame.
        auto dialog = std::make_unique<alarmdialog>(
            nullptr, QStringLiteral("SPEED"), QStringLiteral("Скорость"),
            QStringLiteral("NAVIGATION"), kStart, kEnd, &service);
        dialog->show();
        auto *map = dialog->findChild<QQuickWidget *>(QStringLiteral("map"));
        // Grabbing the framebuffer forces the first map frame to render inside the open
        // measurement.
        map->grabFramebuffer();
        opens.push_back(watch.nsecsElapsed() / 1e6);
        // No public tile server here: the fake device answers tiles with 404.
        map->rootObject()
            ->findChild<QObject *>(QStringLiteral("map"))
            ->setProperty("tileBaseUrl", device.baseUrl());

        IncidentReport *report = dialog->findChild<IncidentReport *>();
        // Removes the previous round's file so the size read below belongs to this round's PDF.
        QFile::remove(pdf);
        watch.restart();
        // The write timing covers the report's paged journal requests, the page layout and the
        // file write.
        if (!report->writePdf(pdf))
            qFatal("the report was not written");
        reports.push_back(watch.nsecsElapsed() / 1e6);
        size = QFileInfo(pdf).size();
        // Destroys the dialog and delivers pending deferred deletions, so the next round starts
        // without objects left over from this one.
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // QFile::copy does not overwrite an existing file, so any old copy is removed first. Only the
    // last round's PDF is kept.
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(pdf, keep);
    }

    const double open = median(opens);
    const double report = median(reports);
    QTextStream out(stdout);
    out << "incident of " << kPoints << " samples, " << kPoints << " track points, " << kEntries
        << " journal entries (" << journal.size() << " bytes); median of " << kRounds << "\n"
        << "  open the dialog (3 requests, chart, map's first frame)  " << ms(open) << "\n"
        << "  write the PDF report (journal requests, pages, file)    " << ms(report) << "\n"
        << "  journal requests per report                             "
        << journalList.pageBodies().size() / kRounds << "\n"
        << "  PDF size                                                " << size << " bytes ("
        << QString::number(size / 1024.0, 'f', 1) << " KiB)\n"
        << "report/dialog ratio: " << QString::number(report / open, 'f', 2) << "\n";
    return 0;
}
