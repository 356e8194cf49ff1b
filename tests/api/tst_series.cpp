/*
 * Drives SensorService's series and track requests against a fake device and checks the results.
 * getDeviceSensorData must turn the "data" and "timestamp" arrays of a POST reply into chart
 * points in reply order, or else fall back to a single placeholder point, and both of its
 * overloads must send the same body. getPoints must turn the "time", "latitude" and "longitude"
 * arrays into coordinates and, when asked, into times. The remaining tests use the HTTP client
 * directly to check the reply size limit, the padding room left for the series reader, the sample
 * bound and memory use while a slow reply arrives.
 */
#include "api/plotdata.h"
#include "api/sensorservice.h"
#include "api/seriesreader.h"
#include "tests/support/apitest.h"
#include "tests/support/procmem.h"

#include <QGeoCoordinate>
#include <QtTest>

using apitest::DeviceFixture;
using apitest::object;

// Declared before any raw string literal: moc mis-lexes some of them.
class TestSeries : public QObject
{
    Q_OBJECT

private slots:
    void series_data();
    void series();
    void placeholder_data();
    void placeholder();
    void bothOverloadsSendTheSameBody();
    void points_data();
    void points();
    void pointsRequest();
    void pointsFromBrokenBody();
    void pointTimes_data();
    void pointTimes();
    void sizeLimitByResource_data();
    void sizeLimitByResource();
    void readerBodyHasRoomForPadding();
    void denseSeriesBeyondTheBoundIsRefused();
    void slowAnnouncedBodyHoldsNoReservation();
};

namespace {
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
// The placeholder point's key must fall in [0, kMsecsPerDay), that is, below 86400000.
constexpr int kMsecsPerDay = 24 * 60 * 60 * 1000;

QList<double> keys(const PlotData &data)
{
    QList<double> out;
    for (const QCPGraphData &p : data.points)
        out.append(p.key);
    return out;
}

// A reply of `total` bytes: `json` (an object without its closing brace), then blanks,
// then the brace. The device writes the blanks as the client reads them.
FakeDevice::Reply paddedReply(const QByteArray &json, qint64 total)
{
    // The status line and headers announce `total` bytes, but only `json` is in this buffer; the
    // rest comes from the filler fields set below.
    FakeDevice::Reply r = FakeDevice::Reply::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(total) + "\r\n\r\n" + json,
        true);
    // One byte is kept for the closing brace, so json, filler and brace add up exactly to the
    // announced length; for the 49-byte series text and a total of 68157440, the filler is
    // 68157390 blanks.
    r.fillerBytes = total - json.size() - 1;
    r.fillerByte = ' ';
    r.afterFiller = "}";
    return r;
}

QList<double> values(const PlotData &data)
{
    QList<double> out;
    for (const QCPGraphData &p : data.points)
        out.append(p.value);
    return out;
}
} // namespace

void TestSeries::series_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<double>>("x");
    QTest::addColumn<QList<double>>("y");

    QTest::newRow("whole values") << QByteArray(
                                         R"({"data":[5,7],"timestamp":[1700000000,1700000005]})")
                                  << QList<double>{1700000000, 1700000005} << QList<double>{5, 7};
    // Fractional values are kept as sent rather than read as 0.
    QTest::newRow("fractional values kept")
        << QByteArray(R"({"data":[2.5,7.0,-0.125],"timestamp":[1,2,3]})") << QList<double>{1, 2, 3}
        << QList<double>{2.5, 7, -0.125};
    // 2147483648 is 2^31, one past the largest 32-bit int, so these keys show that timestamps are
    // not held in an int.
    QTest::newRow("timestamps after 2038 kept")
        << QByteArray(R"({"data":[1,2],"timestamp":[2147483648,4102444800]})")
        << QList<double>{2147483648.0, 4102444800.0} << QList<double>{1, 2};
    QTest::newRow("values beyond int kept")
        << QByteArray(R"({"data":[3000000000,-1e12],"timestamp":[1,2]})") << QList<double>{1, 2}
        << QList<double>{3000000000.0, -1e12};
    // Any non-number in either array becomes 0 by itself, without dropping the sample or failing
    // the read; the string "12.5" is read as 0, not as 12.5.
    QTest::newRow("non-numbers read as 0")
        << QByteArray(R"({"data":["12.5",null,true,[1]],"timestamp":[1,"2",null,{}]})")
        << QList<double>{1, 0, 0, 0} << QList<double>{0, 0, 0, 0};
    // Duplicate and descending keys are kept as sent, and the extra member "other" is ignored.
    QTest::newRow("reply order, no sorting or filtering")
        << QByteArray(R"({"data":[1,2,3],"timestamp":[30,10,10],"other":[1]})")
        << QList<double>{30, 10, 10} << QList<double>{1, 2, 3};
}

void TestSeries::series()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<double>, x);
    QFETCH(QList<double>, y);

    DeviceFixture f;
    f.device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(reply));
    SensorService service(&f.client);
    // This is the one-string overload; the sensor text and range change only the request body, not
    // what is parsed.
    const PlotData data = service.getDeviceSensorData(QStringLiteral("engine/rpm"), 0, 10);
    QCOMPARE(keys(data), x);
    QCOMPARE(values(data), y);
}

void TestSeries::placeholder_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<int>("boxes");

    const auto json = [](const QByteArray &text) { return FakeDevice::Reply::json(text); };
    // Well-formed JSON with unusable arrays gives the placeholder without a box; only a failed
    // request, a body that is not JSON and a top level that is not an object are expected to raise
    // one.
    QTest::newRow("lengths differ") << json(R"({"data":[1,2,3],"timestamp":[1,2]})") << 0;
    QTest::newRow("both empty") << json(R"({"data":[],"timestamp":[]})") << 0;
    QTest::newRow("data missing") << json(R"({"timestamp":[1]})") << 0;
    QTest::newRow("data not an array") << json(R"({"data":{"0":1},"timestamp":[1]})") << 0;
    QTest::newRow("timestamp missing") << json(R"({"data":[1]})") << 0;
    QTest::newRow("timestamp not an array") << json(R"({"data":[1],"timestamp":"1"})") << 0;
    QTest::newRow("failed request") << FakeDevice::Reply::json("{}", 404, "Not Found") << 1;
    QTest::newRow("body not JSON") << json(R"({"data":[1],"timestamp":[1])") << 1;
    QTest::newRow("top-level array") << json(R"([{"data":[1],"timestamp":[1]}])") << 1;
}

void TestSeries::placeholder()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(int, boxes);

    DeviceFixture f;
    f.device.setReply("POST", kSeriesPath, reply);
    SensorService service(&f.client);
    const PlotData data =
        service.getDeviceSensorData(QStringLiteral("g"), QStringLiteral("s"), 0, 1);
    // One point at local time of day in milliseconds with value 0: far left of any sample.
    QCOMPARE(data.points.size(), 1);
    QCOMPARE(values(data), QList<double>{0});
    // The key is a time of day in milliseconds taken from the clock, so only its range can be
    // checked, not its value.
    QVERIFY(data.points.first().key >= 0 && data.points.first().key < kMsecsPerDay);
    QCOMPARE(f.boxes.boxes().size(), boxes);
}

void TestSeries::bothOverloadsSendTheSameBody()
{
    DeviceFixture f;
    f.device.setReply("POST", kSeriesPath,
                      FakeDevice::Reply::json(R"({"data":[1],"timestamp":[1]})"));
    SensorService service(&f.client);
    // Group and sensor are passed separately; the expected body below shows they are joined with a
    // slash into the single sensor text of the other overload.
    service.getDeviceSensorData(QStringLiteral("двигатель"), QStringLiteral("t 1"), 1700000000,
                                1700000000000);
    service.getDeviceSensorData(QStringLiteral("двигатель/t 1"), 1700000000, 1700000000000);

    QCOMPARE(f.device.requests().size(), 2);
    // Start and end go into the body exactly as given, with no unit conversion, even though the
    // end here is a thousand times the start.
    const QJsonObject expected =
        object(R"({"start":1700000000,"end":1700000000000,"sensor":"двигатель/t 1"})");
    for (const FakeDevice::Request &r : f.device.requests()) {
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, kSeriesPath);
        QCOMPARE(r.json(), expected);
    }
    // Comparing the raw bytes, and not only the parsed JSON, also fixes member order and number
    // formatting.
    QCOMPARE(f.device.requests().at(0).body, f.device.requests().at(1).body);
}

void TestSeries::points_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<double>>("coordinates"); // latitude, longitude, …

    QTest::newRow("points in reply order")
        << QByteArray(R"({"time":[1,2],"latitude":[55.75,59.93],"longitude":[37.62,30.36]})")
        << QList<double>{55.75, 37.62, 59.93, 30.36};
    // The string "56" is not parsed as text: the second point's latitude is 0 while its longitude
    // is still read.
    QTest::newRow("string latitude reads 0.0")
        << QByteArray(R"({"time":[1,2,3],"latitude":[55.5,"56",57.5],"longitude":[1,2,3]})")
        << QList<double>{55.5, 1, 0.0, 2, 57.5, 3};
    // Not filtered out: the point stays, as an invalid coordinate.
    QTest::newRow("out of range passed on")
        << QByteArray(R"({"time":[1,2],"latitude":[95,1],"longitude":[200,2]})")
        << QList<double>{qQNaN(), qQNaN(), 1, 2};
    // Columns of different lengths give no points at all, not the points of the shorter column.
    QTest::newRow("time one shorter")
        << QByteArray(R"({"time":[1],"latitude":[55,56],"longitude":[37,38]})") << QList<double>();
    QTest::newRow("longitude one shorter")
        << QByteArray(R"({"time":[1,2],"latitude":[55,56],"longitude":[37]})") << QList<double>();
    QTest::newRow("time missing") << QByteArray(R"({"latitude":[55],"longitude":[37]})")
                                  << QList<double>();
    QTest::newRow("latitude not an array")
        << QByteArray(R"({"time":[1],"latitude":55,"longitude":[37]})") << QList<double>();
    QTest::newRow("all empty") << QByteArray(R"({"time":[],"latitude":[],"longitude":[]})")
                               << QList<double>();
}

void TestSeries::points()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<double>, coordinates);

    DeviceFixture f;
    f.device.setReply("POST", kPointsPath, FakeDevice::Reply::json(reply));
    SensorService service(&f.client);
    // Compared as text so that NaN matches NaN.
    QStringList actual;
    // Every element must be a QGeoCoordinate that has only latitude and longitude, so its altitude
    // stays NaN.
    for (const QVariant &point : service.getPoints(0, 10)) {
        QCOMPARE(point.metaType(), QMetaType::fromType<QGeoCoordinate>());
        const QGeoCoordinate c = point.value<QGeoCoordinate>();
        QVERIFY(qIsNaN(c.altitude()));
        actual << QString::number(c.latitude()) << QString::number(c.longitude());
    }
    QStringList expected;
    for (double v : coordinates)
        expected << QString::number(v);
    QCOMPARE(actual, expected);
}

void TestSeries::pointsRequest()
{
    DeviceFixture f;
    f.device.setReply("POST", kPointsPath, FakeDevice::Reply::json("{}", 404, "Not Found"));
    SensorService service(&f.client);
    QVERIFY(service.getPoints(1700000000, 1700003600).isEmpty());
    QCOMPARE(f.boxes.boxes().size(), 1);
    QCOMPARE(f.device.requests().size(), 1);
    QCOMPARE(f.device.requests().first().method, QByteArray("POST"));
    // The request body carries the range under start_time and end_time, unlike the start and end
    // of the series request.
    QCOMPARE(f.device.requests().first().json(),
             object(R"({"start_time":1700000000,"end_time":1700003600})"));
}

void TestSeries::pointsFromBrokenBody()
{
    DeviceFixture f;
    // The body stops in the middle of a member, so it is not JSON; the expected box text is the
    // service's format error.
    f.device.setReply("POST", kPointsPath, FakeDevice::Reply::json(R"({"time":[1],"latitude")"));
    SensorService service(&f.client);
    QVERIFY(service.getPoints(0, 10).isEmpty());
    QCOMPARE(f.boxes.texts(), QStringList{"Получен неверный формат ответа от сервера."});
}

void TestSeries::pointTimes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("times"); // as text, so that NaN matches NaN

    QTest::newRow("each point's time, fractions kept")
        << QByteArray(R"({"time":[1709644020,1709644030.5],"latitude":[55,56],)"
                      R"("longitude":[37,38]})")
        << QStringList{"1709644020", "1709644030.5"};
    // Unlike latitude and longitude, a time that is not a number becomes NaN rather than 0, so a
    // missing time can be told apart from time zero.
    QTest::newRow("a time that is not a number is NaN")
        << QByteArray(R"({"time":["1709644020",null,7],"latitude":[1,2,3],"longitude":[4,5,6]})")
        << QStringList{"nan", "nan", "7"};
    // When the columns differ in length there are no points, and the times list is emptied too.
    QTest::newRow("no points, no times")
        << QByteArray(R"({"time":[1],"latitude":[55,56],"longitude":[37,38]})") << QStringList{};
}

void TestSeries::pointTimes()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, times);

    DeviceFixture f;
    f.device.setReply("POST", kPointsPath, FakeDevice::Reply::json(reply));
    SensorService service(&f.client);
    // Filled with four values so that a result appended instead of replacing would show up as
    // extra entries.
    QList<double> got{1, 2, 3, 4}; // replaced, not appended to
    const QVariantList points = service.getPoints(0, 10, &got);
    QStringList actual;
    for (double t : got)
        actual << QString::number(t, 'g', 17);
    QCOMPARE(actual, times);
    // Times pair one to one with points.
    QCOMPARE(points.size(), times.size());
    // The points are those of the plain call.
    QCOMPARE(points, service.getPoints(0, 10));
    // Both getPoints calls, with and without the times pointer, must send identical request
    // bodies.
    QCOMPARE(f.device.requests().first().body, f.device.requests().last().body);
}

// A history longer than 64 MiB is a device's ordinary answer; any other reply that long is
// still refused. 65 MiB each, blanks but for a few samples.
void TestSeries::sizeLimitByResource_data()
{
    QTest::addColumn<bool>("series");
    QTest::newRow("series: read") << true;
    QTest::newRow("sensor list: refused") << false;
}

void TestSeries::sizeLimitByResource()
{
    QFETCH(bool, series);
    // 65 MiB is 68157440 bytes, one MiB over the 64 MiB bound named in the refusal text.
    constexpr qint64 kSize = 65 * 1024 * 1024;
    DeviceFixture f;
    SensorService service(&f.client);
    // The series reply is read whole despite its size and gives its two samples without any box.
    if (series) {
        f.device.setReply(
            "POST", kSeriesPath,
            paddedReply(R"({"data":[5,7],"timestamp":[1700000000,1700000005])", kSize));
        const PlotData data = service.getDeviceSensorData("g/s", 1, 2);
        QCOMPARE(keys(data), (QList<double>{1700000000, 1700000005}));
        QCOMPARE(values(data), (QList<double>{5, 7}));
        QVERIFY(f.boxes.boxes().isEmpty());
    } else {
        // The same size on the sensor list request is refused with one box naming the 64 MiB
        // limit, and getSensors returns nothing.
        f.device.setReply("POST", "/data/getDeviceSensors", paddedReply(R"({"sensors":[])", kSize));
        QVERIFY(service.getSensors("g").isEmpty());
        QCOMPARE(f.boxes.boxes().size(), 1);
        QCOMPARE(f.boxes.boxes().first().text,
                 QStringLiteral("Ошибка при запросе: Ответ устройства больше 64 МиБ"));
    }
}

// The reader pads the body in place: the client leaves it the room, so a long body is
// not moved to make it.
void TestSeries::readerBodyHasRoomForPadding()
{
    DeviceFixture f;
    const QByteArray reply = R"({"data":[5,7],"timestamp":[1700000000,1700000005]})";
    f.device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(reply));
    // Starts at -1, so a reader that was never called leaves a value that fails the check below.
    qsizetype room = -1;
    QVERIFY(f.client.postWithReader(f.device.baseUrl() + kSeriesPath, QJsonObject(),
                                    [&room, &reply](QByteArray &body) {
                                        // Spare capacity past the body's end: the room the reader
                                        // can pad into without reallocating.
                                        room = body.capacity() - body.size();
                                        return body == reply;
                                    }));
    // The client must leave at least kBodyPaddingBytes spare; the message prints the room found
    // when it falls short.
    QVERIFY2(room >= HttpClient::kBodyPaddingBytes, qPrintable(QString::number(room)));
}

namespace {
// A well-formed reply of zeros: two bytes a number, sixteen bytes a sample once read.
QByteArray denseSeries(qint64 samples)
{
    // For n samples each column is 2n-1 bytes, so 150000 samples make about 600 KB of body but 2.4
    // MB of points.
    QByteArray zeros;
    zeros.reserve(2 * samples);
    for (qint64 i = 0; i < samples; ++i)
        zeros.append(i ? ",0" : "0");
    return "{\"data\":[" + zeros + "],\"timestamp\":[" + zeros + "]}";
}
} // namespace

// More samples than the chart may hold: refused with the usual box and a text that says
// why, before the points are allocated; the next request works.
void TestSeries::denseSeriesBeyondTheBoundIsRefused()
{
    DeviceFixture f;
    SensorService service(&f.client);
    // setMaxSamples returns the previous bound, which is kept so it can be put back.
    const qint64 bound = seriesreader::setMaxSamples(100000);
    const qint64 samples = 150000;
    f.device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(denseSeries(samples)));
    const PlotData refused = service.getDeviceSensorData(QStringLiteral("g/s"), 1, 2);
    // Restored before any check, because a failing QCOMPARE returns from the test and would leave
    // the lowered bound in place for later tests.
    seriesreader::setMaxSamples(bound);
    // The placeholder point of a failed read.
    QCOMPARE(refused.points.size(), 1);
    // Shows only that this is the placeholder, whose key is below one day in milliseconds, and not
    // a sample of the refused reply.
    QVERIFY(refused.points.first().key < 86400000);
    QCOMPARE(f.boxes.boxes().size(), 1);
    QCOMPARE(f.boxes.boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(f.boxes.boxes().first().text,
             QStringLiteral("Ошибка при запросе: Ответ устройства слишком велик: 150000 точек "
                            "при пределе 100000"));

    // Clearing the boxes lets the next check show that the second, smaller request raises none.
    f.boxes.clear();
    f.device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(denseSeries(1000)));
    // 1000 samples, well under the restored bound, are read in full, so the refusal left no state
    // behind.
    QCOMPARE(service.getDeviceSensorData(QStringLiteral("g/s"), 1, 2).points.size(), 1000);
    QVERIFY(f.boxes.boxes().isEmpty());
}

// A device that announces a huge body and then sends it slowly (faster than the trickle
// floor) holds no reservation of the announced size: the buffer grows with what arrived.
void TestSeries::slowAnnouncedBodyHoldsNoReservation()
{
#if defined(TARN_SANITIZE_BUILD)
    // Smaller under a sanitizer build; the check below scales with the announced size, so it still
    // applies.
    const qint64 announced = 256 * 1024 * 1024;
#else
    const qint64 announced = 768 * 1024 * 1024;
#endif
    DeviceFixture f;
    f.client.setTrickleLimit(1500, 64 * 1024);
    // The head announces the full size but carries only the opening of the data array and 2048
    // zeros, and the body never closes.
    FakeDevice::Reply slow = FakeDevice::Reply::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(announced) + "\r\n\r\n{\"data\":[" + QByteArray(2048, '0'),
        false);
    // After the head, the fake device drips further runs of 100000 zeros with dripMs set to 1, far
    // short of the announced size.
    slow.drip = QByteArray(100000, '0');
    slow.dripMs = 1;
    f.device.setReply("POST", kSeriesPath, slow);
    const qint64 before = procmem::heapInUseBytes();
    qint64 during = -1;
    QTimer sample;
    sample.setSingleShot(true);
    // The single-shot timer samples the heap 700 ms in, while postWithReader is still waiting; it
    // can fire only if the call keeps the event loop running, which the check that during was set
    // confirms.
    connect(&sample, &QTimer::timeout, this, [&] { during = procmem::heapInUseBytes(); });
    sample.start(700);
    bool read = false;
    // The reader must never run, since the body never completes, and the call must fail.
    const bool ok = f.client.postWithReader(f.device.baseUrl() + kSeriesPath, QJsonObject(),
                                            [&read](QByteArray &) { return read = true; });
    QVERIFY(!ok && !read);
    QVERIFY(during >= 0);
    std::printf("  %lld MiB announced: %lld KiB more in use while it arrives\n", announced >> 20,
                (during - before) / 1024);
    // With 768 MiB announced, less than 48 MiB more may be in use during the transfer, far below
    // what reserving the announced size would take.
    QVERIFY2(during - before < announced / 16, qPrintable(QString::number(during - before)));
    // Ended by the trickle floor, as a time-out.
    QCOMPARE(f.boxes.boxes().size(), 1);
    QCOMPARE(f.boxes.boxes().first().text,
             QStringLiteral("Ошибка при запросе: Истекло время ожидания ответа устройства"));
}

QTEST_MAIN(TestSeries)
#include "tst_series.moc"
