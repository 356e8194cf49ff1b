/*
 * Parses and checks the command line, builds the device model (loading a stored settings document
 * first when --state names one), wraps it in the HTTP API and the fault-injecting server, then
 * prints the bound address and runs the Qt event loop. Every bad option and every start-up failure
 * goes through fail() and exits with status 2 before anything listens. Order matters: the model
 * receives its stored settings before warmUp scans the history, and the API gets its persist
 * callback before the server can answer a request.
 */
#include "tools/devicesim/deviceapi.h"
#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/simserver.h"
#include "tools/devicesim/statefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonObject>

#include <cstdio>

namespace {

// Writes one prefixed line to stderr and returns 2, the exit status of every start-up error, so
// each check can simply `return fail(...)`.
int fail(const QString &message)
{
    std::fprintf(stderr, "tarn-devicesim: %s\n", qPrintable(message));
    return 2;
}

// An unset option leaves `*out` untouched and counts as valid. A set one must parse as a number in
// [0, 1], so "1.5", "-0.1" or "x" return false; a parsed NaN fails both comparisons and is
// rejected as well.
bool readRate(const QCommandLineParser &p, const QString &name, double *out)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    *out = p.value(name).toDouble(&ok);
    return ok && *out >= 0 && *out <= 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-devicesim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A simulated TarnLocal telemetry device: serves the device's HTTP/JSON resources\n"
        "from a deterministic model of one vehicle (values follow the seed and the clock).\n"
        "Prints the address it listens on to stdout and one line per request to stderr."));
    p.addHelpOption();
    p.addVersionOption();
    p.addOptions({
        {QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"),
         QStringLiteral("Port to listen on (default 8080; 0 picks a free one)."),
         QStringLiteral("port"), QStringLiteral("8080")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the simulated values (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("history-hours"),
         QStringLiteral("Hours of 1 Hz history ending now, 1 to 10000 (default 24)."),
         QStringLiteral("n"), QStringLiteral("24")},
        {QStringLiteral("state"),
         QStringLiteral("Keep the settings document in this JSON file across runs "
                        "(read at start if present, rewritten atomically on every change)."),
         QStringLiteral("file")},
        {QStringLiteral("latency-ms"), QStringLiteral("Delay every answer by this many ms."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("fail-rate"),
         QStringLiteral("Share of requests answered 500 Internal Server Error, 0 to 1."),
         QStringLiteral("rate"), QStringLiteral("0")},
        {QStringLiteral("unavailable"),
         QStringLiteral("Answer every request 503 Service Unavailable (the console then "
                        "stops).")},
        {QStringLiteral("garbage-rate"),
         QStringLiteral("Share of requests answered 200 with a body that is not JSON, 0 to 1."),
         QStringLiteral("rate"), QStringLiteral("0")},
    });
    // process() itself handles --help, --version and unknown options and exits on them, so only
    // leftover positional arguments still need checking here.
    p.process(app);
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1 (see --help)")
                        .arg(p.positionalArguments().first()));

    const QString host = p.value(QStringLiteral("host"));
    QHostAddress address;
    // "localhost" is mapped by hand because setAddress only parses numeric IPv4 or IPv6 literals;
    // no other host name is looked up.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return fail(QStringLiteral("--host needs an IP address, not %1").arg(host));

    bool ok = false;
    // toUInt accepts values above 65535, hence the explicit cap. Port 0 is allowed: the system
    // then picks a free port, and the real one is whatever listen() returns.
    const uint port = p.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));
    const quint64 seed = p.value(QStringLiteral("seed")).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed needs a whole number"));
    const int hours = p.value(QStringLiteral("history-hours")).toInt(&ok);
    if (!ok || hours < 1 || hours > 10000)
        return fail(QStringLiteral("--history-hours needs a number from 1 to 10000"));

    devicesim::Faults faults;
    faults.latencyMs = p.value(QStringLiteral("latency-ms")).toInt(&ok);
    if (!ok || faults.latencyMs < 0)
        return fail(QStringLiteral("--latency-ms needs a number of milliseconds"));
    if (!readRate(p, QStringLiteral("fail-rate"), &faults.failRate) ||
        !readRate(p, QStringLiteral("garbage-rate"), &faults.garbageRate))
        return fail(QStringLiteral("--fail-rate and --garbage-rate need a number from 0 to 1"));
    faults.unavailable = p.isSet(QStringLiteral("unavailable"));

    devicesim::DeviceModel model(seed, hours);
    const QString statePath = p.value(QStringLiteral("state"));
    // A false return from loadState aborts start-up with its message. When the file is simply not
    // there (`found` false), the model keeps the settings it was built with.
    if (!statePath.isEmpty()) {
        QJsonObject document;
        bool found = false;
        QString error;
        if (!devicesim::loadState(statePath, &document, &found, &error))
            return fail(error);
        if (found)
            model.setSettings(document);
    }
    // The first incident or journal query would otherwise pay for scanning the history.
    model.warmUp();

    devicesim::DeviceApi api(model);
    if (!statePath.isEmpty()) {
        // Installed only when --state names a file. Each call rewrites that file with the document
        // it is given and hands saveState's result and error text back to the API.
        api.persist = [statePath](const QJsonObject &document, QString *error) {
            return devicesim::saveState(statePath, document, error);
        };
    }
    devicesim::SimServer server(api, faults, seed);
    const quint16 bound = server.listen(address, quint16(port));
    // listen() reports failure as port 0; any other value is the port actually bound.
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1:%2 (in use?)").arg(host).arg(port));

    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(address.toString())
                              : address.toString();
    std::printf("tarn-devicesim listening on http://%s:%u\n", qPrintable(shown), unsigned(bound));
    // stdout is block-buffered when it is a pipe, so without the flush a parent process waiting
    // for this line might not see it until exit.
    std::fflush(stdout);
    return app.exec();
}
