// The journal exported as CSV from a device holding 10,000 and 100,000 entries: for every
// request, the time the console spends between the device's answer and its next request
// (reading the reply, building the rows, the cursor's bookkeeping, the progress dialog),
// apart from the device's own time to answer, per entry received; by request-number
// bucket, so that a share that grows along the export shows. Next to it, measured in the
// same run, the journal tab's own page loads of 24 (JournalService::getLogs) without the
// export's work, per entry, and the peak memory of both on top of what the process held
// before.
// Usage: bench_export [entries...]   (default 10000 100000)
#include "api/httpclient.h"
#include "api/journalservice.h"
#include "api/journalsettings.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/procmem.h"
#include "views/journal/csvexport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTextStream>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kTabPageSize = 24;
constexpr qint64 kNewest = 1797000000;
constexpr qint64 kStep = 7; // seconds between two entries
const QString kAmountPath = QStringLiteral("/logs/getLogsAmount");
const QString kPagePath = QStringLiteral("/logs/getLogs");

QTextStream out(stdout);

// Entry i of the device's journal, newest first; made when asked for, so that the device
// holds one page at a time and the process's memory is the console's.
QJsonObject entry(qint64 i)
{
    static const QStringList texts = {
        QStringLiteral("Температура охлаждающей жидкости выше нормы"),
        QStringLiteral("Давление масла, \"низкое\": проверьте насос"),
        QStringLiteral("Связь с датчиком восстановлена"),
        QStringLiteral("Напряжение бортовой сети 27,9 В"),
    };
    return QJsonObject{{"mark", "NORMAL"},
                       {"message", texts.at(int(i % texts.size())) + QStringLiteral(" #%1").arg(i)},
                       {"sensor_group", i % 3 ? "ENGINE" : "POWER"},
                       {"sensor_id", i % 2 ? "TEMP" : "VOLT"},
                       {"serial", "TL-000123"},
                       {"threat_level", int(i % 5)},
                       {"time", kNewest - i * kStep}};
}

// Time per page in microseconds, split by who spent it. The machine is shared: the wall
// time between the answer and the next request also holds other processes' turns, the
// thread's processor time does not.
struct PageTimes
{
    std::vector<double> consoleUs; // wall time, by request number - 1; the last has none
    std::vector<double> consoleCpuUs;
    std::vector<double> deviceUs;
    std::vector<int> entries; // answered, by request number - 1
};

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Serves `entries` entries, newest first, within each request's end time and by its page
// number and size, and clocks each request: the device's share from
// the request's arrival to its answer (both happen in one go, in this thread), the
// console's from that answer to the next request.
class TimedDevice
{
public:
    explicit TimedDevice(qint64 entries)
        : entries(entries)
    {
        device.setFallback(FakeDevice::Reply::json("{}"));
        device.setReply("POST", kAmountPath,
                        FakeDevice::Reply::json(QJsonObject{{"amount", int(entries)}}));
        QObject::connect(&device, &FakeDevice::requestReceived, &device,
                         [this](const FakeDevice::Request &r) { onRequest(r); });
        QObject::connect(&device, &FakeDevice::requestAnswered, &device,
                         [this](const FakeDevice::Request &r) { onAnswered(r); });
        clock.start();
    }

    QString baseUrl() const { return device.baseUrl(); }

    PageTimes take()
    {
        PageTimes taken = std::move(times);
        times = {};
        answeredAt = -1;
        return taken;
    }

private:
    void onRequest(const FakeDevice::Request &request)
    {
        receivedAt = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        // The device keeps no log of its own here: the process's memory is the console's.
        device.clearRequests();
        if (request.path != kPagePath)
            return;
        if (answeredAt >= 0) {
            times.consoleUs.push_back(double(receivedAt - answeredAt) / 1000.0);
            times.consoleCpuUs.push_back(double(cpu - answeredCpu) / 1000.0);
        }
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const qint64 end = body.value("end_time").toInteger();
        const qint64 page = body.value("page_number").toInt();
        const qint64 size = body.value("page_size").toInt();
        // The first entry no later than `end`.
        const qint64 first = std::max<qint64>(0, (kNewest - end + kStep - 1) / kStep);
        QJsonArray logs;
        for (qint64 i = first + (page - 1) * size; i < first + page * size && i < entries; ++i)
            logs.append(entry(i));
        times.entries.push_back(int(logs.size()));
        device.setReply("POST", kPagePath, FakeDevice::Reply::json(QJsonObject{{"logs", logs}}));
    }

    void onAnswered(const FakeDevice::Request &request)
    {
        if (request.path != kPagePath)
            return;
        answeredAt = clock.nsecsElapsed();
        answeredCpu = threadCpuNs();
        times.deviceUs.push_back(double(answeredAt - receivedAt) / 1000.0);
    }

    FakeDevice device;
    const qint64 entries;
    QElapsedTimer clock;
    qint64 receivedAt = 0;
    qint64 answeredAt = -1;
    qint64 answeredCpu = 0;
    PageTimes times;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct Bucket
{
    int from;
    int to; // page numbers, inclusive
};

std::vector<Bucket> bucketsFor(int pages)
{
    std::vector<Bucket> buckets;
    for (int from = 1, to = 10; from <= pages; from = to + 1, to *= 10)
        buckets.push_back({from, std::min(to, pages)});
    return buckets;
}

// Per entry of the answer that came before the console's turn.
std::vector<double> slice(const std::vector<double> &v, const std::vector<int> &entries,
                          const Bucket &b)
{
    std::vector<double> part;
    for (int k = b.from; k <= b.to && k - 1 < int(v.size()); ++k) {
        const int n = k - 1 < int(entries.size()) ? entries[size_t(k - 1)] : 0;
        if (n > 0)
            part.push_back(v[size_t(k - 1)] / n);
    }
    return part;
}

void report(qint64 entries, const PageTimes &exported, const PageTimes &plain, qint64 exportPeakKiB,
            qint64 plainPeakKiB, qint64 fileBytes, qint64 rows, double exportMs, double plainMs)
{
    const int requests = int(exported.entries.size());
    const int tabPages = int(plain.entries.size());
    out << "\n== " << entries << " journal entries: export " << requests << " requests of up to "
        << csvexport::kPageSize << ", tab " << tabPages << " pages of " << kTabPageSize << " ==\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
               .arg("requests", -11)
               .arg("export", 9)
               .arg("tab load", 9)
               .arg("ratio", 6)
               .arg("export cpu", 11)
               .arg("tab cpu", 8)
               .arg("ratio", 6)
               .arg("vs first", 9);
    // The tab's figure over its whole run: its pages are not the export's requests.
    const Bucket all{1, std::max(tabPages, 1)};
    const double p = median(slice(plain.consoleUs, plain.entries, all));
    const double pc = median(slice(plain.consoleCpuUs, plain.entries, all));
    double first = 0.0;
    for (const Bucket &b : bucketsFor(requests)) {
        const double e = median(slice(exported.consoleUs, exported.entries, b));
        const double ec = median(slice(exported.consoleCpuUs, exported.entries, b));
        if (first == 0.0)
            first = ec;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                   .arg(QStringLiteral("%1-%2").arg(b.from).arg(b.to), -11)
                   .arg(e, 9, 'f', 2)
                   .arg(p, 9, 'f', 2)
                   .arg(p > 0 ? e / p : 0.0, 6, 'f', 2)
                   .arg(ec, 11, 'f', 2)
                   .arg(pc, 8, 'f', 2)
                   .arg(pc > 0 ? ec / pc : 0.0, 6, 'f', 2)
                   .arg(first > 0 ? ec / first : 0.0, 9, 'f', 2);
    }
    out << QStringLiteral("(median us per entry spent by the console, from the device's answer "
                          "to the next request: wall time and the thread's processor time; "
                          "the tab's over all its pages; 'vs first' is the export's processor "
                          "time over that of requests 1-10)\n");
    out << QStringLiteral("device's own time per request (request to answer), median: %1 us\n")
               .arg(median(exported.deviceUs), 0, 'f', 0);
    out << QStringLiteral("whole export %1 ms, tab loads of the same entries %2 ms, ratio %3\n")
               .arg(exportMs, 0, 'f', 0)
               .arg(plainMs, 0, 'f', 0)
               .arg(plainMs > 0 ? exportMs / plainMs : 0.0, 0, 'f', 2);
    out << QStringLiteral("peak memory above start: export %1 MiB for a file of %2 MiB (%3 rows), "
                          "%4 times the file; tab loads %5 MiB\n")
               .arg(double(exportPeakKiB) / 1024.0, 0, 'f', 1)
               .arg(double(fileBytes) / (1024.0 * 1024.0), 0, 'f', 1)
               .arg(rows)
               .arg(fileBytes > 0 ? double(exportPeakKiB) * 1024.0 / double(fileBytes) : 0.0, 0,
                    'f', 1)
               .arg(double(plainPeakKiB) / 1024.0, 0, 'f', 1);
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<qint64> sizes;
    for (const QString &arg : app.arguments().mid(1))
        sizes << arg.toLongLong();
    if (sizes.isEmpty())
        sizes = {10000, 100000};

    BoxRecorder boxes; // answers the success box
    QMainWindow window;
    window.resize(1580, 750);
    window.show();
    QTemporaryDir dir;

    for (const qint64 entries : sizes) {
        TimedDevice device(entries);
        utils::API_URL = device.baseUrl();
        HttpClient client;
        JournalService service(&client);
        const JournalSettings query({{"ENGINE", {"TEMP", "VOLT"}}, {"POWER", {"TEMP", "VOLT"}}}, 1,
                                    kNewest, false, {});
        const TranslateMap names = {
            {"ENGINE",
             {{"TEMP", {"Двигатель", "Температура"}}, {"VOLT", {"Двигатель", "Напряжение"}}}},
            {"POWER", {{"TEMP", {"Питание", "Температура"}}, {"VOLT", {"Питание", "Напряжение"}}}}};

        // The tab's own page loads of the same pages: the console's share without the export.
        malloc_trim(0);
        const qint64 plainBase = procmem::residentKiB();
        procmem::resetPeakResident();
        QElapsedTimer plainClock;
        plainClock.start();
        const int pages = int((entries + kTabPageSize - 1) / kTabPageSize);
        for (int page = 1; page <= pages; ++page)
            service.getLogs(query.groupsWithSensors, query.status, query.cmp, query.start_time,
                            query.end_time, page, kTabPageSize);
        const double plainMs = double(plainClock.nsecsElapsed()) / 1e6;
        const qint64 plainPeak = procmem::peakResidentKiB() - plainBase;
        const PageTimes plain = device.take();

        malloc_trim(0);
        const qint64 exportBase = procmem::residentKiB();
        procmem::resetPeakResident();
        const QString file = dir.filePath(QStringLiteral("journal-%1.csv").arg(entries));
        QElapsedTimer exportClock;
        exportClock.start();
        const csvexport::Result result =
            csvexport::run(&window, csvexport::journalSource(&service, query, names), file);
        const double exportMs = double(exportClock.nsecsElapsed()) / 1e6;
        const qint64 exportPeak = procmem::peakResidentKiB() - exportBase;
        const PageTimes exported = device.take();
        if (result.outcome != csvexport::Outcome::Written || result.rows != entries) {
            out << "export failed: " << result.rows << " rows\n";
            return 1;
        }
        report(entries, exported, plain, exportPeak, plainPeak, QFileInfo(file).size(), result.rows,
               exportMs, plainMs);
        QFile::remove(file);
    }
    return 0;
}
