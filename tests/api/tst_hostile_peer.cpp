// The HTTP client against a broken or hostile device: every malformed, cut, dripped,
// trickled or oversized exchange ends as an ordinary failure (one box, an "error" object),
// as the fatal path only for 503 "Service Unavailable", or as the correct object; never as
// success after a failure, never in a wait longer than the time-outs, and never with a
// write that reaches the device twice. Reads keep Qt's one retry.
#include "api/httpclient.h"
#include "app/fatal.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/procmem.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <cstdio>

using Reply = FakeDevice::Reply;

class TestHostilePeer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exchange_data();
    void exchange();
    void emptyPostIsNotRepeated_data();
    void emptyPostIsNotRepeated();
    void writeAfterTheDeviceClosedAnIdleConnection();
    void droppedConnectionRetriesReadsOnly_data();
    void droppedConnectionRetriesReadsOnly();
    void longReasonPhraseIsShortenedInTheBox();
    void largeReplyWithinTheLimitIsAccepted();
    void oversizeBodyIsRefusedWithBoundedMemory_data();
    void oversizeBodyIsRefusedWithBoundedMemory();

private:
    QStringList fatalMessages;
};

namespace {

enum class Outcome { Object, Failure, Fatal };

struct Case
{
    QByteArray name;
    Reply reply;
    Outcome outcome = Outcome::Failure;
    QByteArray object;          // the compact JSON expected for Outcome::Object
    bool closeOnAccept = false; // the device drops every connection before reading
    QString error;              // the expected "error" text, when it matters
};

constexpr int kInactivityMs = 500;
constexpr int kTrickleWindowMs = 1000;
constexpr qint64 kOversize = 8 * qint64(HttpClient::kMaxReplyBytes);
const QByteArray kBody = R"({"a":1})";
const QString kRequestFailed = QStringLiteral("Ошибка при запросе: ");
const QString kBadFormat = QStringLiteral("Получен неверный формат ответа от сервера.");
const QString kTimeout = QStringLiteral("Истекло время ожидания ответа устройства");
const QString kNotRepeated =
    QStringLiteral("Связь с устройством прервалась до ответа; запись не отправлена повторно");

Reply raw(const QByteArray &bytes, bool close = true)
{
    return Reply::rawBytes(bytes, close);
}

Reply reset(const QByteArray &bytes)
{
    Reply r = Reply::rawBytes(bytes, false);
    r.resetAfterRaw = true;
    return r;
}

Reply dripped(const QByteArray &head, const QByteArray &drip)
{
    Reply r = Reply::rawBytes(head, false);
    r.drip = drip;
    r.dripMs = 1000; // one byte a second, slower than the inactivity time-out
    return r;
}

QByteArray okHead(qint64 length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
}

QByteArray junk(int n)
{
    QRandomGenerator random(20240611);
    QByteArray bytes(n, '\0');
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

Case fails(const QByteArray &name, const Reply &reply)
{
    return {name, reply, Outcome::Failure, {}, false, {}};
}

Case gives(const QByteArray &name, const Reply &reply, const QByteArray &object)
{
    return {name, reply, Outcome::Object, object, false, {}};
}

Case ends(const QByteArray &name, const Reply &reply)
{
    return {name, reply, Outcome::Fatal, {}, false, {}};
}

QList<Case> cases()
{
    const QByteArray full = okHead(kBody.size()) + kBody;
    QList<Case> list;
    list.append(gives("well-formed", Reply::json(kBody), kBody));

    // The connection closed (orderly, then reset) at every stage of the answer.
    list.append({"closed on accept", Reply::json(kBody), Outcome::Failure, {}, true, {}});
    const QList<QPair<const char *, int>> stages{
        {"before the status line", 0},
        {"inside the status line", 11},
        {"after the status line", int(full.indexOf("\r\n") + 2)},
        {"inside the headers", int(full.indexOf("Content-Length") + 5)},
        {"after the headers", int(full.indexOf("\r\n\r\n") + 4)},
        {"inside the body", int(full.size() - 3)},
    };
    for (const auto &stage : stages) {
        list.append(fails(QByteArray("closed ") + stage.first, raw(full.left(stage.second))));
        list.append(fails(QByteArray("reset ") + stage.first, reset(full.left(stage.second))));
    }
    Reply noAnswer;
    noAnswer.closeWithoutAnswer = true;
    list.append(fails("closed without any answer", noAnswer));

    // Content-Length against the body.
    list.append(fails("length larger than the body, closed", raw(okHead(100) + kBody)));
    list.append(fails("length larger than the body, left open", raw(okHead(100) + kBody, false)));
    list.append(fails("length smaller than the body", raw(okHead(3) + kBody, false)));
    list.append(gives("length cuts a valid object off trailing junk",
                      raw(okHead(kBody.size()) + kBody + "{\"b\":2}HTTP/1.1 200", false), kBody));
    // An unreadable length leaves the body to end with the connection, as in HTTP/1.0.
    list.append(gives("length not a number, closed",
                      raw("HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n" + kBody), kBody));
    list.append(gives("negative length, closed",
                      raw("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + kBody), kBody));

    // Chunked bodies.
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    list.append(gives("chunked, well-formed",
                      raw(chunkedHead + "7\r\n" + kBody + "\r\n0\r\n\r\n", false), kBody));
    list.append(
        fails("chunked, size not hex", raw(chunkedHead + "zz\r\n" + kBody + "\r\n0\r\n\r\n")));
    // Qt takes a chunked body cut off by a close for a whole one: only the JSON check
    // catches the cut.
    list.append(
        fails("chunked, chunk longer than sent", raw(chunkedHead + "ff\r\n" + kBody.left(5))));
    list.append(
        fails("chunked, never terminated", raw(chunkedHead + "7\r\n" + kBody + "\r\n", false)));
    list.append(fails("chunked, size beyond 64 bits",
                      raw(chunkedHead + "fffffffffffffffffffff\r\n" + kBody + "\r\n0\r\n\r\n")));

    // Binary junk instead of HTTP.
    list.append(fails("binary junk, closed", raw(junk(512))));
    list.append(fails("binary junk, left open", raw(junk(512), false)));
    list.append(fails("junk after a valid status line", raw("HTTP/1.1 200 OK\r\n" + junk(256))));

    // A device that drips one byte a second and never completes.
    list.append(fails("drip inside the status line", dripped("HTTP/1.", "1 200 OK\r\n\r\n{}")));
    list.append(
        fails("drip inside the headers", dripped("HTTP/1.1 200 OK\r\nConte", "nt-Length: 7")));
    list.append(fails("drip inside the body", dripped(okHead(kBody.size()), kBody.left(4))));
    // Faster than the inactivity time-out, far slower than 1 KiB/s: without a rate limit
    // this one would take 30 s.
    Reply trickle = dripped(okHead(1024), "{\"a\":\"" + QByteArray(300, 'x'));
    trickle.dripMs = 100;
    Case trickled = fails("trickle inside the body", trickle);
    trickled.error = kTimeout;
    list.append(trickled);

    // Odd status lines and reason phrases.
    list.append(gives("status line without reason",
                      raw("HTTP/1.1 200\r\nContent-Length: 7\r\n\r\n" + kBody, false), kBody));
    list.append(gives("HTTP/1.0 body until close", raw("HTTP/1.0 200 OK\r\n\r\n" + kBody), kBody));
    list.append(gives("bare LF line ends",
                      raw("HTTP/1.1 200 OK\nContent-Length: 7\n\n" + kBody, false), kBody));
    list.append(gives("100 Continue before the answer",
                      raw("HTTP/1.1 100 Continue\r\n\r\n" + full, false), kBody));
    list.append(fails("status 999", raw("HTTP/1.1 999 Odd\r\nContent-Length: 7\r\n\r\n" + kBody)));
    list.append(fails("status 2000", raw("HTTP/1.1 2000 OK\r\nContent-Length: 7\r\n\r\n" + kBody)));
    list.append(
        fails("status not a number", raw("HTTP/1.1 abc OK\r\nContent-Length: 7\r\n\r\n" + kBody)));
    list.append(fails("not HTTP at all", raw("ICY 200 OK\r\nContent-Length: 7\r\n\r\n" + kBody)));
    list.append(fails("204 without a body", raw("HTTP/1.1 204 No Content\r\n\r\n", false)));
    list.append(fails("reason phrase not UTF-8",
                      raw("HTTP/1.1 404 \xff\xfe\x80\r\nContent-Length: 2\r\n\r\n{}", false)));
    list.append(fails("401 asking for credentials",
                      raw("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"d\"\r\n"
                          "Content-Length: 2\r\n\r\n{}",
                          false)));

    // The fatal rule reads the device's own reason phrase, nothing else.
    list.append(ends("503 Service Unavailable", Reply::status503()));
    list.append(ends("500 Service Unavailable", Reply::json("{}", 500, "Service Unavailable")));
    list.append(fails("503 Busy", Reply::status503("Busy")));
    list.append(
        fails("503 lower-case service unavailable", Reply::status503("service unavailable")));
    list.append(
        fails("404 after a redirect to Service%20Unavailable",
              raw("HTTP/1.1 302 Found\r\nLocation: /Service%20Unavailable?Service%20Unavailable"
                  "\r\nContent-Length: 0\r\n\r\n",
                  false)));
    list.append(gives("200 Service Unavailable with a good body",
                      Reply::json(kBody, 200, "Service Unavailable"), kBody));
    return list;
}

// "POST" is a read with parameters, "WRITE" a POST that writes.
QJsonObject call(HttpClient &client, const QByteArray &method, const QString &url)
{
    const QJsonObject body{{"settings", "whole document"}};
    if (method == "GET")
        return client.get(url);
    if (method == "PUT")
        return client.put(url, body);
    if (method == "WRITE")
        return client.postWrite(url, body);
    return client.post(url, body);
}

QByteArray httpMethod(const QByteArray &method)
{
    return method == "WRITE" ? QByteArray("POST") : method;
}

QString shortened(const QString &text)
{
    return text.size() <= 300 ? text : text.left(300) + QStringLiteral("…");
}

} // namespace

void TestHostilePeer::init()
{
    fatalMessages.clear();
    tarn::setFatalHandler([this](const QString &m) { fatalMessages.append(m); });
}

void TestHostilePeer::cleanup()
{
    tarn::setFatalHandler(nullptr);
}

void TestHostilePeer::exchange_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("method");
    const QList<Case> list = cases();
    for (int i = 0; i < list.size(); ++i)
        for (const QByteArray method : {"GET", "POST", "WRITE", "PUT"})
            QTest::addRow("%s/%s", list.at(i).name.constData(), method.constData()) << i << method;
}

void TestHostilePeer::exchange()
{
    QFETCH(int, index);
    QFETCH(QByteArray, method);
    const Case c = cases().at(index);

    FakeDevice device;
    device.setReply(httpMethod(method), "/r", c.reply);
    device.setReply("GET", "/next", Reply::json(R"({"next":true})"));
    device.setReply("GET", "/Service%20Unavailable", Reply::json("{}", 404, "Not Found"));
    device.setCloseOnAccept(c.closeOnAccept);
    BoxRecorder boxes;
    HttpClient client;
    client.setInactivityTimeout(kInactivityMs);
    client.setTrickleLimit(kTrickleWindowMs, 1024);

    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = call(client, method, device.baseUrl() + "/r");
    const qint64 elapsed = clock.elapsed();
    int writes = 0;
    for (const FakeDevice::Request &r : device.requests())
        writes += r.method == httpMethod(method) && r.path == QLatin1String("/r");
    std::printf("  %-46s %-4s %4lld ms, %d arrival(s) +%d partial, %d connection(s): %s\n",
                c.name.constData(), method.constData(), elapsed, writes,
                device.partialRequestCount(), device.connectionCount(),
                qPrintable(result.contains("error") ? result.value("error").toString().left(70)
                                                    : QStringLiteral("object")));

    // Generous: the point is that the wait ends, whatever the device does.
    QVERIFY2(elapsed < 10 * kInactivityMs, qPrintable(QString::number(elapsed)));
    // A write arrives once; a refused retry does not even send its head. Qt may send a
    // read again, and its failure never speaks of a write.
    if (method == "WRITE" || method == "PUT") {
        QCOMPARE(writes, c.closeOnAccept ? 0 : 1);
        QCOMPARE(device.partialRequestCount(), 0);
    } else {
        QVERIFY(result.value("error").toString() != kNotRepeated);
    }
    if (!c.error.isEmpty())
        QCOMPARE(result.value("error").toString(), c.error);

    switch (c.outcome) {
    case Outcome::Object:
        QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), c.object);
        QVERIFY(boxes.boxes().isEmpty());
        QVERIFY(fatalMessages.isEmpty());
        break;
    case Outcome::Fatal:
        QCOMPARE(fatalMessages, QStringList{tarn::kServerUnavailable});
        QVERIFY(boxes.boxes().isEmpty());
        break;
    case Outcome::Failure: {
        QVERIFY(fatalMessages.isEmpty());
        QCOMPARE(result.keys(), QStringList{"error"});
        QVERIFY(result.value("error").isString());
        QCOMPARE(boxes.boxes().size(), 1);
        const QString error = result.value("error").toString();
        const QString expectedBox = error == QLatin1String("Invalid JSON response.")
                                        ? kBadFormat
                                        : kRequestFailed + shortened(error);
        QCOMPARE(boxes.boxes().first().text, expectedBox);
        break;
    }
    }

    // Whatever the device did to that connection, the next request goes out once and
    // succeeds.
    if (c.closeOnAccept)
        device.setCloseOnAccept(false);
    boxes.clear();
    device.clearRequests();
    QCOMPARE(client.get(device.baseUrl() + "/next").value("next").toBool(), true);
    QVERIFY(boxes.boxes().isEmpty());
    QCOMPARE(device.count("/next"), 1);
}

void TestHostilePeer::emptyPostIsNotRepeated_data()
{
    // The breaks after which Qt's HTTP layer would send the request again.
    QTest::addColumn<int>("index");
    const QList<Case> list = cases();
    for (int i = 0; i < list.size(); ++i) {
        const QByteArray &name = list.at(i).name;
        if (name.startsWith("closed ") || name.startsWith("reset ") || name.contains("junk") ||
            name.contains("status"))
            QTest::newRow(name.constData()) << i;
    }
}

void TestHostilePeer::emptyPostIsNotRepeated()
{
    QFETCH(int, index);
    const Case c = cases().at(index);
    FakeDevice device;
    device.setReply("POST", "/r", c.reply);
    device.setCloseOnAccept(c.closeOnAccept);
    BoxRecorder boxes;
    HttpClient client;
    client.setInactivityTimeout(kInactivityMs);
    const QJsonObject result = client.post(device.baseUrl() + "/r");
    QCOMPARE(device.count("/r"), c.closeOnAccept ? 0 : 1);
    QCOMPARE(result.contains("error"), c.outcome != Outcome::Object);
    QCOMPARE(boxes.boxes().size(), c.outcome == Outcome::Failure ? 1 : 0);
}

void TestHostilePeer::writeAfterTheDeviceClosedAnIdleConnection()
{
    // Devices close kept-alive connections that stay idle; a write after that goes out on
    // a new connection, once, and succeeds: refusing repeats must not refuse the first try.
    const QByteArray full = okHead(kBody.size()) + kBody;
    FakeDevice device;
    device.setReply("GET", "/first", raw(full, true));
    device.setReply("POST", "/r", Reply::json(R"({"saved":true})"));
    BoxRecorder boxes;
    HttpClient client;
    QCOMPARE(QJsonDocument(client.get(device.baseUrl() + "/first")).toJson(QJsonDocument::Compact),
             kBody);
    QTest::qWait(100); // the close arrives while the console is idle
    const QJsonObject result = client.post(device.baseUrl() + "/r", QJsonObject{{"a", 1}});
    QCOMPARE(result.value("saved").toBool(), true);
    QCOMPARE(device.count("/r"), 1);
    QCOMPARE(device.connectionCount(), 2);
    QVERIFY(boxes.boxes().isEmpty());
}

void TestHostilePeer::droppedConnectionRetriesReadsOnly_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::newRow("read") << false << 2 << QStringList{};
    QTest::newRow("write") << true << 1 << QStringList{kRequestFailed + kNotRepeated};
}

void TestHostilePeer::droppedConnectionRetriesReadsOnly()
{
    // The device drops the connection once, with the request received and no answer sent
    // (a kept-alive connection it closed just as the console reused it). Qt sends a read
    // once more, which succeeds; a write is not sent again and fails.
    QFETCH(bool, write);
    QFETCH(int, arrivals);
    QFETCH(QStringList, boxTexts);
    Reply dropped;
    dropped.closeWithoutAnswer = true;
    FakeDevice device;
    device.enqueue("POST", "/r", dropped);
    device.enqueue("POST", "/r", Reply::json(R"({"sensors":[]})"));
    BoxRecorder boxes;
    HttpClient client;
    const QJsonObject body{{"group", "g1"}};
    const QJsonObject result = write ? client.postWrite(device.baseUrl() + "/r", body)
                                     : client.post(device.baseUrl() + "/r", body);
    QCOMPARE(device.count("/r"), arrivals);
    QCOMPARE(result.contains("sensors"), !write);
    QCOMPARE(result.contains("error"), write);
    QCOMPARE(boxes.texts(), boxTexts);
}

void TestHostilePeer::longReasonPhraseIsShortenedInTheBox()
{
    // A megabyte of reason phrase: the caller gets all of it, the box a readable piece.
    const QByteArray reason = "Overloaded " + QByteArray(1024 * 1024, 'z');
    FakeDevice device;
    device.setReply("GET", "/r", Reply::json("{}", 500, reason));
    BoxRecorder boxes;
    HttpClient client;
    const QJsonObject result = client.get(device.baseUrl() + "/r");
    const QString error = result.value("error").toString();
    QVERIFY2(error.contains(QString::fromLatin1(reason)), qPrintable(error.left(200)));
    QCOMPARE(boxes.boxes().size(), 1);
    const QString text = boxes.boxes().first().text;
    QCOMPARE(text, kRequestFailed + error.left(300) + QStringLiteral("…"));
    QVERIFY(fatalMessages.isEmpty());
}

void TestHostilePeer::largeReplyWithinTheLimitIsAccepted()
{
    // Well above a million-sample series, still under the limit.
    const QByteArray text(48 * 1024 * 1024, 'v');
    FakeDevice device;
    device.setReply("POST", "/r", Reply::json("{\"x\":\"" + text + "\"}"));
    BoxRecorder boxes;
    HttpClient client;
    // A fast device is far above the trickle rate from the start.
    client.setTrickleLimit(100, 1024);
    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = client.post(device.baseUrl() + "/r", QJsonObject{{"a", 1}});
    std::printf("  a %lld MiB reply read and parsed in %lld ms\n", qint64(text.size()) >> 20,
                clock.elapsed());
    QCOMPARE(result.value("x").toString().size(), text.size());
    QVERIFY(boxes.boxes().isEmpty());
}

void TestHostilePeer::oversizeBodyIsRefusedWithBoundedMemory_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("chunked");
    const qint64 huge = kOversize;
    QTest::newRow("announced by Content-Length") << okHead(huge) << false;
    QTest::newRow("until close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << false;
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << true;
}

void TestHostilePeer::oversizeBodyIsRefusedWithBoundedMemory()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, chunked);
    const qint64 huge = kOversize;

    FakeDevice device;
    Reply r = Reply::rawBytes(head, true);
    r.fillerBytes = huge;
    r.chunkedFiller = chunked;
    device.setReply("POST", "/r", r);
    device.setReply("GET", "/next", Reply::json(R"({"next":true})"));
    BoxRecorder boxes;
    HttpClient client;

    const qint64 before = procmem::residentKiB();
    const bool peakReset = procmem::resetPeakResident();
    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = client.post(device.baseUrl() + "/r", QJsonObject{{"a", 1}});
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = procmem::peakResidentKiB();
    std::printf("  oversize body %s: refused after %lld ms; resident %lld MiB before, peak %lld "
                "MiB%s (limit %d MiB, body %lld MiB)\n",
                QTest::currentDataTag(), elapsed, before / 1024, peak / 1024,
                peakReset ? "" : " (peak since start)", HttpClient::kMaxReplyBytes >> 20,
                huge >> 20);

    QCOMPARE(result.keys(), QStringList{"error"});
    QCOMPARE(boxes.boxes().size(), 1);
    QVERIFY(fatalMessages.isEmpty());
    QCOMPARE(device.count("/r"), 1);
    // Memory follows the limit, not the body: the refused body is eight times the limit,
    // and the peak stays well under half of it. (A sanitizer's quarantine keeps freed
    // blocks resident, so there the figure is only printed.)
#ifndef TARN_SANITIZE_BUILD
    if (peakReset)
        QVERIFY2(peak - before < huge / 2 / 1024, qPrintable(QString::number(peak - before)));
#endif
    boxes.clear();
    QCOMPARE(client.get(device.baseUrl() + "/next").value("next").toBool(), true);
    QVERIFY(boxes.boxes().isEmpty());
}

QTEST_MAIN(TestHostilePeer)
#include "tst_hostile_peer.moc"
