/*
 * Checks JournalService against a fake device by giving the two POST paths canned replies, calling
 * getLogsAmount and getLogs, and inspecting the sent JSON, the parsed results and the message
 * boxes raised. Each test builds its own DeviceFixture and service, so rows share no state. The
 * one shared setting is the local time zone: entry sets it per row to check how times are
 * formatted, and cleanupTestCase clears it after the last row.
 */
#include "api/journalservice.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;
using apitest::object;

// Declared before any raw string literal: moc mis-lexes some of them.
class TestJournalService : public QObject
{
    Q_OBJECT

private slots:
    // Runs once after every row; clearing TZ and calling tzset makes the C library reread the
    // default zone, so a zone set by entry does not outlive the test.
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
const QString kAmountPath = QStringLiteral("/logs/getLogsAmount");
const QString kPagePath = QStringLiteral("/logs/getLogs");

// Returns the getters in the same order as the expected column of entry_data; the threat level
// goes through QString::number, so an absent or rejected level reads as "0".
QStringList fieldsOf(const LogsR &log)
{
    return {log.getMark(),     log.getMessage(), log.getSensorGroup(),
            log.getSensorId(), log.getSerial(),  QString::number(log.getThreatLevel()),
            log.getTime()};
}
} // namespace

void TestJournalService::cleanupTestCase()
{
    qunsetenv("TZ");
    tzset();
}

void TestJournalService::requestBodies_data()
{
    QTest::addColumn<GroupsWithSensors>("sensors");
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<bool>("cmp");
    QTest::addColumn<QByteArray>("filter"); // the body of the count request

    // With an empty map the count body still carries both keys, as an empty array and an empty
    // object.
    QTest::newRow("empty map and levels")
        << GroupsWithSensors() << QList<int>() << false
        << QByteArray(R"({"start_time":100,"end_time":200,"threat_levels":[],"sensors":{}})");
    QTest::newRow("two sensors of one group, by level")
        << GroupsWithSensors{{"engine", {"t", "rpm"}}} << QList<int>{3, 0} << true
        << QByteArray(R"({"start_time":100,"end_time":200,"threat_levels":[3,0],)"
                      R"("sensors":{"engine":["t","rpm"]}})");
    // Groups are given out of order, and the empty group still appears as an empty array; the
    // check compares parsed objects, so only keys and values matter, not their order in the text.
    QTest::newRow("several groups, one empty")
        << GroupsWithSensors{{"b", {"x"}}, {"a", {}}, {"*SYSTEM", {"*VIGIL"}}} << QList<int>{4}
        << false
        << QByteArray(R"({"start_time":100,"end_time":200,"threat_levels":[4],)"
                      R"("sensors":{"*SYSTEM":["*VIGIL"],"a":[],"b":["x"]}})");
}

void TestJournalService::requestBodies()
{
    QFETCH(GroupsWithSensors, sensors);
    QFETCH(QList<int>, levels);
    QFETCH(bool, cmp);
    QFETCH(QByteArray, filter);

    DeviceFixture f;
    f.device.setReply("POST", kAmountPath, FakeDevice::Reply::json(R"({"amount":1})"));
    f.device.setReply("POST", kPagePath, FakeDevice::Reply::json(R"({"logs":[]})"));
    JournalService service(&f.client);
    // The count request goes out first and the page request second, so requests().at(0) and at(1)
    // below depend on this order.
    service.getLogsAmount(sensors, levels, 100, 200);
    service.getLogs(sensors, levels, cmp, 100, 200, 3, 24);

    QCOMPARE(f.device.requests().size(), 2);
    const FakeDevice::Request count = f.device.requests().at(0);
    QCOMPARE(count.method, QByteArray("POST"));
    QCOMPARE(count.path, kAmountPath);
    QCOMPARE(count.json(), object(filter));

    const FakeDevice::Request page = f.device.requests().at(1);
    QCOMPARE(page.method, QByteArray("POST"));
    QCOMPARE(page.path, kPagePath);
    // The page body is the filter plus page_number, page_size and order, taken from arguments 3
    // and 24 of the getLogs call above.
    QJsonObject expected = object(filter);
    expected.insert("page_number", 3);
    expected.insert("page_size", 24);
    // The order is an array of [field, direction] pairs; object() parses a whole JSON object, so
    // the pair list is wrapped in "o" and unwrapped. cmp true sorts by threat_level, false by
    // date, both with "-".
    expected.insert(
        "order",
        object(cmp ? R"({"o":[["threat_level","-"]]})" : R"({"o":[["date","-"]]})").value("o"));
    QCOMPARE(page.json(), expected);
}

void TestJournalService::amount_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("boxes");

    // Only an integer JSON number that fits in int comes back as the amount; extra members such as
    // "x" are ignored.
    QTest::newRow("number 50") << FakeDevice::Reply::json(R"({"amount":50,"x":1})") << 50 << 0;
    // A text number, a missing member, a fraction or a value beyond int all give 0 without a
    // message box.
    QTest::newRow("text 50") << FakeDevice::Reply::json(R"({"amount":"50"})") << 0 << 0;
    QTest::newRow("missing") << FakeDevice::Reply::json(R"({"count":50})") << 0 << 0;
    QTest::newRow("fraction") << FakeDevice::Reply::json(R"({"amount":2.5})") << 0 << 0;
    QTest::newRow("beyond int") << FakeDevice::Reply::json(R"({"amount":3000000000})") << 0 << 0;
    // Only a failed HTTP reply raises a box, and the amount is still 0.
    QTest::newRow("failed") << FakeDevice::Reply::json("{}", 404, "Not Found") << 0 << 1;
}

void TestJournalService::amount()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(int, amount);
    QFETCH(int, boxes);

    DeviceFixture f;
    f.device.setReply("POST", kAmountPath, reply);
    JournalService service(&f.client);
    // The filter is left empty because these rows test only how the reply is read.
    QCOMPARE(service.getLogsAmount({}, {}, 0, 1), amount);
    QCOMPARE(f.boxes.boxes().size(), boxes);
}

void TestJournalService::page_data()
{
    QTest::addColumn<FakeDevice::Reply>("reply");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("entries in reply order")
        << FakeDevice::Reply::json(R"({"logs":[{"message":"b"},{"message":"a"},{"message":"c"}]})")
        << QStringList{"b", "a", "c"};
    // Non-object array items are dropped, including null and a nested array that holds an object;
    // only the one object survives.
    QTest::newRow("non-objects skipped")
        << FakeDevice::Reply::json(R"({"logs":[1,{"message":"one"},"x",null,[{}]]})")
        << QStringList{"one"};
    // logs must be an array: a single object, a missing member or a failed reply all give an empty
    // list.
    QTest::newRow("logs an object")
        << FakeDevice::Reply::json(R"({"logs":{"message":"a"}})") << QStringList();
    QTest::newRow("logs missing") << FakeDevice::Reply::json(R"({"alarms":[{}]})") << QStringList();
    QTest::newRow("failed") << FakeDevice::Reply::json("{}", 500, "Internal Server Error")
                            << QStringList();
}

void TestJournalService::page()
{
    QFETCH(FakeDevice::Reply, reply);
    QFETCH(QStringList, messages);

    DeviceFixture f;
    f.device.setReply("POST", kPagePath, reply);
    JournalService service(&f.client);
    QStringList actual;
    for (const LogsR &log : service.getLogs({}, {}, false, 0, 1, 1, 24))
        actual.append(log.getMessage());
    QCOMPARE(actual, messages);
}

void TestJournalService::entry_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("entry");
    // mark, message, sensor_group, sensor_id, serial, threat_level, time
    QTest::addColumn<QStringList>("expected");

    const QByteArray full =
        R"({"mark":"m1","message":"Перегрев","sensor_group":"engine","sensor_id":"t",)"
        R"("serial":"S-1","threat_level":3,"time":1700000000})";
    // 1700000000 s is 22:13 on 14.11.2023 in UTC, and three hours later, 01:13 on the next day, in
    // Moscow, so the time is formatted in local time as hh:mm dd.MM.yyyy.
    QTest::newRow("all members, UTC")
        << QByteArray("UTC") << full
        << QStringList{"m1", "Перегрев", "engine", "t", "S-1", "3", "22:13 14.11.2023"};
    QTest::newRow("all members, Moscow")
        << QByteArray("Europe/Moscow") << full
        << QStringList{"m1", "Перегрев", "engine", "t", "S-1", "3", "01:13 15.11.2023"};
    // Absent strings read as empty and an absent level as 0, while a time of 0 is still a real
    // instant and formats as the epoch.
    QTest::newRow("epoch, UTC") << QByteArray("UTC") << QByteArray(R"({"time":0})")
                                << QStringList{"", "", "", "", "", "0", "00:00 01.01.1970"};
    QTest::newRow("epoch, Moscow") << QByteArray("Europe/Moscow") << QByteArray(R"({"time":0})")
                                   << QStringList{"", "", "", "", "", "0", "03:00 01.01.1970"};
    // Times beyond the 32-bit second range still format.
    QTest::newRow("after 2038, UTC") << QByteArray("UTC") << QByteArray(R"({"time":4102444800})")
                                     << QStringList{"", "", "", "", "", "0", "00:00 01.01.2100"};
    // The display pattern has four year digits: other years are no readable time.
    QTest::newRow("last second of 9999, UTC")
        << QByteArray("UTC") << QByteArray(R"({"time":253402300799})")
        << QStringList{"", "", "", "", "", "0", "23:59 31.12.9999"};
    // One second past the last second of 9999 gives an empty time.
    QTest::newRow("year 10000, UTC") << QByteArray("UTC") << QByteArray(R"({"time":253402300800})")
                                     << QStringList{"", "", "", "", "", "0", ""};
    // In UTC this instant is still in 9999, but Moscow's offset pushes it into year 10000, so the
    // limit applies to the local year.
    QTest::newRow("year 10000 only in local time")
        << QByteArray("Europe/Moscow") << QByteArray(R"({"time":253402300799})")
        << QStringList{"", "", "", "", "", "0", ""};
    QTest::newRow("first second of year 1, UTC")
        << QByteArray("UTC") << QByteArray(R"({"time":-62135596800})")
        << QStringList{"", "", "", "", "", "0", "00:00 01.01.0001"};
    // One second before the first second of year 1 gives an empty time, as does a value far out of
    // range.
    QTest::newRow("before year 1, UTC")
        << QByteArray("UTC") << QByteArray(R"({"time":-62135596801})")
        << QStringList{"", "", "", "", "", "0", ""};
    QTest::newRow("far before year 1") << QByteArray("UTC") << QByteArray(R"({"time":-1e13})")
                                       << QStringList{"", "", "", "", "", "0", ""};
    // 59.9 s shows as 03:00, not 03:01, because the minute only turns over at 60 s.
    QTest::newRow("time a fraction, Moscow")
        << QByteArray("Europe/Moscow") << QByteArray(R"({"time":59.9})")
        << QStringList{"", "", "", "", "", "0", "03:00 01.01.1970"};
    // The time must be a JSON number; a text or null gives an empty time.
    QTest::newRow("time a text") << QByteArray("UTC") << QByteArray(R"({"time":"1700000000"})")
                                 << QStringList{"", "", "", "", "", "0", ""};
    QTest::newRow("time null") << QByteArray("UTC") << QByteArray(R"({"time":null})")
                               << QStringList{"", "", "", "", "", "0", ""};
    // Members of the wrong type are not converted: they read as empty, and "3" as text gives level
    // 0.
    QTest::newRow("members of other types")
        << QByteArray("UTC")
        << QByteArray(R"({"mark":1,"message":null,"sensor_group":["g"],"sensor_id":{},)"
                      R"("serial":true,"threat_level":"3"})")
        << QStringList{"", "", "", "", "", "0", ""};
    QTest::newRow("threat_level missing") << QByteArray("UTC") << QByteArray(R"({"message":"x"})")
                                          << QStringList{"", "x", "", "", "", "0", ""};
    // A fractional level is rejected as 0, while 4 passes unchanged, so these rows show no upper
    // clamp.
    QTest::newRow("threat_level a fraction")
        << QByteArray("UTC") << QByteArray(R"({"threat_level":2.5})")
        << QStringList{"", "", "", "", "", "0", ""};
    QTest::newRow("threat_level 4") << QByteArray("UTC") << QByteArray(R"({"threat_level":4})")
                                    << QStringList{"", "", "", "", "", "4", ""};
}

void TestJournalService::entry()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, entry);
    QFETCH(QStringList, expected);

    // The zone is set before the reply is parsed, so the time text is formatted in that zone.
    apitest::setLocalTimeZone(zone);
    DeviceFixture f;
    // The single entry is wrapped in a logs array, so each row tests exactly one parsed log.
    f.device.setReply("POST", kPagePath, FakeDevice::Reply::json("{\"logs\":[" + entry + "]}"));
    JournalService service(&f.client);
    const QList<LogsR> logs = service.getLogs({}, {}, false, 0, 1, 1, 24);
    QCOMPARE(logs.size(), 1);
    QCOMPARE(fieldsOf(logs.first()), expected);
}

QTEST_MAIN(TestJournalService)
#include "tst_journalservice.moc"
