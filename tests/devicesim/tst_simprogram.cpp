// The simulator as a program: its options, its address line, its request log, the state
// file across runs, and the exact status line of an unavailable device.
#include "tests/support/simprocess.h"
#include "tests/support/testpaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// status stays 0 when no HTTP status arrived, for example on a refused connection or a timeout.
// json is empty when the body is not a JSON object.
struct Answer
{
    int status = 0;
    QJsonObject json;
};

// Blocking request for tests. The QSignalSpy wait runs an event loop for up to 30 s. reply is
// declared after nam, so it is destroyed first, while its manager still exists.
Answer send(const QString &url, const QByteArray &body = {}, bool post = false)
{
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(post ? nam.post(request, body) : nam.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Checking first avoids waiting on a finished signal that has already been emitted.
    if (!reply->isFinished())
        finished.wait(30000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

// toObject returns a copy, so the edited SYSTEM object must be written back into doc.
QJsonObject withVin(QJsonObject doc, const QString &vin)
{
    QJsonObject system = doc[QStringLiteral("SYSTEM")].toObject();
    system[QStringLiteral("VIN")] = vin;
    doc[QStringLiteral("SYSTEM")] = system;
    return doc;
}

} // namespace

class TestSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void helpDocumentsEveryOption();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void servesAndLogsEachRequest();
    void stateSurvivesARestart();
    void failedStateWriteChangesNothing();
    void unavailableStatusLine();
};

// Each option must appear by name in the help text, and --help must exit with code 0.
void TestSimProgram::helpDocumentsEveryOption()
{
    QProcess p;
    p.start(testpaths::deviceSim(), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray help = p.readAllStandardOutput();
    for (const char *option : {"--host", "--port", "--seed", "--history-hours", "--state",
                               "--latency-ms", "--fail-rate", "--unavailable", "--garbage-rate"})
        QVERIFY2(help.contains(option), option);
}

// "<array>" is a placeholder that the test replaces with a file holding a JSON array, which is
// valid JSON but not an object.
void TestSimProgram::rejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("port") << QStringList{QStringLiteral("--port"), QStringLiteral("http")};
    QTest::newRow("hours") << QStringList{QStringLiteral("--history-hours"), QStringLiteral("0")};
    QTest::newRow("rate") << QStringList{QStringLiteral("--fail-rate"), QStringLiteral("2")};
    QTest::newRow("host") << QStringList{QStringLiteral("--host"), QStringLiteral("my device")};
    QTest::newRow("latency") << QStringList{QStringLiteral("--latency-ms"), QStringLiteral("-5")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("8080")};
    QTest::newRow("state not an object")
        << QStringList{QStringLiteral("--state"), QStringLiteral("<array>")};
}

void TestSimProgram::rejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QString arrayFile = dir.filePath(QStringLiteral("state.json"));
    QFile f(arrayFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[1, 2]");
    f.close();
    // Swaps the placeholder for the real path of the array file.
    arguments.replaceInStrings(QStringLiteral("<array>"), arrayFile);

    QProcess p;
    // A free port first, so that the program would start were it not for the bad option
    // (the last value of an option counts).
    p.start(testpaths::deviceSim(),
            QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    QVERIFY(p.waitForFinished(30000));
    // Exit code 2, a prefixed message on stderr and nothing on stdout mark a rejected command
    // line: no address line is printed.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().startsWith("tarn-devicesim: "));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    // A state file it cannot read is left alone.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[1, 2]"));
}

// The log gets one line per request: method, path, status, and a final value in ms.
void TestSimProgram::servesAndLogsEachRequest()
{
    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim()));
    QVERIFY(sim.port() != 0);
    QCOMPARE(send(sim.baseUrl() + QStringLiteral("/data/getDeviceSensorsTree")).status, 200);
    QCOMPARE(send(sim.baseUrl() + QStringLiteral("/nowhere")).status, 404);

    // Another simulator cannot take the same port.
    QProcess second;
    // Binding a port that is already taken ends the second program with the same code 2 as a bad
    // option.
    second.start(testpaths::deviceSim(),
                 {QStringLiteral("--port"), QString::number(sim.port())});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 2);

    // The log arrives asynchronously, so this polls. The count of 2 shows that the second
    // program's failed start added nothing to the first one's log.
    QTRY_VERIFY(sim.log().contains("GET /nowhere 404 "));
    const QList<QByteArray> lines = sim.log().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith("GET /data/getDeviceSensorsTree 200 "));
    QVERIFY(lines[0].endsWith(" ms"));
}

// Both processes use the same state file. The inner block ends the first SimProcess before the
// second one starts.
void TestSimProgram::stateSurvivesARestart()
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("device.json"));
    const QStringList args{QStringLiteral("--state"), state};
    const QString path = QStringLiteral("/settings/deviceSettings");

    QJsonObject saved;
    {
        SimProcess sim;
        QVERIFY(sim.start(testpaths::deviceSim(), args));
        QVERIFY(!QFile::exists(state)); // nothing written until something changes
        // Reads the current settings, changes only SYSTEM.VIN and posts the whole object back. The
        // file exists only after this accepted change.
        saved = withVin(send(sim.baseUrl() + path).json, QStringLiteral("VIN-KEPT"));
        const Answer a = send(sim.baseUrl() + path, QJsonDocument(saved).toJson(), true);
        QCOMPARE(a.status, 200);
        QVERIFY(QFile::exists(state));
    }
    SimProcess again;
    QVERIFY(again.start(testpaths::deviceSim(), args));
    // Compares whole objects, so every setting, not just the VIN, must come back unchanged.
    QCOMPARE(send(again.baseUrl() + path).json, saved);
}

// The state path lies in a folder that does not exist, so saving fails. A 500 with an error text
// must leave the served settings exactly as before.
void TestSimProgram::failedStateWriteChangesNothing()
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("missing-folder/device.json"));
    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim(), {QStringLiteral("--state"), state}));
    const QString url = sim.baseUrl() + QStringLiteral("/settings/deviceSettings");
    const QJsonObject before = send(url).json;
    const Answer a =
        send(url, QJsonDocument(withVin(before, QStringLiteral("LOST"))).toJson(), true);
    QCOMPARE(a.status, 500);
    QVERIFY(!a.json[QStringLiteral("error")].toString().isEmpty());
    QCOMPARE(send(url).json, before);
}

// A raw socket is used so that the status line, reason phrase included, is compared byte for byte.
void TestSimProgram::unavailableStatusLine()
{
    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim(), {QStringLiteral("--unavailable")}));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), sim.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write("GET /data/getDeviceSensorsTree HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray head;
    // Reads until the first CRLF arrives or 10 s pass with no new data.
    while (!head.contains("\r\n") && socket.waitForReadyRead(10000))
        head += socket.readAll();
    QCOMPARE(head.left(head.indexOf("\r\n")), QByteArray("HTTP/1.1 503 Service Unavailable"));
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
