/*
 * Checks that SensorService::getSensors reads a device's sensor list from a POST to
 * /data/getDeviceSensors. Each sensorFields row puts one entry into a canned reply and compares
 * the Sensor fields it names, by value and by type. Members of the wrong JSON type fall back to
 * defaults rather than being converted, and the EXTRA text decides the two display flags.
 * listShapes covers the shapes of the "sensors" member, request checks what is sent, and a failed
 * reply must give an empty list with one message box.
 */
#include "api/getsensors_p.h"
#include "api/sensorservice.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;

namespace {
const QString kPath = QStringLiteral("/data/getDeviceSensors");

// Flattens a Sensor into a map keyed by the names the rows use, each value keeping its field's
// type, so a row can check any subset of fields and their types.
QVariantMap fieldsOf(const Sensor &s)
{
    return {{"alarmCooldown", s.alarmCooldown},
            {"alarmLowerBound", s.alarmLowerBound},
            {"alarmUpperBound", s.alarmUpperBound},
            {"isBooled", s.isBooled},
            {"isHide", s.isHide},
            {"group", s.group},
            {"id", s.id},
            {"isAlarmEnabled", s.isAlarmEnabled},
            {"isEnabled", s.isEnabled},
            {"lastValue", s.lastValue},
            {"name", s.name},
            {"unitName", s.unitName}};
}
} // namespace

class TestSensorList : public QObject
{
    Q_OBJECT

private slots:
    void sensorFields_data();
    void sensorFields();
    void listShapes_data();
    void listShapes();
    void request();
    void failedRequestGivesEmptyList();
};

void TestSensorList::sensorFields_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QVariantMap>("expected"); // only the fields a row is about

    // Both bounds are read as doubles, 100 becoming 100.0, while the cooldown stays an int; the
    // Cyrillic texts must come through intact.
    QTest::newRow("all members")
        << QByteArray(R"({"ALARM_COOLDOWN":30,"ALARM_LOWERBOUND":-1.5,"ALARM_UPPERBOUND":100,)"
                      R"("EXTRA":"{\"isBool\":true,\"isHide\":false}","GROUP":"engine","ID":"rpm",)"
                      R"("IS_ALARM_ENABLED":true,"IS_ENABLED":true,"LAST_VALUE":12.5,)"
                      R"("NAME":"Обороты","UNIT_NAME":"об/мин"})")
        << QVariantMap{{"alarmCooldown", 30}, {"alarmLowerBound", -1.5}, {"alarmUpperBound", 100.0},
                       {"isBooled", true},    {"isHide", false},         {"group", "engine"},
                       {"id", "rpm"},         {"isAlarmEnabled", true},  {"isEnabled", true},
                       {"lastValue", 12.5},   {"name", "Обороты"},       {"unitName", "об/мин"}};
    // Missing members give zero, false or empty text.
    QTest::newRow("empty object: defaults") << QByteArray("{}")
                                            << QVariantMap{{"alarmCooldown", 0},
                                                           {"alarmLowerBound", 0.0},
                                                           {"alarmUpperBound", 0.0},
                                                           {"isBooled", false},
                                                           {"isHide", false},
                                                           {"group", ""},
                                                           {"id", ""},
                                                           {"isAlarmEnabled", false},
                                                           {"isEnabled", false},
                                                           {"lastValue", 0.0},
                                                           {"name", ""},
                                                           {"unitName", ""}};
    // Numbers in strings, 1 for true and null are not converted: every field falls back to its
    // default.
    QTest::newRow("wrong JSON types: defaults, no conversion")
        << QByteArray(R"({"ALARM_COOLDOWN":"30","ALARM_LOWERBOUND":"1","ALARM_UPPERBOUND":true,)"
                      R"("GROUP":5,"ID":null,"IS_ALARM_ENABLED":1,"IS_ENABLED":"true",)"
                      R"("LAST_VALUE":"12.5","NAME":["x"],"UNIT_NAME":{}})")
        << QVariantMap{{"alarmCooldown", 0},
                       {"alarmLowerBound", 0.0},
                       {"alarmUpperBound", 0.0},
                       {"group", ""},
                       {"id", ""},
                       {"isAlarmEnabled", false},
                       {"isEnabled", false},
                       {"lastValue", 0.0},
                       {"name", ""},
                       {"unitName", ""}};
    // A cooldown with a fraction is rejected rather than truncated, so 2.5 gives 0.
    QTest::newRow("ALARM_COOLDOWN 2.5")
        << QByteArray(R"({"ALARM_COOLDOWN":2.5})") << QVariantMap{{"alarmCooldown", 0}};
    QTest::newRow("ALARM_COOLDOWN text 30")
        << QByteArray(R"({"ALARM_COOLDOWN":"30"})") << QVariantMap{{"alarmCooldown", 0}};
    // A whole value written as 30.0 is accepted as 30.
    QTest::newRow("ALARM_COOLDOWN 30.0")
        << QByteArray(R"({"ALARM_COOLDOWN":30.0})") << QVariantMap{{"alarmCooldown", 30}};
    // 2147483648 is one past the largest int, so it gives 0 instead of wrapping.
    QTest::newRow("ALARM_COOLDOWN beyond int")
        << QByteArray(R"({"ALARM_COOLDOWN":2147483648})") << QVariantMap{{"alarmCooldown", 0}};

    // "EXTRA": a valid flag object without "isHide" hides; an unusable one shows.
    QTest::newRow("EXTRA only isBool") << QByteArray(R"({"EXTRA":"{\"isBool\":true}"})")
                                       << QVariantMap{{"isBooled", true}, {"isHide", true}};
    // An empty flag object still counts as valid, so the missing isHide hides the sensor.
    QTest::newRow("EXTRA empty object")
        << QByteArray(R"({"EXTRA":"{}"})") << QVariantMap{{"isBooled", false}, {"isHide", true}};
    // Non-boolean values count as absent: isBool 1 gives false, and isHide "false" hides.
    QTest::newRow("EXTRA isHide not a boolean")
        << QByteArray(R"({"EXTRA":"{\"isBool\":1,\"isHide\":\"false\"}"})")
        << QVariantMap{{"isBooled", false}, {"isHide", true}};
    // Unknown members in the flag object are ignored.
    QTest::newRow("EXTRA with other members")
        << QByteArray(R"({"EXTRA":"{\"color\":\"red\",\"isBool\":false,\"isHide\":false}"})")
        << QVariantMap{{"isBooled", false}, {"isHide", false}};
    // From here on EXTRA is not usable as flag text, so both flags are false and the sensor shows,
    // even when EXTRA is a real object carrying isHide true.
    QTest::newRow("EXTRA empty text")
        << QByteArray(R"({"EXTRA":""})") << QVariantMap{{"isBooled", false}, {"isHide", false}};
    QTest::newRow("EXTRA missing")
        << QByteArray(R"({"ID":"a"})") << QVariantMap{{"isBooled", false}, {"isHide", false}};
    QTest::newRow("EXTRA not JSON") << QByteArray(R"({"EXTRA":"{isBool: true"})")
                                    << QVariantMap{{"isBooled", false}, {"isHide", false}};
    QTest::newRow("EXTRA text of an array") << QByteArray(R"({"EXTRA":"[true,true]"})")
                                            << QVariantMap{{"isBooled", false}, {"isHide", false}};
    QTest::newRow("EXTRA an object, not a string")
        << QByteArray(R"({"EXTRA":{"isBool":true,"isHide":true}})")
        << QVariantMap{{"isBooled", false}, {"isHide", false}};
}

void TestSensorList::sensorFields()
{
    QFETCH(QByteArray, entry);
    QFETCH(QVariantMap, expected);

    DeviceFixture f;
    // The entry becomes the only element of "sensors".
    f.device.setReply("POST", kPath, FakeDevice::Reply::json("{\"sensors\":[" + entry + "]}"));
    SensorService service(&f.client);
    // The group name only goes into the request; it plays no part in the fields compared.
    const QList<Sensor> sensors = service.getSensors(QStringLiteral("engine"));

    QCOMPARE(sensors.size(), 1);
    const QVariantMap actual = fieldsOf(sensors.first());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        // The type is checked first because QVariant equality compares numbers across types, so an
        // int 100 would equal an expected 100.0.
        QCOMPARE(actual.value(it.key()).metaType(), it.value().metaType());
        // On failure the message names the field and its actual value.
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(it.key() + QStringLiteral(": ") + actual.value(it.key()).toString()));
    }
    // A parsed reply shows no message box, whatever its fields hold.
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestSensorList::listShapes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("empty array") << QByteArray(R"({"sensors":[]})") << QStringList();
    // A reply without a "sensors" array, or with an object in its place, gives no sensors and no
    // error.
    QTest::newRow("no sensors") << QByteArray(R"({"other":[{"ID":"a"}]})") << QStringList();
    QTest::newRow("sensors an object") << QByteArray(R"({"sensors":{"ID":"a"}})") << QStringList();
    // Only object elements become sensors; numbers, text, null and nested arrays are skipped.
    QTest::newRow("non-objects skipped")
        << QByteArray(R"({"sensors":[1,"x",{"ID":"a"},null,[{"ID":"b"}]]})") << QStringList{"a"};
    // Nothing is deduplicated or sorted: both "a" entries come back in reply order.
    QTest::newRow("duplicates kept in reply order")
        << QByteArray(R"({"sensors":[{"ID":"b"},{"ID":"a","NAME":"1"},{"ID":"a","NAME":"2"}]})")
        << QStringList{"b", "a", "a"};
    // Ids starting with an asterisk are not filtered out.
    QTest::newRow("*NAME entries returned")
        << QByteArray(R"({"sensors":[{"ID":"*NAME"},{"ID":"x"}]})") << QStringList{"*NAME", "x"};
}

void TestSensorList::listShapes()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, ids);

    DeviceFixture f;
    f.device.setReply("POST", kPath, FakeDevice::Reply::json(reply));
    SensorService service(&f.client);
    QStringList actual;
    for (const Sensor &s : service.getSensors(QStringLiteral("g")))
        actual.append(s.id);
    QCOMPARE(actual, ids);
}

void TestSensorList::request()
{
    DeviceFixture f;
    f.device.setReply("POST", kPath, FakeDevice::Reply::json(R"({"sensors":[]})"));
    SensorService service(&f.client);
    service.getSensors(QStringLiteral("двигатель"));

    // Exactly one POST, with a JSON content type and a body holding only the group, its Cyrillic
    // text intact.
    QCOMPARE(f.device.requests().size(), 1);
    const FakeDevice::Request r = f.device.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, kPath);
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(r.json(), apitest::object(R"({"group":"двигатель"})"));

    // GetSensorsP builds that body directly as indented JSON, four spaces deep, with a trailing
    // newline.
    GetSensorsP p;
    p.setGroup(QStringLiteral("g"));
    QCOMPARE(p.createRequestJson(), QStringLiteral("{\n    \"group\": \"g\"\n}\n"));
}

void TestSensorList::failedRequestGivesEmptyList()
{
    DeviceFixture f;
    // A 500 reply gives an empty list and exactly one message box.
    f.device.setReply("POST", kPath, FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
    SensorService service(&f.client);
    QVERIFY(service.getSensors(QStringLiteral("g")).isEmpty());
    QCOMPARE(f.boxes.boxes().size(), 1);
}

QTEST_MAIN(TestSensorList)
#include "tst_sensorlist.moc"
