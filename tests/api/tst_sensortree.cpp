/*
 * Checks how SensorService turns one GET reply of device sensor groups into three results: a map
 * from display name to group key, a map from group and sensor keys to the pair of display names,
 * and a tree of group and sensor display names. Each data row supplies the "groups" member of the
 * reply and lists the expected contents of all three results as text rows built by the flat
 * helpers. The second test gives a failed request and expects empty results and one message box
 * for each of the three calls.
 */
#include "api/sensorservice.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;

namespace {
const QString kPath = QStringLiteral("/data/getDeviceSensorsTree");

// Results flattened into sorted "key=value" texts so that rows stay readable.
QStringList flat(const QMap<QString, QString> &map)
{
    // QMap iterates in ascending key order, so the rows come out sorted by key without any sort
    // here, and two maps with the same contents always flatten to the same list.
    QStringList out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.append(it.key() + QLatin1Char('=') + it.value());
    return out;
}

// One row per sensor, built from the pair stored for it (group name, then sensor name); a group
// with no sensors yields no row, so such groups do not appear in this comparison.
QStringList flat(const TranslateMap &map)
{
    QStringList out;
    for (auto g = map.cbegin(); g != map.cend(); ++g)
        for (auto s = g.value().cbegin(); s != g.value().cend(); ++s)
            out.append(g.key() + QLatin1Char('/') + s.key() + QLatin1Char('=') + s.value().first +
                       QLatin1Char('|') + s.value().second);
    return out;
}

// "group:" for a group with an empty sensor map.
QStringList flat(const QMap<QString, QMap<QString, QString>> &map)
{
    QStringList out;
    for (auto g = map.cbegin(); g != map.cend(); ++g) {
        // Without this row, a group whose sensor map is empty would leave no trace and could not
        // be told apart from a group that is absent.
        if (g.value().isEmpty())
            out.append(g.key() + QLatin1Char(':'));
        for (auto s = g.value().cbegin(); s != g.value().cend(); ++s)
            out.append(g.key() + QLatin1Char('/') + s.key() + QLatin1Char('=') + s.value());
    }
    return out;
}
} // namespace

class TestSensorTree : public QObject
{
    Q_OBJECT

private slots:
    void shapes_data();
    void shapes();
    void failedRequestGivesEmptyResults();
};

void TestSensorTree::shapes_data()
{
    QTest::addColumn<QByteArray>("groups");        // the "groups" member of the reply
    QTest::addColumn<QStringList>("groupList");    // display name = group key
    QTest::addColumn<QStringList>("translation");  // group/sensor = group name | sensor name
    QTest::addColumn<QStringList>("localGroups");  // group = display name
    QTest::addColumn<QStringList>("localSensors"); // group/sensor = display name

    QTest::newRow("ordinary group")
        << QByteArray(
               R"({"eng":{"name":"Двигатель","sensors":{"rpm":"Обороты","t":"Температура"}}})")
        << QStringList{"Двигатель=eng"}
        << QStringList{"eng/rpm=Двигатель|Обороты", "eng/t=Двигатель|Температура"}
        << QStringList{"eng=Двигатель"} << QStringList{"eng/rpm=Обороты", "eng/t=Температура"};
    // The group whose display name is *SYSTEM is dropped from all three results, sensors included,
    // while the other group, with an empty sensor object, still shows as "g:" in the tree.
    QTest::newRow("*SYSTEM display name left out everywhere")
        << QByteArray(
               R"({"sys":{"name":"*SYSTEM","sensors":{"a":"A"}},"g":{"name":"G","sensors":{}}})")
        << QStringList{"G=g"} << QStringList() << QStringList{"g=G"} << QStringList{"g:"};
    // Only the display name is checked for the marker: the same text as a group key or a sensor
    // key passes through unchanged.
    QTest::newRow("*SYSTEM as key only is an ordinary group")
        << QByteArray(R"({"*SYSTEM":{"name":"Система","sensors":{"*VIGIL":"Вигил"}}})")
        << QStringList{"Система=*SYSTEM"} << QStringList{"*SYSTEM/*VIGIL=Система|Вигил"}
        << QStringList{"*SYSTEM=Система"} << QStringList{"*SYSTEM/*VIGIL=Вигил"};
    // Only the exact upper-case *SYSTEM is dropped; *system is an ordinary display name.
    QTest::newRow("marker compared case-sensitively")
        << QByteArray(R"({"s":{"name":"*system","sensors":{"a":"A"}}})") << QStringList{"*system=s"}
        << QStringList{"s/a=*system|A"} << QStringList{"s=*system"} << QStringList{"s/a=A"};
    // A group without a usable name still puts its sensors in the tree but gets no row in the
    // group list, the translation or the local groups.
    QTest::newRow("missing name: sensors only in the tree")
        << QByteArray(R"({"g":{"sensors":{"a":"A"}}})") << QStringList() << QStringList()
        << QStringList() << QStringList{"g/a=A"};
    QTest::newRow("name not a string counts as missing")
        << QByteArray(R"({"g":{"name":5,"sensors":{"a":"A"}}})") << QStringList() << QStringList()
        << QStringList() << QStringList{"g/a=A"};
    // A missing or non-object sensors member gives no "g:" row, unlike the empty sensor object two
    // rows below, so the tree has no entry for the group at all.
    QTest::newRow("missing sensors: group list and local groups only")
        << QByteArray(R"({"g":{"name":"G"}})") << QStringList{"G=g"} << QStringList()
        << QStringList{"g=G"} << QStringList();
    QTest::newRow("sensors an array counts as missing")
        << QByteArray(R"({"g":{"name":"G","sensors":["a"]}})") << QStringList{"G=g"}
        << QStringList() << QStringList{"g=G"} << QStringList();
    QTest::newRow("empty sensors")
        << QByteArray(R"({"g":{"name":"G","sensors":{}}})") << QStringList{"G=g"} << QStringList()
        << QStringList{"g=G"} << QStringList{"g:"};
    QTest::newRow("non-string sensor names skipped")
        << QByteArray(R"({"g":{"name":"G","sensors":{"a":1,"b":{"x":"y"},"c":"C","d":null}}})")
        << QStringList{"G=g"} << QStringList{"g/c=G|C"} << QStringList{"g=G"}
        << QStringList{"g/c=C"};
    // With every sensor name skipped, the group still appears in the tree as an empty group.
    QTest::newRow("no string sensor name: no translation entry")
        << QByteArray(R"({"g":{"name":"G","sensors":{"a":1}}})") << QStringList{"G=g"}
        << QStringList() << QStringList{"g=G"} << QStringList{"g:"};
    // The group list is keyed by display name, so three groups named Same collapse to one entry;
    // the expected entry holds c, the last key in sorted order, while the other results keep all
    // three.
    QTest::newRow("duplicate display names: greatest key in the group list")
        << QByteArray(
               R"({"b":{"name":"Same","sensors":{"x":"X"}},"a":{"name":"Same","sensors":{"y":"Y"}},)"
               R"("c":{"name":"Same","sensors":{"z":"Z"}}})")
        << QStringList{"Same=c"} << QStringList{"a/y=Same|Y", "b/x=Same|X", "c/z=Same|Z"}
        << QStringList{"a=Same", "b=Same", "c=Same"} << QStringList{"a/y=Y", "b/x=X", "c/z=Z"};
    // QString orders by UTF-16 code units: Latin b (0x62) precedes Cyrillic Б (0x411), which
    // precedes Я (0x42F), which gives the expected order.
    QTest::newRow("group list ordered by display name")
        << QByteArray(R"({"a":{"name":"Я"},"b":{"name":"Б"},"c":{"name":"b"}})")
        << QStringList{"b=c", "Б=b", "Я=a"} << QStringList() << QStringList{"a=Я", "b=Б", "c=b"}
        << QStringList();
    // Non-object groups, and a groups member that is an array, give empty results with no other
    // sign in the returned values.
    QTest::newRow("group not an object skipped")
        << QByteArray(R"({"g":5,"h":"x"})") << QStringList() << QStringList() << QStringList()
        << QStringList();
    QTest::newRow("groups an array")
        << QByteArray(R"([{"name":"G","sensors":{"a":"A"}}])") << QStringList() << QStringList()
        << QStringList() << QStringList();
}

void TestSensorTree::shapes()
{
    QFETCH(QByteArray, groups);
    QFETCH(QStringList, groupList);
    QFETCH(QStringList, translation);
    QFETCH(QStringList, localGroups);
    QFETCH(QStringList, localSensors);

    DeviceFixture f;
    // The row's bytes are spliced into a reply object, so a row supplies only the value of
    // "groups".
    f.device.setReply("GET", kPath, FakeDevice::Reply::json("{\"groups\":" + groups + "}"));
    SensorService service(&f.client);

    QCOMPARE(flat(service.getLocalizedSensorGroups()), groupList);
    QCOMPARE(flat(service.getTranslate()), translation);
    const sensorGroupTree tree = service.getSensorGroupsTree();
    QCOMPARE(flat(tree.groupToLocalGroup), localGroups);
    QCOMPARE(flat(tree.groupToSensorWithLocal), localSensors);

    // Each call reads afresh, with a GET and no body.
    QCOMPARE(f.device.requests().size(), 3);
    // Three requests for three calls show that no result is reused between calls; each must be a
    // GET without a body on the same path.
    for (const FakeDevice::Request &r : f.device.requests()) {
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, kPath);
        QVERIFY(r.body.isEmpty());
    }
}

void TestSensorTree::failedRequestGivesEmptyResults()
{
    DeviceFixture f;
    // A 404 reply; each of the three calls is expected to report it with its own box, hence the
    // count of three below.
    f.device.setReply("GET", kPath, FakeDevice::Reply::json("{}", 404, "Not Found"));
    SensorService service(&f.client);
    QVERIFY(service.getLocalizedSensorGroups().isEmpty());
    QVERIFY(service.getTranslate().isEmpty());
    const sensorGroupTree tree = service.getSensorGroupsTree();
    QVERIFY(tree.groupToLocalGroup.isEmpty());
    QVERIFY(tree.groupToSensorWithLocal.isEmpty());
    QCOMPARE(f.boxes.boxes().size(), 3);
}

QTEST_MAIN(TestSensorTree)
#include "tst_sensortree.moc"
