// The simulator over real HTTP on 127.0.0.1: every resource's answer shape, bad input,
// the settings round trip, fault injection, and the console's own client against it.
#include "api/httpclient.h"
#include "app/fatal.h"
#include "tests/support/boxrecorder.h"
#include "tools/devicesim/deviceapi.h"
#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/simserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QtTest>

#include <memory>

using namespace devicesim;

namespace {

// Owns one simulator stack per test: a DeviceModel read by a DeviceApi, which a SimServer serves
// on the loopback interface. The members are declared model, api, server, so each one is built
// before the next takes a reference to it in the initialiser list; reordering the fields would
// hand api and server an unbuilt object.
struct Sim
{
    // Faults default to none, so a plain Sim answers normally; faults() and
    // consoleClientAgainstTheSimulator pass their own to the server.
    explicit Sim(const Faults &faults = {})
        : api(model)
        , server(api, faults, 1)
    {
        server.setLogging(false);
        // Port 0 lets the system choose a free port, so parallel test runs never collide;
        // everyResourceAnswers treats a port of 0 as a server that is not listening.
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    DeviceModel model{1, 24};
    DeviceApi api;
    SimServer server;
    // Stays 0 until listen in the constructor returns a port.
    quint16 port = 0;
};

// Everything a test checks about one reply, copied out inside send because the reply object is
// deleted when send returns.
struct Answer
{
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QByteArray allow;
    QString errorString;

    // An empty object comes back when the body is not a JSON object (garbage, an array, an empty
    // body), so key lookups give undefined values instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one request through a fresh QNetworkAccessManager and blocks until it finishes, for at
// most 30 s. GET uses get(); every other verb, PUT included, goes through sendCustomRequest with
// the body, so any method can be tried. Content-Type is application/json on every request, even on
// GET.
Answer send(const QByteArray &method, const QString &url, const QByteArray &body = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(
        method == "GET" ? nam.get(request) : nam.sendCustomRequest(request, method, body));
    // A reply that has already finished skips the wait; otherwise wait spins the event loop until
    // finished fires or 30000 ms pass.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(30000);
    Answer a;
    // Becomes 0 when no HTTP status arrived, because the attribute is then invalid.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    a.body = reply->readAll();
    // badInputChangesNothing requires this header to be non-empty on every 405 answer.
    a.allow = reply->rawHeader("Allow");
    a.errorString = reply->errorString();
    return a;
}

// Bodies as the console sends them: indented JSON.
QByteArray indented(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Builds a list query in the console's form: a window from second 1 to now, page `page` of 24,
// newest first. For the journal it adds an empty threat_levels filter and orders by "date"; for
// incidents it orders by "start_time".
QJsonObject pageQuery(int page, bool journal)
{
    QJsonObject q{{QStringLiteral("start_time"), 1},
                  {QStringLiteral("end_time"), QDateTime::currentSecsSinceEpoch()},
                  {QStringLiteral("page_number"), page},
                  {QStringLiteral("page_size"), 24}};
    if (journal) {
        q[QStringLiteral("threat_levels")] = QJsonArray();
        q[QStringLiteral("order")] =
            QJsonArray{QJsonArray{QStringLiteral("date"), QStringLiteral("-")}};
    } else {
        q[QStringLiteral("order")] =
            QJsonArray{QJsonArray{QStringLiteral("start_time"), QStringLiteral("-")}};
    }
    return q;
}

} // namespace

// Each slot builds its own Sim, so no server, model or settings carry over between tests or
// between data rows.
class TestSimServer : public QObject
{
    Q_OBJECT

private slots:
    void everyResourceAnswers();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void settingsRoundTrip();
    void pagesAddUpToTheAmount_data();
    void pagesAddUpToTheAmount();
    void faults_data();
    void faults();
    void consoleClientAgainstTheSimulator();
};

// Calls every resource once against a fresh model and checks the shape of each answer (keys, array
// sizes, parallel arrays) rather than exact values.
void TestSimServer::everyResourceAnswers()
{
    Sim sim;
    QVERIFY(sim.port != 0);
    const qint64 now = QDateTime::currentSecsSinceEpoch();

    Answer a = send("GET", sim.url(QStringLiteral("/data/getDeviceSensorsTree")));
    QCOMPARE(a.status, 200);
    QVERIFY(a.json()[QStringLiteral("groups")].isObject());

    a = send("POST", sim.url(QStringLiteral("/data/getDeviceSensors")),
             indented({{QStringLiteral("group"), QStringLiteral("BODY")}}));
    QCOMPARE(a.status, 200);
    QVERIFY(a.json()[QStringLiteral("sensors")].toArray().size() > 6);

    a = send("GET", sim.url(QStringLiteral("/settings/deviceSettings")));
    QCOMPARE(a.status, 200);
    // The settings read over HTTP must equal the model's own object, so the server adds nothing to
    // the document and drops nothing from it.
    QCOMPARE(a.json(), sim.model.settings());

    const QJsonObject filter{
        {QStringLiteral("start_time"), 1},
        {QStringLiteral("end_time"), now},
        {QStringLiteral("threat_levels"), QJsonArray()},
        {QStringLiteral("sensors"),
         QJsonObject{{QStringLiteral("NAVIGATION"), QJsonArray{QStringLiteral("SPEED")}}}}};
    // Both amount resources take the same filter; the path doubles as the failure message, showing
    // which one returned zero.
    for (const char *path : {"/logs/getLogsAmount", "/alarms/getAlarmsAmount"}) {
        a = send("POST", sim.url(QLatin1String(path)), indented(filter));
        QCOMPARE(a.status, 200);
        QVERIFY2(a.json()[QStringLiteral("amount")].toInt() > 0, path);
    }
    a = send("POST", sim.url(QStringLiteral("/logs/getLogs")), indented(pageQuery(1, true)));
    QCOMPARE(a.status, 200);
    // A full first page of 24 entries, the page_size in pageQuery.
    QCOMPARE(a.json()[QStringLiteral("logs")].toArray().size(), 24);
    a = send("POST", sim.url(QStringLiteral("/alarms/getAlarms")), indented(pageQuery(1, false)));
    QCOMPARE(a.status, 200);
    QVERIFY(!a.json()[QStringLiteral("alarms")].toArray().isEmpty());

    // The statistics tab asks for everything up to "now" in milliseconds.
    a = send("POST", sim.url(QStringLiteral("/data/getDeviceSensorData")),
             indented({{QStringLiteral("start"), 1},
                       {QStringLiteral("end"), now * 1000},
                       {QStringLiteral("sensor"), QStringLiteral("ENGINE/RPM")}}));
    QCOMPARE(a.status, 200);
    // At least 24 * 3600 = 86400 values, and the data and timestamp arrays must be the same
    // length.
    QVERIFY(a.json()[QStringLiteral("data")].toArray().size() >= 24 * 3600);
    QCOMPARE(a.json()[QStringLiteral("data")].toArray().size(),
             a.json()[QStringLiteral("timestamp")].toArray().size());

    // A ten-minute window (now - 600 to now) must yield at least 60 track points, with time,
    // latitude and longitude arrays of equal length.
    a = send(
        "POST", sim.url(QStringLiteral("/data/geo/getPoints")),
        indented({{QStringLiteral("start_time"), now - 600}, {QStringLiteral("end_time"), now}}));
    QCOMPARE(a.status, 200);
    const QJsonObject track = a.json();
    QVERIFY(track[QStringLiteral("time")].toArray().size() >= 60);
    QCOMPARE(track[QStringLiteral("latitude")].toArray().size(),
             track[QStringLiteral("time")].toArray().size());
    QCOMPARE(track[QStringLiteral("longitude")].toArray().size(),
             track[QStringLiteral("time")].toArray().size());
}

// Each row is a request that must be refused with the given status. The test then checks that the
// settings did not change.
void TestSimServer::badInputChangesNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // A well-formed document that would replace the settings if its size were not refused.
    const QByteArray huge =
        "{\"SYSTEM\": {}, \"padding\": \"" + QByteArray(1024 * 1024, 'x') + "\"}";

    // A truncated document: the opening brace is never closed.
    QTest::newRow("not JSON") << QByteArray("POST") << "/settings/deviceSettings"
                              << QByteArray("{\"SYSTEM\": ") << 400;
    QTest::newRow("empty body") << QByteArray("POST") << "/alarms/getAlarms" << QByteArray() << 400;
    QTest::newRow("array") << QByteArray("POST") << "/settings/deviceSettings" << QByteArray("[]")
                           << 400;
    QTest::newRow("scalar") << QByteArray("POST") << "/data/getDeviceSensors" << QByteArray("42")
                            << 400;
    QTest::newRow("group not text")
        << QByteArray("POST") << "/data/getDeviceSensors" << QByteArray("{\"group\": 5}") << 400;
    QTest::newRow("sensor without group") << QByteArray("POST") << "/data/getDeviceSensorData"
                                          << QByteArray("{\"sensor\": \"RPM\"}") << 400;
    QTest::newRow("unknown order") << QByteArray("POST") << "/logs/getLogs"
                                   << QByteArray("{\"order\": [[\"name\", \"-\"]]}") << 400;
    // Paths match exactly: an unknown name, a near miss such as getLog, or a trailing slash gives
    // 404 rather than falling back to a known resource.
    QTest::newRow("unknown path") << QByteArray("GET") << "/data/nothing" << QByteArray() << 404;
    QTest::newRow("unknown path, posted")
        << QByteArray("POST") << "/logs/getLog" << QByteArray("{}") << 404;
    QTest::newRow("trailing slash")
        << QByteArray("GET") << "/settings/deviceSettings/" << QByteArray() << 404;
    // A known path with the wrong verb gives 405, and that answer must carry an Allow header.
    QTest::newRow("GET of a query") << QByteArray("GET") << "/logs/getLogs" << QByteArray() << 405;
    QTest::newRow("PUT of the settings")
        << QByteArray("PUT") << "/settings/deviceSettings" << QByteArray("{}") << 405;
    // The padding alone is 1024 * 1024 bytes, so with the JSON around it the body is just over 1
    // MiB.
    QTest::newRow("body over 1 MiB")
        << QByteArray("POST") << "/settings/deviceSettings" << huge << 413;
}

// Every refusal must still be a JSON object with a non-empty "error" text. A GET of the settings
// afterwards must equal the snapshot taken before, which also covers refused POSTs to
// /settings/deviceSettings.
void TestSimServer::badInputChangesNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    Sim sim;
    const QJsonObject before = sim.model.settings();
    const Answer a = send(method, sim.url(path), body);
    QCOMPARE(a.status, status);
    // The raw body is the failure message, so an unexpected answer can be seen in the test log.
    QVERIFY2(!a.json()[QStringLiteral("error")].toString().isEmpty(), a.body.constData());
    if (status == 405)
        QVERIFY(!a.allow.isEmpty());
    QCOMPARE(send("GET", sim.url(QStringLiteral("/settings/deviceSettings"))).json(), before);
}

// Edits nested values with non-ASCII text, adds a host and an unknown top-level key, saves the
// whole document and checks it comes back unchanged. It also checks that a renamed sensor shows up
// under the new name in the sensor tree.
void TestSimServer::settingsRoundTrip()
{
    Sim sim;
    const QString path = QStringLiteral("/settings/deviceSettings");
    QJsonObject doc = send("GET", sim.url(path)).json();
    QVERIFY(doc.contains(QStringLiteral("SENSORS")));

    // QJsonObject and QJsonArray values are copies here: each level is edited and then written
    // back up to doc, or the change would be lost.
    QJsonObject system = doc[QStringLiteral("SYSTEM")].toObject();
    system[QStringLiteral("VIN")] = QStringLiteral("НОВЫЙ-VIN");
    doc[QStringLiteral("SYSTEM")] = system;
    QJsonArray hosts = doc[QStringLiteral("HOSTS")].toArray();
    hosts.append(QJsonObject{{QStringLiteral("DOMAIN"), QString()}, {QStringLiteral("PORT"), 0}});
    doc[QStringLiteral("HOSTS")] = hosts;
    // A key the simulator has no use for must still be stored and returned as sent, mixed types
    // included.
    doc[QStringLiteral("SOMETHING_ELSE")] = QJsonArray{1, 2.5, QStringLiteral("три")};
    QJsonObject sensors = doc[QStringLiteral("SENSORS")].toObject();
    QJsonObject body = sensors[QStringLiteral("BODY")].toObject();
    QJsonObject co2 = body[QStringLiteral("CO2")].toObject();
    co2[QStringLiteral("NAME")] = QStringLiteral("Углекислый газ");
    co2[QStringLiteral("ALARM_UPPERBOUND")] = 1200.5;
    body[QStringLiteral("CO2")] = co2;
    sensors[QStringLiteral("BODY")] = body;
    doc[QStringLiteral("SENSORS")] = sensors;

    const Answer saved = send("POST", sim.url(path), indented(doc));
    QCOMPARE(saved.status, 200);
    // A save answers exactly {"message": "OK"}, with no other keys.
    QCOMPARE(saved.json(), QJsonObject({{QStringLiteral("message"), QStringLiteral("OK")}}));
    QCOMPARE(send("GET", sim.url(path)).json(), doc);

    const QJsonObject tree =
        send("GET", sim.url(QStringLiteral("/data/getDeviceSensorsTree"))).json();
    // In the tree, groups → BODY → sensors → CO2 holds the sensor's display name as a string.
    QCOMPARE(tree[QStringLiteral("groups")][QStringLiteral("BODY")][QStringLiteral("sensors")]
                 [QStringLiteral("CO2")]
                     .toString(),
             QStringLiteral("Углекислый газ"));
}

void TestSimServer::pagesAddUpToTheAmount_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("journal") << true;
    QTest::newRow("incidents") << false;
}

// Fetches the amount, then every page plus one more. The pages must add up to the amount, hold no
// entry twice and stay newest first across page boundaries.
void TestSimServer::pagesAddUpToTheAmount()
{
    QFETCH(bool, journal);
    Sim sim;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The model's clock is pinned to one instant, so the amount request and every page request are
    // answered for the same moment.
    sim.model.setClock([now] { return now; });
    const QString amountPath =
        journal ? QStringLiteral("/logs/getLogsAmount") : QStringLiteral("/alarms/getAlarmsAmount");
    const QString pagePath =
        journal ? QStringLiteral("/logs/getLogs") : QStringLiteral("/alarms/getAlarms");
    const QString listKey = journal ? QStringLiteral("logs") : QStringLiteral("alarms");
    const QString timeKey = journal ? QStringLiteral("time") : QStringLiteral("start_time");

    QJsonObject query = pageQuery(1, journal);
    const int amount =
        send("POST", sim.url(amountPath), indented(query)).json()[QStringLiteral("amount")].toInt();
    QVERIFY(amount > 24);

    QList<QJsonObject> all;
    // Ceiling division: an amount of 50 gives (50 + 23) / 24 = 3 pages, the last holding 50 - 48 =
    // 2 entries.
    const int pages = (amount + 23) / 24;
    // One page past the last is also requested, and it must come back empty.
    for (int page = 1; page <= pages + 1; ++page) {
        query[QStringLiteral("page_number")] = page;
        const QJsonArray list =
            send("POST", sim.url(pagePath), indented(query)).json()[listKey].toArray();
        QCOMPARE(list.size(), page < pages ? 24 : page == pages ? amount - 24 * (pages - 1) : 0);
        for (const QJsonValue &v : list)
            all.append(v.toObject());
    }
    QCOMPARE(all.size(), amount);
    // Entries are compared as compact JSON text; as many distinct texts as the amount means no
    // entry repeats across pages.
    QSet<QByteArray> distinct;
    for (int i = 0; i < all.size(); ++i) {
        distinct.insert(QJsonDocument(all[i]).toJson(QJsonDocument::Compact));
        // Comparing each entry with the one before, across page boundaries too, checks the
        // descending "-" order over the whole list.
        if (i)
            QVERIFY(all[i - 1][timeKey].toDouble() >= all[i][timeKey].toDouble());
    }
    QCOMPARE(distinct.size(), amount);
}

// One row per fault kind, each with the status, reason phrase and body shape the client must see.
void TestSimServer::faults_data()
{
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<double>("failRate");
    QTest::addColumn<bool>("unavailable");
    QTest::addColumn<double>("garbageRate");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("jsonObject");

    // The console treats only this exact reason phrase as the end of the device.
    QTest::newRow("unavailable") << 0 << 0.0 << true << 0.0 << 503
                                 << QByteArray("Service Unavailable") << true;
    QTest::newRow("failing") << 0 << 1.0 << false << 0.0 << 500
                             << QByteArray("Internal Server Error") << true;
    // Garbage keeps a 200 OK status, but the body must not parse as a JSON object.
    QTest::newRow("garbage") << 0 << 0.0 << false << 1.0 << 200 << QByteArray("OK") << false;
    // 150 ms latency only delays the answer; its status and body stay normal.
    QTest::newRow("slow but fine") << 150 << 0.0 << false << 0.0 << 200 << QByteArray("OK") << true;
}

// A rate of 0.0 or 1.0 makes each behaviour certain, so all three requests in a row must give the
// same answer.
void TestSimServer::faults()
{
    QFETCH(int, latencyMs);
    QFETCH(double, failRate);
    QFETCH(bool, unavailable);
    QFETCH(double, garbageRate);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(bool, jsonObject);

    Faults f;
    f.latencyMs = latencyMs;
    f.failRate = failRate;
    f.unavailable = unavailable;
    f.garbageRate = garbageRate;
    Sim sim(f);
    for (int i = 0; i < 3; ++i) {
        const Answer a = send("GET", sim.url(QStringLiteral("/data/getDeviceSensorsTree")));
        QCOMPARE(a.status, status);
        QCOMPARE(a.reason, reason);
        QCOMPARE(QJsonDocument::fromJson(a.body).isObject(), jsonObject);
    }
}

// Runs the console's HttpClient against three servers: healthy, always failing and unavailable.
// Fatal messages are recorded by a temporary handler instead of their usual effect, and
// BoxRecorder collects the message boxes the client shows.
void TestSimServer::consoleClientAgainstTheSimulator()
{
    QStringList fatal;
    const tarn::FatalHandler previous =
        tarn::setFatalHandler([&fatal](const QString &message) { fatal.append(message); });
    BoxRecorder boxes;
    HttpClient client;

    Sim healthy;
    QVERIFY(client.get(healthy.url(QStringLiteral("/data/getDeviceSensorsTree")))
                .contains(QStringLiteral("groups")));
    // A healthy answer shows no box.
    QVERIFY(boxes.boxes().isEmpty());

    Faults broken;
    broken.failRate = 1;
    Sim failing(broken);
    const QJsonObject failed =
        client.get(failing.url(QStringLiteral("/data/getDeviceSensorsTree")));
    // A 500 answer reaches the caller as an object holding only "error". It shows exactly one box
    // with the error prefix and does not count as fatal.
    QCOMPARE(failed.keys(), QStringList{QStringLiteral("error")});
    QCOMPARE(boxes.boxes().size(), 1);
    QVERIFY(boxes.boxes().first().text.startsWith(QStringLiteral("Ошибка при запросе: ")));
    QVERIFY(fatal.isEmpty());

    Faults gone;
    gone.unavailable = true;
    Sim unavailable(gone);
    client.get(unavailable.url(QStringLiteral("/data/getDeviceSensorsTree")));
    // A 503 answer with its exact reason phrase reports kServerUnavailable once through the fatal
    // handler.
    QCOMPARE(fatal, QStringList{tarn::kServerUnavailable});
    // Puts back the handler saved at the start.
    tarn::setFatalHandler(previous);
}

QTEST_MAIN(TestSimServer)
#include "tst_simserver.moc"
