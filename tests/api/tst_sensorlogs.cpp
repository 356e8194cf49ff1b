/*
 * Checks the settings document at /settings/deviceSettings from two sides.
 * SensorLogService::getSensorLog fetches it with one GET and reads a sensor entry's slippage and
 * three log texts. SaveSensorService::saveSensorLog fetches it, rewrites one entry's keys from a
 * Sensor and SensorLogs, and POSTs the whole document back. Saving succeeds only when the reply's
 * message is exactly "OK". If the group or sensor cannot be found, it returns false without a
 * POST, and a failed or unreadable GET also shows one message box.
 */
#include "api/savesensorservice.h"
#include "api/sensor.h"
#include "api/sensorlogervice.h"
#include "api/sensorlogs.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;
using apitest::object;

// Declared before any raw string literal: moc mis-lexes some of them.
class TestSensorLogs : public QObject
{
    Q_OBJECT

private slots:
    void readEntry_data();
    void readEntry();
    void saveWritesOnlyTheEntryKeys();
    void saveRefusedWithoutPost_data();
    void saveRefusedWithoutPost();
    void saveReply_data();
    void saveReply();
};

namespace {
// The same path answers the GET that reads the document and the POST that writes it.
const QString kPath = QStringLiteral("/settings/deviceSettings");

// A document with blocks, groups, sensors and entry members the console never edits.
const QByteArray kDocument =
    R"({)"
    R"(    "SYSTEM": {"VIN": "X1", "OTHER": 1},)"
    R"(    "HOSTS": [{"DOMAIN": "a", "PORT": 1}],)"
    R"(    "VERSION": 7,)"
    R"(    "SENSORS": {)"
    R"(        "aux": {"rpm": {"LOG_ERROR": "aux error", "ALARM_SLIPPAGE": 5}},)"
    R"(        "engine": {)"
    R"(            "rpm": {"NAME": "Old", "UNIT_NAME": "u",)"
    R"(                    "EXTRA": "{\"color\":\"red\",\"isBool\":false,\"isHide\":true}",)"
    R"(                    "IS_ALARM_ENABLED": false, "ALARM_UPPERBOUND": 1, "ALARM_LOWERBOUND": 0,)"
    R"(                    "ALARM_COOLDOWN": 1, "LOG_ERROR": "e", "LOG_MANUAL": "m",)"
    R"(                    "ALARM_SLIPPAGE": 2, "LOG_HUGE_ERROR": "h", "CUSTOM": {"k": [1, 2.5]}},)"
    R"(            "temp": {"NAME": "T", "EXTRA": "{\"isBool\":false}"},)"
    R"(            "NOTE": "x")"
    R"(        },)"
    R"(        "*SYSTEM": {"*VIGIL": {"EXTRA": "{\"IP\":\"1.2.3.4\"}"}})"
    R"(    })"
    R"(})";

// Walks nested objects by key; a missing key or a non-object along the way yields an empty object
// from then on.
QJsonObject member(QJsonObject object, std::initializer_list<const char *> path)
{
    for (const char *key : path)
        object = object.value(QLatin1String(key)).toObject();
    return object;
}

// Every written field differs from the stored engine "rpm" entry, so each key the save writes
// shows up in the POST.
Sensor engineRpm()
{
    Sensor s;
    s.group = QStringLiteral("engine");
    s.id = QStringLiteral("rpm");
    s.name = QStringLiteral("Обороты");
    s.unitName = QStringLiteral("об/мин");
    s.isBooled = true;
    s.isHide = false;
    s.isAlarmEnabled = true;
    s.alarmUpperBound = 100.0;
    s.alarmLowerBound = -2.5;
    s.alarmCooldown = 30;
    s.lastValue = 55; // not part of the entry
    s.isEnabled = true;
    return s;
}

// Slippage 0 replaces the stored 2, so writing a zero is checked too.
SensorLogs newLogs()
{
    SensorLogs logs;
    logs.setLogError(QStringLiteral("Ошибка"));
    logs.setLogManual(QStringLiteral("Инструкция"));
    logs.setLogHugeError(QStringLiteral("Повтор"));
    logs.setAlarmSleepage(0);
    return logs;
}
} // namespace

void TestSensorLogs::readEntry_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("sensorId");
    QTest::addColumn<int>("slippage");
    QTest::addColumn<QString>("logError");
    QTest::addColumn<QString>("logManual");
    QTest::addColumn<QString>("logHugeError");

    // temp has none of the four keys, so it reads as zero and empty texts.
    QTest::newRow("entry found") << kDocument << "temp" << 0 << ""
                                 << ""
                                 << "";
    QTest::newRow("all four read")
        << QByteArray(
               R"({"SENSORS":{"g":{"s":{"ALARM_SLIPPAGE":30,"LOG_ERROR":"E","LOG_MANUAL":"M","LOG_HUGE_ERROR":"H"}}}})")
        << "s" << 30 << "E"
        << "M"
        << "H";
    // rpm sits under both aux and engine; "aux" sorts first, so aux's 5 and "aux error" come back.
    QTest::newRow("key in two groups: smaller group key wins")
        << kDocument << "rpm" << 5 << "aux error"
        << ""
        << "";
    // A slippage with a fraction reads as 0, while the entry's texts are still read.
    QTest::newRow("ALARM_SLIPPAGE 2.5")
        << QByteArray(R"({"SENSORS":{"g":{"s":{"ALARM_SLIPPAGE":2.5,"LOG_ERROR":"E"}}}})") << "s"
        << 0 << "E"
        << ""
        << "";
    QTest::newRow("ALARM_SLIPPAGE text 30")
        << QByteArray(R"({"SENSORS":{"g":{"s":{"ALARM_SLIPPAGE":"30"}}}})") << "s" << 0 << ""
        << ""
        << "";
    // 4294967296 does not fit an int, so it reads as 0.
    QTest::newRow("ALARM_SLIPPAGE beyond int")
        << QByteArray(R"({"SENSORS":{"g":{"s":{"ALARM_SLIPPAGE":4294967296}}}})") << "s" << 0 << ""
        << ""
        << "";
    // Texts of any other JSON type read as empty.
    QTest::newRow("texts of other types")
        << QByteArray(
               R"({"SENSORS":{"g":{"s":{"LOG_ERROR":1,"LOG_MANUAL":null,"LOG_HUGE_ERROR":["H"]}}}})")
        << "s" << 0 << ""
        << ""
        << "";
    // A group that is not an object is skipped, and the search goes on to the next group.
    QTest::newRow("group not an object is passed over")
        << QByteArray(R"({"SENSORS":{"a":"s","b":{"s":{"LOG_ERROR":"B"}}}})") << "s" << 0 << "B"
        << ""
        << "";
    // Group keys themselves are never matched as sensor ids.
    QTest::newRow("group key is not matched")
        << QByteArray(R"({"SENSORS":{"s":{"x":{"LOG_ERROR":"X"}}}})") << "s" << 0 << ""
        << ""
        << "";
    QTest::newRow("no such sensor") << kDocument << "nothing" << 0 << ""
                                    << ""
                                    << "";
    QTest::newRow("no SENSORS") << QByteArray(R"({"SYSTEM":{}})") << "s" << 0 << ""
                                << ""
                                << "";
    // SENSORS must be an object; an array of groups yields nothing.
    QTest::newRow("SENSORS an array")
        << QByteArray(R"({"SENSORS":[{"s":{"LOG_ERROR":"E"}}]})") << "s" << 0 << ""
        << ""
        << "";
}

void TestSensorLogs::readEntry()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, sensorId);
    QFETCH(int, slippage);
    QFETCH(QString, logError);
    QFETCH(QString, logManual);
    QFETCH(QString, logHugeError);

    DeviceFixture f;
    f.device.setReply("GET", kPath, FakeDevice::Reply::json(document));
    SensorLogService service(&f.client);
    const SensorLogs logs = service.getSensorLog(sensorId);
    QCOMPARE(logs.getAlarmSleepage(), slippage);
    QCOMPARE(logs.getLogError(), logError);
    QCOMPARE(logs.getLogManual(), logManual);
    QCOMPARE(logs.getLogHugeError(), logHugeError);
    // Reading makes exactly one request, a GET.
    QCOMPARE(f.device.requests().size(), 1);
    QCOMPARE(f.device.requests().first().method, QByteArray("GET"));
}

void TestSensorLogs::saveWritesOnlyTheEntryKeys()
{
    DeviceFixture f;
    f.device.setReply("GET", kPath, FakeDevice::Reply::json(kDocument));
    f.device.setReply("POST", kPath, FakeDevice::Reply::json(R"({"message":"OK"})"));
    SaveSensorService service(&f.client);
    QVERIFY(service.saveSensorLog(engineRpm(), newLogs()));

    // A save is a GET followed by one POST.
    QCOMPARE(f.device.requests().size(), 2);
    const FakeDevice::Request post = f.device.requests().at(1);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, kPath);

    // The expected document is the stored one with just these eleven keys of engine/rpm replaced.
    // lastValue and isEnabled are not written, and every other block, group, sensor and entry
    // member, such as CUSTOM and the *SYSTEM entry, must come back unchanged.
    QJsonObject expected = object(kDocument);
    QJsonObject sensors = expected.value("SENSORS").toObject();
    QJsonObject engine = sensors.value("engine").toObject();
    QJsonObject entry = engine.value("rpm").toObject();
    entry.insert("LOG_ERROR", "Ошибка");
    entry.insert("LOG_MANUAL", "Инструкция");
    entry.insert("ALARM_SLIPPAGE", 0);
    entry.insert("LOG_HUGE_ERROR", "Повтор");
    entry.insert("NAME", "Обороты");
    // EXTRA is rebuilt from isBooled and isHide alone.
    entry.insert("EXTRA", R"({"isBool":true,"isHide":false})");
    entry.insert("UNIT_NAME", "об/мин");
    entry.insert("IS_ALARM_ENABLED", true);
    entry.insert("ALARM_UPPERBOUND", 100);
    entry.insert("ALARM_LOWERBOUND", -2.5);
    entry.insert("ALARM_COOLDOWN", 30);
    engine.insert("rpm", entry);
    sensors.insert("engine", engine);
    expected.insert("SENSORS", sensors);
    // QJsonObject comparison ignores member order and number formatting, hence the text checks
    // that follow.
    QCOMPARE(post.json(), expected);

    // "EXTRA" rebuilt compact in this member order, the third member gone.
    const QJsonObject sent = member(post.json(), {"SENSORS", "engine", "rpm"});
    QCOMPARE(sent.value("EXTRA").toString(), QStringLiteral(R"({"isBool":true,"isHide":false})"));
    // Whole numbers go out without a fraction.
    QVERIFY(post.body.contains("\"ALARM_UPPERBOUND\": 100,"));
    QVERIFY(post.body.contains("\"ALARM_SLIPPAGE\": 0,"));
    QVERIFY(post.body.contains("\"ALARM_COOLDOWN\": 30,"));
    // The same sensor key under another group is untouched.
    QCOMPARE(member(post.json(), {"SENSORS", "aux"}),
             object(R"({"rpm":{"LOG_ERROR":"aux error","ALARM_SLIPPAGE":5}})"));
}

void TestSensorLogs::saveRefusedWithoutPost_data()
{
    // boxes is how many message boxes the refused save is expected to show.
    QTest::addColumn<FakeDevice::Reply>("getReply");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("boxes");

    const auto doc = FakeDevice::Reply::json(kDocument);
    // A missing group or sensor is refused quietly, with no message box.
    QTest::newRow("group missing") << doc << "chassis"
                                   << "rpm" << 0;
    QTest::newRow("sensor missing") << doc << "engine"
                                    << "oil" << 0;
    // temp exists only under engine, so a save looks only in the sensor's own group, unlike the
    // read, which searches every group.
    QTest::newRow("sensor key only in another group") << doc << "aux"
                                                      << "temp" << 0;
    QTest::newRow("group not an object")
        << FakeDevice::Reply::json(R"({"SENSORS":{"engine":"rpm"}})") << "engine"
        << "rpm" << 0;
    QTest::newRow("no SENSORS") << FakeDevice::Reply::json(R"({"SYSTEM":{}})") << "engine"
                                << "rpm" << 0;
    // A failed or non-JSON read is refused with one message box.
    QTest::newRow("read failed") << FakeDevice::Reply::json("{}", 404, "Not Found") << "engine"
                                 << "rpm" << 1;
    QTest::newRow("read not JSON") << FakeDevice::Reply::json("<html>") << "engine"
                                   << "rpm" << 1;
}

void TestSensorLogs::saveRefusedWithoutPost()
{
    QFETCH(FakeDevice::Reply, getReply);
    QFETCH(QString, group);
    QFETCH(QString, id);
    QFETCH(int, boxes);

    DeviceFixture f;
    f.device.setReply("GET", kPath, getReply);
    f.device.setReply("POST", kPath, FakeDevice::Reply::json(R"({"message":"OK"})"));
    SaveSensorService service(&f.client);
    Sensor sensor = engineRpm();
    sensor.group = group;
    sensor.id = id;
    // Every row refuses the save, and the only request made is the GET.
    QVERIFY(!service.saveSensorLog(sensor, newLogs()));
    QCOMPARE(f.device.requests().size(), 1);
    QCOMPARE(f.device.requests().first().method, QByteArray("GET"));
    QCOMPARE(f.boxes.boxes().size(), boxes);
}

void TestSensorLogs::saveReply_data()
{
    QTest::addColumn<FakeDevice::Reply>("postReply");
    QTest::addColumn<bool>("saved");

    // Only a message of exactly "OK" counts; extra members are allowed, but a change of case, a
    // trailing space, a number or a missing message all fail.
    QTest::newRow("OK") << FakeDevice::Reply::json(R"({"message":"OK"})") << true;
    QTest::newRow("OK with other members")
        << FakeDevice::Reply::json(R"({"message":"OK","id":3})") << true;
    QTest::newRow("ok in lower case") << FakeDevice::Reply::json(R"({"message":"ok"})") << false;
    QTest::newRow("OK with a space") << FakeDevice::Reply::json(R"({"message":"OK "})") << false;
    QTest::newRow("message a number") << FakeDevice::Reply::json(R"({"message":1})") << false;
    QTest::newRow("no message") << FakeDevice::Reply::json(R"({"status":"OK"})") << false;
    // A 500 status fails the save even with an "OK" body.
    QTest::newRow("write failed") << FakeDevice::Reply::json(R"({"message":"OK"})", 500,
                                                             "Internal Server Error")
                                  << false;
}

void TestSensorLogs::saveReply()
{
    QFETCH(FakeDevice::Reply, postReply);
    QFETCH(bool, saved);

    DeviceFixture f;
    f.device.setReply("GET", kPath, FakeDevice::Reply::json(kDocument));
    f.device.setReply("POST", kPath, postReply);
    SaveSensorService service(&f.client);
    QCOMPARE(service.saveSensorLog(engineRpm(), newLogs()), saved);
    // The POST is made in every row, so the result rests on the reply alone.
    QCOMPARE(f.device.count(kPath), 2);
}

QTEST_MAIN(TestSensorLogs)
#include "tst_sensorlogs.moc"
