/*
 * Tests of HttpClient against a FakeDevice with canned replies. A BoxRecorder captures the message
 * boxes, and a fatal handler collects fatal messages. Each test calls get, post, put or
 * postWithReader, then checks the returned object, the boxes, the fatal messages and the requests
 * the device recorded. Each reply is expected to end in one of three ways: the parsed object with
 * no box; an object whose only key is "error" plus one box; or one fatal message and no box. init
 * and cleanup bracket every test so the handler only sees that test's calls.
 */
#include "api/httpclient.h"
#include "app/fatal.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

using Reply = FakeDevice::Reply;

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    // Clearing the list and installing the handler before each test means fatalMessages holds only
    // this test's fatal calls; the lambda captures this, which is why cleanup removes the handler
    // afterwards.
    void init()
    {
        fatalMessages.clear();
        tarn::setFatalHandler([this](const QString &m) { fatalMessages.append(m); });
    }
    void cleanup() { tarn::setFatalHandler(nullptr); }

    void outcome_data();
    void outcome();
    // Runs over the same rows as outcome; readerKeepsThePolicy fetches only status, reason, body
    // and expected, so the boxText and fatal columns go unused there.
    void readerKeepsThePolicy_data() { outcome_data(); }
    void readerKeepsThePolicy();
    void readerTimesOut();
    void connectionRefused();
    void failureWhileAnErrorBoxIsOpenShowsNoSecondBox();
    void failureWhileTheWindowsOwnErrorBoxIsOpenShowsNone();
    void inactivityTimeout();
    void getCarriesContentTypeAndNoBody();
    void postSendsIndentedBody();
    void postWithoutBodySendsZeroBytes();
    void putSendsIndentedBody();

private:
    QStringList fatalMessages;
};

void TestHttpClient::outcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected"); // compact JSON of the returned object
    QTest::addColumn<QString>("boxText");     // empty: no box; ends with '*': prefix match
    QTest::addColumn<bool>("fatal");

    const QString badFormat = QStringLiteral("Получен неверный формат ответа от сервера.");
    // The object returned for any 2xx body that is not a JSON object (empty, array, scalar, broken
    // syntax); these rows expect the bad-format box, not the request-failed prefix.
    const QByteArray invalid = R"({"error":"Invalid JSON response."})";
    QTest::newRow("object") << 200 << QByteArray("OK") << QByteArray(R"({"x": [1, 2], "y": "да"})")
                            << QByteArray(R"({"x":[1,2],"y":"да"})") << QString() << false;
    QTest::newRow("empty object") << 200 << QByteArray("OK") << QByteArray("{}") << QByteArray("{}")
                                  << QString() << false;
    QTest::newRow("empty body") << 200 << QByteArray("OK") << QByteArray() << invalid << badFormat
                                << false;
    QTest::newRow("array") << 200 << QByteArray("OK") << QByteArray("[]") << invalid << badFormat
                           << false;
    QTest::newRow("scalar") << 200 << QByteArray("OK") << QByteArray("42") << invalid << badFormat
                            << false;
    QTest::newRow("syntax error") << 200 << QByteArray("OK") << QByteArray("{\"a\":") << invalid
                                  << badFormat << false;
    // 201 counts as success like 200: the object comes back as sent, with no box.
    QTest::newRow("201 object") << 201 << QByteArray("Created") << QByteArray(R"({"a":1})")
                                << QByteArray(R"({"a":1})") << QString() << false;
    QTest::newRow("404") << 404 << QByteArray("Not Found") << QByteArray("{}") << QByteArray()
                         << QStringLiteral("Ошибка при запросе: *") << false;
    QTest::newRow("500 with JSON body") << 500 << QByteArray("Internal Server Error")
                                        << QByteArray(R"({"data":1})") << QByteArray()
                                        << QStringLiteral("Ошибка при запросе: *") << false;
    // Fatal only with status 503 and the exact reason "Service Unavailable"; the "503 Busy" row
    // below is an ordinary failure with a box.
    QTest::newRow("503 Service Unavailable") << 503 << QByteArray("Service Unavailable")
                                             << QByteArray("{}") << QByteArray() << QString()
                                             << true;
    QTest::newRow("503 Busy") << 503 << QByteArray("Busy") << QByteArray("{}") << QByteArray()
                              << QStringLiteral("Ошибка при запросе: *") << false;
}

void TestHttpClient::outcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(QString, boxText);
    QFETCH(bool, fatal);

    FakeDevice device;
    device.setReply("GET", "/r", Reply::json(body, status, reason));
    BoxRecorder boxes;
    HttpClient client;
    const QJsonObject result = client.get(device.baseUrl() + "/r");

    // A non-empty expected is compared compactly: for the "object" row, {"x": [1, 2], "y": "да"}
    // must come back as {"x":[1,2],"y":"да"}.
    if (!expected.isEmpty()) {
        QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), expected);
    } else {
        // An HTTP failure: the only key is "error", holding the network layer's text.
        QCOMPARE(result.keys(), QStringList{"error"});
        QVERIFY(result.value("error").isString());
        // Holds for the fatal row too, which also returns an error object; for the 404 row the
        // text must contain "Not Found".
        QVERIFY2(result.value("error").toString().contains(QString::fromLatin1(reason)),
                 qPrintable(result.value("error").toString()));
    }

    // The fatal check comes before the box checks and returns, so a fatal outcome must show no box
    // at all.
    if (fatal) {
        QCOMPARE(fatalMessages, QStringList{tarn::kServerUnavailable});
        QVERIFY(boxes.boxes().isEmpty());
        return;
    }
    QVERIFY(fatalMessages.isEmpty());
    if (boxText.isEmpty()) {
        QVERIFY(boxes.boxes().isEmpty());
        return;
    }
    QCOMPARE(boxes.boxes().size(), 1);
    const BoxRecorder::Box box = boxes.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QVERIFY(!box.hadParent);
    // A trailing '*' marks a prefix: after chopping it, the box must equal the prefix plus the
    // exact "error" text, e.g. the request-failed prefix followed by the 404 error.
    if (boxText.endsWith('*')) {
        boxText.chop(1);
        QVERIFY2(box.text.startsWith(boxText), qPrintable(box.text));
        // The box repeats exactly what the caller gets under "error".
        QCOMPARE(box.text, boxText + result.value("error").toString());
    } else {
        QCOMPARE(box.text, boxText);
    }
}

// Sends the same reply first through post() to learn which boxes and fatal messages it gives, then
// through postWithReader, which must give the same ones.
void TestHttpClient::readerKeepsThePolicy()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    FakeDevice device;
    device.setReply("POST", "/r", Reply::json(body, status, reason));
    BoxRecorder boxes;
    HttpClient client;
    const QJsonObject request{{"a", 1}};
    // The same reply through post(): the boxes and the fatal failure to expect.
    const QJsonObject result = client.post(device.baseUrl() + "/r", request);
    const QStringList expectedBoxes = boxes.texts();
    const QStringList expectedFatal = fatalMessages;
    // Failure yields exactly one notification, either a box or a fatal message; success yields
    // none.
    QCOMPARE(expectedBoxes.size() + expectedFatal.size(), result.contains("error") ? 1 : 0);
    boxes.clear();
    fatalMessages.clear();

    QList<QByteArray> delivered;
    // The reader records each body and returns whether it parses as an object; for the array,
    // scalar, empty and syntax-error rows it returns false, and ok must then be false just as
    // post() returned an error.
    const bool ok =
        client.postWithReader(device.baseUrl() + "/r", request, [&delivered](QByteArray &bytes) {
            delivered.append(bytes);
            return QJsonDocument::fromJson(bytes).isObject();
        });
    QCOMPARE(boxes.texts(), expectedBoxes);
    QCOMPARE(fatalMessages, expectedFatal);
    QCOMPARE(ok, !result.contains("error"));
    // The reader gets the body of every reply that got through, as sent; no other.
    const bool gotThrough = status < 400;
    QCOMPARE(delivered, gotThrough ? QList<QByteArray>{body} : QList<QByteArray>{});
    QCOMPARE(!expected.isEmpty(), gotThrough);
    // One request from post() and one from postWithReader; both must carry identical body bytes
    // and the JSON content type.
    QCOMPARE(device.requests().size(), 2);
    QCOMPARE(device.requests().at(1).body, device.requests().at(0).body);
    QCOMPARE(device.requests().at(1).headers.value("content-type"), QByteArray("application/json"));
}

void TestHttpClient::readerTimesOut()
{
    FakeDevice device;
    Reply hang;
    hang.hang = true;
    device.setReply("POST", "/slow", hang);
    BoxRecorder boxes;
    HttpClient client;
    // With a 300 ms limit the hanging reply ends as a failure; the reader is never called and the
    // only box is the time-out text.
    client.setInactivityTimeout(300);
    bool called = false;
    QVERIFY(!client.postWithReader(device.baseUrl() + "/slow", QJsonObject(),
                                   [&called](QByteArray &) { return called = true; }));
    QVERIFY(!called);
    QCOMPARE(boxes.texts(),
             QStringList{"Ошибка при запросе: Истекло время ожидания ответа устройства"});
    QVERIFY(fatalMessages.isEmpty());
}

void TestHttpClient::connectionRefused()
{
    // Listening on port 0 takes a free port; the server closes when the block ends, so nothing
    // listens there and the post is refused.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    BoxRecorder boxes;
    HttpClient client;
    const QJsonObject result =
        client.post(QStringLiteral("http://127.0.0.1:%1/x").arg(port), QJsonObject{{"a", 1}});
    QCOMPARE(result.keys(), QStringList{"error"});
    QVERIFY(result.value("error").toString().contains("refused", Qt::CaseInsensitive));
    QCOMPARE(boxes.texts(), QStringList{"Ошибка при запросе: " + result.value("error").toString()});
    QVERIFY(fatalMessages.isEmpty());
}

// The operator is away: the first failure's box stays open while more requests run in its
// loop. One failing the same way reports through "error" only; another failure still gets
// its box, and once the first box is closed the same failure is shown again.
void TestHttpClient::failureWhileAnErrorBoxIsOpenShowsNoSecondBox()
{
    FakeDevice device;
    device.setReply("GET", "/gone", Reply::json("{}", 404, "Not Found"));
    device.setReply("GET", "/broken", Reply::json("[]"));
    BoxRecorder boxes;
    // Holding the box open keeps its event loop running, so the timers below fire while the first
    // get is still waiting on its box.
    boxes.setHoldOpen(true);
    HttpClient client;
    const QString gone = device.baseUrl() + "/gone";

    // While the first box waits for the operator, the same failure and another one.
    QJsonObject again;
    QJsonObject broken;
    // At 50 ms the same 404 is repeated, at 100 ms an invalid-JSON read runs, and at 300 ms the
    // held box is released, all inside the first box's loop.
    QTimer::singleShot(50, &client, [&] { again = client.get(gone); });
    QTimer::singleShot(100, &client, [&] { broken = client.get(device.baseUrl() + "/broken"); });
    QTimer::singleShot(300, &client, [&] { boxes.setHoldOpen(false); });
    const QJsonObject first = client.get(gone);

    QCOMPARE(first.keys(), QStringList{"error"});
    // The repeated failure returns an error object equal to the first.
    QCOMPARE(again, first);
    QCOMPARE(broken, QJsonObject({{"error", "Invalid JSON response."}}));
    const QString goneBox = "Ошибка при запросе: " + first.value("error").toString();
    // Both requests made during the open box return their error objects, but the recorder ends
    // with only the first 404 box and never more than one box open at once.
    QCOMPARE(boxes.texts(), QStringList{goneBox});
    QCOMPARE(boxes.maxOpenAtOnce(), 1);

    // Once it is closed, failures are shown again.
    boxes.clear();
    // After the recorder is cleared, the same invalid-JSON read shows its bad-format box again.
    QCOMPARE(client.get(device.baseUrl() + "/broken"), broken);
    QCOMPARE(boxes.texts(), QStringList{"Получен неверный формат ответа от сервера."});
}

void TestHttpClient::failureWhileTheWindowsOwnErrorBoxIsOpenShowsNone()
{
    FakeDevice device;
    device.setReply("GET", "/gone", Reply::json("{}", 404, "Not Found"));
    BoxRecorder boxes;
    boxes.setHoldOpen(true);
    HttpClient client;
    QJsonObject result;
    QTimer::singleShot(50, &client, [&] { result = client.get(device.baseUrl() + "/gone"); });
    QTimer::singleShot(300, &client, [&] { boxes.setHoldOpen(false); });
    // This call blocks in the box's own loop until the 300 ms timer releases it; the get at 50 ms
    // runs inside that loop, returns its error and adds no box of its own.
    QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), QStringLiteral("Файл не прочитан"));

    QCOMPARE(result.keys(), QStringList{"error"});
    QCOMPARE(boxes.texts(), QStringList{"Файл не прочитан"});
    QCOMPARE(boxes.maxOpenAtOnce(), 1);
}

void TestHttpClient::inactivityTimeout()
{
    FakeDevice device;
    Reply hang;
    hang.hang = true;
    device.setReply("GET", "/slow", hang);
    device.setReply("GET", "/fine", Reply::json(R"({"ok":true})"));
    BoxRecorder boxes;
    HttpClient client;
    client.setInactivityTimeout(300);
    // With the device silent and a 300 ms limit, the get ends with an error object and one box
    // whose text is the prefix plus that error.
    const QJsonObject result = client.get(device.baseUrl() + "/slow");
    QCOMPARE(result.keys(), QStringList{"error"});
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().text,
             "Ошибка при запросе: " + result.value("error").toString());
    QVERIFY(fatalMessages.isEmpty());
    // The client is still usable afterwards.
    boxes.clear();
    // A second request on the same client succeeds after the time-out.
    QCOMPARE(client.get(device.baseUrl() + "/fine").value("ok").toBool(), true);
    QVERIFY(boxes.boxes().isEmpty());
}

void TestHttpClient::getCarriesContentTypeAndNoBody()
{
    FakeDevice device;
    device.setReply("GET", "/settings/deviceSettings", Reply::json("{}"));
    HttpClient client;
    client.get(device.baseUrl() + "/settings/deviceSettings");
    QCOMPARE(device.requests().size(), 1);
    const FakeDevice::Request r = device.requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QStringLiteral("/settings/deviceSettings"));
    // Even a bodiless GET carries the JSON content type.
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(r.body.isEmpty());
    // The default "0" lets both a missing Content-Length and an explicit zero pass.
    QCOMPARE(r.headers.value("content-length", "0"), QByteArray("0"));
}

void TestHttpClient::postSendsIndentedBody()
{
    FakeDevice device;
    device.setReply("POST", "/p", Reply::json("{}"));
    HttpClient client;
    client.post(device.baseUrl() + "/p", QJsonObject{{"a", 1}});
    QCOMPARE(device.requests().size(), 1);
    const FakeDevice::Request r = device.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    // The body matches QJsonDocument's indented form: four-space indent and a trailing newline.
    QCOMPARE(r.body, QByteArray("{\n    \"a\": 1\n}\n"));
}

void TestHttpClient::postWithoutBodySendsZeroBytes()
{
    FakeDevice device;
    device.setReply("POST", "/p", Reply::json("{}"));
    HttpClient client;
    // With no object given, post still sends the JSON content type, but the body is empty.
    client.post(device.baseUrl() + "/p");
    QCOMPARE(device.requests().size(), 1);
    QCOMPARE(device.requests().first().headers.value("content-type"),
             QByteArray("application/json"));
    QVERIFY(device.requests().first().body.isEmpty());
}

void TestHttpClient::putSendsIndentedBody()
{
    FakeDevice device;
    device.setReply("PUT", "/p", Reply::json(R"({"done":1})"));
    HttpClient client;
    const QJsonObject result = client.put(device.baseUrl() + "/p", QJsonObject{{"b", "x"}});
    QCOMPARE(result.value("done").toInt(), 1);
    QCOMPARE(device.requests().first().method, QByteArray("PUT"));
    // put encodes its body in the same indented form as post and returns the parsed reply.
    QCOMPARE(device.requests().first().body, QByteArray("{\n    \"b\": \"x\"\n}\n"));
}

// QTEST_MAIN runs every private slot; the moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
