/*
 * Checks AlarmsService against an in-process fake device and covers four things: the exact JSON
 * bodies of the count and page requests, how a count reply becomes an integer, how a page reply
 * becomes a list of AlarmR in reply order, and how each entry's members are read, with times shown
 * as local "dd.MM.yyyy HH:mm" text. Each test builds a DeviceFixture, registers a canned reply for
 * one path, calls the service and then inspects the recorded requests, the returned values and the
 * message boxes the fixture recorded. Every test is driven by the rows of its _data function.
 */
#include "api/alarmsservice.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;
using apitest::object;

// Declared before any raw string literal: moc mis-lexes some of them.
class TestAlarmsService : public QObject
{
    Q_OBJECT

private slots:
    // entry() changes TZ for each row, so this removes TZ and calls tzset so the C library reads
    // the zone again after the last row.
    void cleanupTestCase();
    void requestBodies_data();
    void requestBodies();
    void amount_data();
    void amount();
    void page_data();
    void page();
    void entry_data();
    void entry();
};

namespace {
const QString kAmountPath = QStringLiteral("/alarms/getAlarmsAmount");
const QString kPagePath = QStringLiteral("/alarms/getAlarms");

// The order here matches the column comment in entry_data, so one QStringList compares all six
// members.
QStringList fieldsOf(const AlarmR &alarm)
{
    return {alarm.getStartTime(),   alarm.getEndTime(),  alarm.getMark(),
            alarm.getSensorGroup(), alarm.getSensorId(), alarm.getSerial()};
}
} // namespace

void TestAlarmsService::cleanupTestCase()
{
    qunsetenv("TZ");
    tzset();
}

// The filter column is the count request's body. Each page body must equal the filter plus
// page_number, page_size and order.
void TestAlarmsService::requestBodies_data()
{
    QTest::addColumn<GroupsWithSensors>("sensors");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QByteArray>("filter"); // the body of the count request

    // An empty sensor map is expected to be sent as an empty object, not left out.
    QTest::newRow("empty map") << GroupsWithSensors() << qint64(100) << qint64(200)
                               << QByteArray(R"({"start_time":100,"end_time":200,"sensors":{}})");
    // Groups are expected in map key order, so aux comes before engine, while each group's list
    // keeps its own order (t before rpm). A millisecond-sized end value must pass through as a
    // whole number.
    QTest::newRow("groups in key order, sensors in list order")
        << GroupsWithSensors{{"engine", {"t", "rpm"}}, {"aux", {"v"}}} << qint64(0)
        << qint64(1700000000000)
        << QByteArray(R"({"start_time":0,"end_time":1700000000000,)"
                      R"("sensors":{"aux":["v"],"engine":["t","rpm"]}})");
}

void TestAlarmsService::requestBodies()
{
    QFETCH(GroupsWithSensors, sensors);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QByteArray, filter);

    DeviceFixture f;
    f.device.setReply("POST", kAmountPath, FakeDevice::Reply::json(R"({"amount":1})"));
    f.device.setReply("POST", kPagePath, FakeDevice::Reply::json(R"({"alarms":[]})"));
    AlarmsService service(&f.client);
    // Three calls in a fixed order, so request 0 is the count and requests 1 and 2 are pages 1 and
    // 7.
    service.getAlarmsAmount(sensors, start, end);
    service.getAlarms(sensors, start, end, 1, 24);
    service.getAlarms(sensors, start, end, 7, 24);

    QCOMPARE(f.device.requests().size(), 3);
    const FakeDevice::Request count = f.device.requests().at(0);
    QCOMPARE(count.method, QByteArray("POST"));
    QCOMPARE(count.path, kAmountPath);
    QCOMPARE(count.json(), object(filter));

    for (int i = 1; i <= 2; ++i) {
        const FakeDevice::Request page = f.device.requests().at(i);
        QCOMPARE(page.method, QByteArray("POST"));
        QCOMPARE(page.path, kPagePath);
        QJsonObject expected = object(filter);
        expected.insert("page_number", i == 1 ? 1 : 7);
        expected.insert("page_size", 24);
        // The order array is parsed inside a wrapper object and then taken out, giving
        // [["start_time","-"]].
        expected.insert("order", object(R"({"o":[["start_time","-"]]})").value("o"));
        QCOMPARE(page.json(), expected);
    }
}

// The boxes column counts recorded message boxes. Only a numeric amount is read: the text "50" and
// a missing member both give 0 with no box, and an HTTP 404 gives 0 with one box.
void TestAlarmsService::amount_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("boxes");

    QTest::newRow("number 50") << FakeDevice::Reply::json(R"({"amount":50})") << 50 << 0;
    QTest::newRow("text 50") << FakeDevice::Reply::json(R"({"amount":"50"})") << 0 << 0;
    QTest::newRow("missing") << FakeDevice::Reply::json("{}") << 0 << 0;
    QTest::newRow("failed") << FakeDevice::Reply::json("{}", 404, "Not Found") << 0 << 1;
}

void TestAlarmsService::amount()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(int, amount);
    QFETCH(int, boxes);

    DeviceFixture f;
    f.device.setReply("POST", kAmountPath, reply);
    AlarmsService service(&f.client);
    QCOMPARE(service.getAlarmsAmount({}, 0, 1), amount);
    QCOMPARE(f.boxes.boxes().size(), boxes);
}

void TestAlarmsService::page_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<QStringList>("marks");

    QTest::newRow("entries in reply order")
        << FakeDevice::Reply::json(R"({"alarms":[{"mark":"b"},{"mark":"a"}]})")
        << QStringList{"b", "a"};
    // Array members that are not objects (number, text, null) are dropped, and the objects keep
    // their reply order.
    QTest::newRow("non-objects skipped")
        << FakeDevice::Reply::json(R"({"alarms":[1,{"mark":"one"},"x",null]})")
        << QStringList{"one"};
    // A non-array "alarms", a missing "alarms" and a 500 reply all give an empty list.
    QTest::newRow("alarms an object")
        << FakeDevice::Reply::json(R"({"alarms":{"mark":"a"}})") << QStringList();
    QTest::newRow("alarms missing") << FakeDevice::Reply::json(R"({"logs":[{}]})") << QStringList();
    QTest::newRow("failed") << FakeDevice::Reply::json("{}", 500, "Internal Server Error")
                            << QStringList();
}

void TestAlarmsService::page()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(QStringList, marks);

    DeviceFixture f;
    f.device.setReply("POST", kPagePath, reply);
    AlarmsService service(&f.client);
    QStringList actual;
    for (const AlarmR &alarm : service.getAlarms({}, 0, 1, 1, 24))
        actual.append(alarm.getMark());
    QCOMPARE(actual, marks);
}

void TestAlarmsService::entry_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("entry");
    // start_time, end_time, mark, sensor_group, sensor_id, serial
    QTest::addColumn<QStringList>("expected");

    const QByteArray full = R"({"start_time":1700000000,"end_time":1700003600,"mark":"m",)"
                            R"("sensor_group":"engine","sensor_id":"t","serial":"S-1"})";
    QTest::newRow("all members, UTC")
        << QByteArray("UTC") << full
        << QStringList{"14.11.2023 22:13", "14.11.2023 23:13", "m", "engine", "t", "S-1"};
    QTest::newRow("all members, Moscow")
        << QByteArray("Europe/Moscow") << full
        << QStringList{"15.11.2023 01:13", "15.11.2023 02:13", "m", "engine", "t", "S-1"};
    QTest::newRow("epoch, UTC") << QByteArray("UTC") << QByteArray(R"({"start_time":0})")
                                << QStringList{"01.01.1970 00:00", "", "", "", "", ""};
    QTest::newRow("epoch, Moscow")
        << QByteArray("Europe/Moscow") << QByteArray(R"({"start_time":0})")
        << QStringList{"01.01.1970 03:00", "", "", "", "", ""};
    // The fraction is dropped, never rounded up to the next minute.
    QTest::newRow("start fraction truncated, UTC")
        << QByteArray("UTC") << QByteArray(R"({"start_time":59.9,"end_time":119.99})")
        << QStringList{"01.01.1970 00:00", "01.01.1970 00:01", "", "", "", ""};
    // 1700000039.9 is 22:13:59.9 UTC; rounding would give 01:14 in Moscow, but truncation keeps
    // 01:13.
    QTest::newRow("start fraction truncated, Moscow")
        << QByteArray("Europe/Moscow") << QByteArray(R"({"start_time":1700000039.9})")
        << QStringList{"15.11.2023 01:13", "", "", "", "", ""};
    // -0.5 truncates to 0 and reads as 00:00 on 01.01.1970, not a time in 1969.
    QTest::newRow("negative fraction truncated toward zero")
        << QByteArray("UTC") << QByteArray(R"({"start_time":-0.5})")
        << QStringList{"01.01.1970 00:00", "", "", "", "", ""};
    // 4102444800 is read in full, so times past the 32-bit second range still format.
    QTest::newRow("after 2038") << QByteArray("UTC") << QByteArray(R"({"start_time":4102444800})")
                                << QStringList{"01.01.2100 00:00", "", "", "", "", ""};
    // The date and time are cut from fixed places of the text: other years are no
    // readable time.
    QTest::newRow("last second of 9999, UTC")
        << QByteArray("UTC") << QByteArray(R"({"start_time":253402300799})")
        << QStringList{"31.12.9999 23:59", "", "", "", "", ""};
    // The first second of year 10000 and 1e13 both fall outside four-digit years and give empty
    // text.
    QTest::newRow("year 10000") << QByteArray("UTC")
                                << QByteArray(R"({"start_time":253402300800,"end_time":1e13})")
                                << QStringList{"", "", "", "", "", ""};
    // The last second of 9999 in UTC is already year 10000 in Moscow, so the range is checked
    // after the local conversion and only the end comes back empty.
    QTest::newRow("year 10000 only in local time")
        << QByteArray("Europe/Moscow") << QByteArray(R"({"start_time":0,"end_time":253402300799})")
        << QStringList{"01.01.1970 03:00", "", "", "", "", ""};
    QTest::newRow("before year 1")
        << QByteArray("UTC") << QByteArray(R"({"start_time":-62135596801,"end_time":-1e13})")
        << QStringList{"", "", "", "", "", ""};
    // A null or text time is not read as a number. A text "0" start gives empty text even though
    // the numeric end beside it is read.
    QTest::newRow("end null") << QByteArray("UTC")
                              << QByteArray(R"({"start_time":0,"end_time":null})")
                              << QStringList{"01.01.1970 00:00", "", "", "", "", ""};
    QTest::newRow("end a text") << QByteArray("UTC")
                                << QByteArray(R"({"start_time":0,"end_time":"3600"})")
                                << QStringList{"01.01.1970 00:00", "", "", "", "", ""};
    QTest::newRow("start a text") << QByteArray("UTC")
                                  << QByteArray(R"({"start_time":"0","end_time":3600})")
                                  << QStringList{"", "01.01.1970 01:00", "", "", "", ""};
    // Members that are not strings (number, null, array, object) read as empty text.
    QTest::newRow("members of other types")
        << QByteArray("UTC")
        << QByteArray(R"({"mark":1,"sensor_group":null,"sensor_id":["t"],"serial":{}})")
        << QStringList{"", "", "", "", "", ""};
}

void TestAlarmsService::entry()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, entry);
    QFETCH(QStringList, expected);

    // The zone is set before the fixture and service are created, and it stays in force until
    // cleanupTestCase.
    apitest::setLocalTimeZone(zone);
    DeviceFixture f;
    // The entry is wrapped as the only element of "alarms", so exactly one AlarmR must come back.
    f.device.setReply("POST", kPagePath, FakeDevice::Reply::json("{\"alarms\":[" + entry + "]}"));
    AlarmsService service(&f.client);
    const QList<AlarmR> alarms = service.getAlarms({}, 0, 1, 1, 24);
    QCOMPARE(alarms.size(), 1);
    QCOMPARE(fieldsOf(alarms.first()), expected);
}

QTEST_MAIN(TestAlarmsService)
#include "tst_alarmsservice.moc"
