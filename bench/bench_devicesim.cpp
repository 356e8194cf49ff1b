// How fast the simulator composes its largest answers: the whole history of one sensor,
// the whole track, and the first incident scan, for a long history window.
// Run: build/bench/bench_devicesim [hours]   (default 300)
#include "tools/devicesim/deviceapi.h"
#include "tools/devicesim/devicemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>

using devicesim::DeviceApi;
using devicesim::DeviceModel;

namespace {
// Runs `f` once and prints its wall time, its CPU time and the byte count it returns; `f` must
// return a qint64 because printf reads it with %lld.
template <typename F> void measure(const char *what, F &&f)
{
    // CPU time too: on a shared machine the wall clock says more about the neighbours.
    QElapsedTimer t;
    t.start();
    // std::clock counts the CPU time of the whole process, across all threads.
    const std::clock_t cpu = std::clock();
    const qint64 bytes = f();
    // Clock ticks are turned into milliseconds: for example, 250000 ticks at CLOCKS_PER_SEC
    // 1000000 give 250 ms.
    const double cpuMs = double(std::clock() - cpu) * 1000 / CLOCKS_PER_SEC;
    std::printf("%-44s %6lld ms wall %6.0f ms cpu %10lld bytes\n", what, qint64(t.elapsed()), cpuMs,
                bytes);
}

QByteArray body(const QJsonObject &o)
{
    // QJsonDocument::toJson defaults to the indented format, so the request bodies carry
    // whitespace for the API to skip.
    return QJsonDocument(o).toJson();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes toInt return 0, which gives a zero-hour history.
    const int hours = argc > 1 ? QByteArray(argv[1]).toInt() : 300;
    DeviceModel model(1, hours);
    const qint64 now = model.now();
    // The clock is frozen at its first reading, so every request sees the same now and the history
    // window stays put between measurements.
    model.setClock([now] { return now; });
    DeviceApi api(model);
    // The product is taken in qint64 so it cannot overflow int; the default of 300 hours gives
    // 1080001 samples.
    std::printf("history: %d h, %lld samples per sensor\n", hours, qint64(hours) * 3600 + 1);

    // The first incident scan is timed on its own, reporting 0 bytes, so the incident requests
    // below are timed apart from it.
    measure("first incident scan (warm-up)", [&] {
        model.warmUp();
        return qint64(0);
    });
    // This body is built once, outside the timed lambda; the latitude body below is serialized
    // inside its lambda, so its timing includes that work.
    const QByteArray seriesBody =
        body({{QStringLiteral("start"), 1},
              {QStringLiteral("end"), now * 1000},
              {QStringLiteral("sensor"), QStringLiteral("ENGINE/COOLANT_TEMP")}});
    measure("series, whole history (ENGINE/COOLANT_TEMP)", [&] {
        return qint64(api.handle("POST", QStringLiteral("/data/getDeviceSensorData"), seriesBody)
                          .body.size());
    });
    measure("series, whole history (NAVIGATION/LATITUDE)", [&] {
        return qint64(
            api.handle("POST", QStringLiteral("/data/getDeviceSensorData"),
                       body({{QStringLiteral("start"), 1},
                             {QStringLiteral("end"), now},
                             {QStringLiteral("sensor"), QStringLiteral("NAVIGATION/LATITUDE")}}))
                .body.size());
    });
    // One start/end window is shared by the track request and the incident count request.
    const QByteArray all =
        body({{QStringLiteral("start_time"), 1}, {QStringLiteral("end_time"), now}});
    measure("track, whole history", [&] {
        return qint64(api.handle("POST", QStringLiteral("/data/geo/getPoints"), all).body.size());
    });
    measure("incident count", [&] {
        return qint64(
            api.handle("POST", QStringLiteral("/alarms/getAlarmsAmount"), all).body.size());
    });
    // Page 2 of 24 entries, with an empty threat_levels filter and ordering by threat_level with
    // the "-" flag.
    QJsonObject page{{QStringLiteral("start_time"), 1},
                     {QStringLiteral("end_time"), now},
                     {QStringLiteral("page_number"), 2},
                     {QStringLiteral("page_size"), 24},
                     {QStringLiteral("threat_levels"), QJsonArray()},
                     {QStringLiteral("order"),
                      QJsonArray{QJsonArray{QStringLiteral("threat_level"), QStringLiteral("-")}}}};
    measure("journal page 2 by threat level", [&] {
        return qint64(api.handle("POST", QStringLiteral("/logs/getLogs"), body(page)).body.size());
    });
    // The exit code ignores the replies; the printed byte counts are the only sign of what came
    // back.
    return 0;
}
