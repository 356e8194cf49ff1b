// How long the console takes to turn a whole-history reply into a chart series.
// Usage: bench_series [samples]   (default 1000000, about 300 hours at 1 Hz)
#include "api/plotdata.h"
#include "api/sensorservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 samples = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;

    // The reply body as a device sends it: two arrays of numbers.
    QByteArray body;
    body.reserve(samples * 20);
    body += "{\"data\":[";
    for (qint64 i = 0; i < samples; ++i) {
        if (i)
            body += ',';
        body += QByteArray::number(20.0 + (i % 1000) * 0.1, 'g', 6);
    }
    body += "],\"timestamp\":[";
    const qint64 start = 1797000000;
    for (qint64 i = 0; i < samples; ++i) {
        if (i)
            body += ',';
        body += QByteArray::number(start + i);
    }
    body += "]}";

    QTextStream out(stdout);
    QElapsedTimer timer;
    for (int round = 0; round < 3; ++round) {
        timer.start();
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        const qint64 parsed = timer.nsecsElapsed();
        const PlotData series = SensorService::parseSensorData(reply);
        const qint64 extracted = timer.nsecsElapsed() - parsed;
        out << "samples " << series.X.size() << "  body " << body.size() / (1024 * 1024)
            << " MiB  json " << parsed / 1000000 << " ms  series " << extracted / 1000000
            << " ms\n";
        out.flush();
    }
    return 0;
}
