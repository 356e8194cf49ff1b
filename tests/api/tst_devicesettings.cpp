#include "api/sensorservice.h"
#include "tests/support/apitest.h"

#include <QtTest>

using apitest::DeviceFixture;
using apitest::object;

// Declared before any raw string literal: moc mis-lexes some of them.
class TestDeviceSettings : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void writeNothingWhenReadFails_data();
    void writeNothingWhenReadFails();
};

namespace {
const QString kPath = QStringLiteral("/settings/deviceSettings");

// The non-empty members as "name=value"; servers as "servers=domain:port,…".
QStringList filled(const Settings &s)
{
    // Pairs each label with its member, using the member names as they stand, so a mismatch names
    // the field.
    const QList<QPair<const char *, QString>> members{{"serial", s.serial},
                                                      {"factory", s.factory},
                                                      {"exhuyant", s.exhuyant},
                                                      {"fleet", s.fleet},
                                                      {"side", s.side},
                                                      {"gosNumber", s.gosNumber},
                                                      {"factoryNumber", s.factoryNumber},
                                                      {"group", s.group},
                                                      {"adres", s.adres},
                                                      {"userName", s.userName},
                                                      {"userPassword", s.userPassword},
                                                      {"vigilSerial", s.vigilSerial}};
    QStringList out;
    // Empty members are left out, so a member read from a value of the wrong type simply does not
    // appear in the expected list.
    for (const auto &m : members)
        if (!m.second.isEmpty())
            out.append(QLatin1String(m.first) + QLatin1Char('=') + m.second);
    QStringList servers;
    for (const auto &server : s.servers)
        servers.append(server.first + QLatin1Char(':') + server.second);
    // Servers appear only when the list is non-empty. A server with empty domain and port still
    // shows up, as ":".
    if (!s.servers.isEmpty())
        out.append(QStringLiteral("servers=") + servers.join(QLatin1Char(',')));
    return out;
}

// Every member is filled, and the three servers cover a numeric port, a non-numeric "abc" and an
// empty pair, so all three port cases show up in kHostsOut.
Settings formRecord()
{
    Settings s;
    s.serial = QStringLiteral("VIN-1");
    s.factory = QStringLiteral("Завод");
    s.exhuyant = QStringLiteral("Оператор");
    s.fleet = QStringLiteral("Парк 3");
    s.side = QStringLiteral("Б-12");
    s.gosNumber = QStringLiteral("А123ВС");
    s.factoryNumber = QStringLiteral("F-9");
    s.group = QStringLiteral("Г1");
    s.adres = QStringLiteral("10.1.1.1");
    s.userName = QStringLiteral("operator");
    s.userPassword = QStringLiteral("secret");
    s.vigilSerial = QStringLiteral("V-77");
    s.servers = {{QStringLiteral("srv.example"), QStringLiteral("8080")},
                 {QStringLiteral("10.0.0.2"), QStringLiteral("abc")},
                 {QStringLiteral(""), QStringLiteral("")}};
    return s;
}

// What formRecord() turns the three blocks into.
const QByteArray kSystemOut =
    R"({"VIN":"VIN-1","MANUFACTURER":"Завод","OPERATOR":"Оператор","TP":"Парк 3",)"
    R"("GOS_NUMBER":"А123ВС","REG_NUMBER":"Б-12","GROUP":"Г1","FACTORTY_NUMBER":"F-9")";
// EXTRA is written back as JSON text inside a string, holding only these four keys in sorted
// order. The old EXTRA's PORT in write_data is not kept.
const QByteArray kVigilExtraOut =
    R"("{\"DB_PASSWORD\":\"secret\",\"DB_USER\":\"operator\",\"IP\":\"10.1.1.1\",\"SERIAL\":\"V-77\"}")";
// "8080" becomes the number 8080, while "abc" and the empty port both become 0. The empty domain
// is kept as an entry.
const QByteArray kHostsOut =
    R"([{"DOMAIN":"srv.example","PORT":8080},{"DOMAIN":"10.0.0.2","PORT":0},{"DOMAIN":"","PORT":0}])";
} // namespace

void TestDeviceSettings::read_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("expected");

    // The unknown SYSTEM member X is ignored. REG_NUMBER feeds side and FACTORTY_NUMBER feeds
    // factoryNumber, spelled as the device sends them.
    QTest::newRow("full document")
        << QByteArray(
               R"({"SYSTEM":{"VIN":"VIN-1","MANUFACTURER":"Завод","OPERATOR":"Оператор","TP":"Парк",)"
               R"("GOS_NUMBER":"А1","REG_NUMBER":"Б2","GROUP":"Г","FACTORTY_NUMBER":"F","X":1},)"
               R"("SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":"{\"IP\":\"1.2.3.4\",\"DB_USER\":\"u\",)"
               R"(\"DB_PASSWORD\":\"p\",\"SERIAL\":\"S\"}"}}},)"
               R"("HOSTS":[{"DOMAIN":"a.example","PORT":80},{"DOMAIN":"b","PORT":8080}]})")
        << QStringList{"serial=VIN-1",
                       "factory=Завод",
                       "exhuyant=Оператор",
                       "fleet=Парк",
                       "side=Б2",
                       "gosNumber=А1",
                       "factoryNumber=F",
                       "group=Г",
                       "adres=1.2.3.4",
                       "userName=u",
                       "userPassword=p",
                       "vigilSerial=S",
                       "servers=a.example:80,b:8080"};
    QTest::newRow("empty object") << QByteArray("{}") << QStringList();
    // Only string members are read; the number, null and array VIN, MANUFACTURER and OPERATOR read
    // as empty.
    QTest::newRow("SYSTEM members of other types")
        << QByteArray(R"({"SYSTEM":{"VIN":5,"MANUFACTURER":null,"OPERATOR":["x"],"TP":"T"}})")
        << QStringList{"fleet=T"};
    QTest::newRow("SYSTEM not an object") << QByteArray(R"({"SYSTEM":"VIN"})") << QStringList();
    // The same rule holds inside EXTRA: a numeric IP is dropped while the string SERIAL is read.
    QTest::newRow("Vigil members of other types")
        << QByteArray(
               R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":"{\"IP\":1,\"SERIAL\":\"S\"}"}}}})")
        << QStringList{"vigilSerial=S"};
    // EXTRA must be a string holding a JSON object. Unparsable text, array text and an object not
    // wrapped in a string all give nothing.
    QTest::newRow("Vigil EXTRA not JSON")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":"{\"IP\":"}}}})")
        << QStringList();
    QTest::newRow("Vigil EXTRA an array text")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":"[\"IP\"]"}}}})")
        << QStringList();
    QTest::newRow("Vigil EXTRA an object, not a string")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":{"IP":"1.2.3.4"}}}}})")
        << QStringList();
    // The keys must match exactly, *SYSTEM and then *VIGIL; another group or an unstarred VIGIL is
    // not read.
    QTest::newRow("no *SYSTEM group")
        << QByteArray(R"({"SENSORS":{"engine":{"*VIGIL":{"EXTRA":"{\"IP\":\"1\"}"}}}})")
        << QStringList();
    QTest::newRow("*SYSTEM group without *VIGIL")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"VIGIL":{"EXTRA":"{\"IP\":\"1\"}"}}}})")
        << QStringList();
    // A port counts only as an integral number in range. Text, a missing port, 2.5 and 4294967296
    // all read as 0. A numeric DOMAIN reads as empty, but the host is still kept.
    QTest::newRow("ports of other types read as 0")
        << QByteArray(
               R"({"HOSTS":[{"DOMAIN":"a","PORT":"8080"},{"DOMAIN":"b"},{"DOMAIN":"c","PORT":2.5},)"
               R"({"DOMAIN":"d","PORT":4294967296},{"DOMAIN":7,"PORT":1}]})")
        << QStringList{"servers=a:0,b:0,c:0,d:0,:1"};
    // A non-object host still takes its place in the list as an empty entry with port 0.
    QTest::newRow("host not an object")
        << QByteArray(R"({"HOSTS":["a.example",{"DOMAIN":"b","PORT":2}]})")
        << QStringList{"servers=:0,b:2"};
    QTest::newRow("HOSTS not an array")
        << QByteArray(R"({"HOSTS":{"DOMAIN":"a","PORT":1}})") << QStringList();
}

void TestDeviceSettings::read()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expected);

    DeviceFixture f;
    f.device.setReply("GET", kPath, FakeDevice::Reply::json(document));
    SensorService service(&f.client);
    QCOMPARE(filled(service.getSettings()), expected);
    // A read is exactly one GET, with nothing written back.
    QCOMPARE(f.device.requests().size(), 1);
    QCOMPARE(f.device.requests().first().method, QByteArray("GET"));
}

void TestDeviceSettings::write_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray vigilIn =
        R"("*SYSTEM":{"*VIGIL":{"NAME":"Вигил","EXTRA":"{\"IP\":\"old\",\"PORT\":1}"},"*GPS":{"A":1}})";
    const QByteArray vigilOut =
        R"("*SYSTEM":{"*VIGIL":{"NAME":"Вигил","EXTRA":)" + kVigilExtraOut + R"(},"*GPS":{"A":1}})";
    const QByteArray engine = R"("engine":{"rpm":{"NAME":"x","EXTRA":"{\"isBool\":true}"}})";

    // Known SYSTEM members are replaced while KEEP survives. *GPS, the engine group and VERSION
    // pass through untouched. HOSTS is replaced as a whole, so NOTE is dropped.
    QTest::newRow("full document")
        << QByteArray(R"({"SYSTEM":{"VIN":5,"KEEP":"k"},"SENSORS":{)" + vigilIn + "," + engine +
                      R"(},"HOSTS":[{"DOMAIN":"old","PORT":1,"NOTE":"n"}],"VERSION":3})")
        << QByteArray(R"({"SYSTEM":)" + kSystemOut + R"(,"KEEP":"k"},"SENSORS":{)" + vigilOut +
                      "," + engine + R"(},"HOSTS":)" + kHostsOut + R"(,"VERSION":3})");
    // A block missing from the document stays missing. SYSTEM is not added here, and HOSTS is not
    // added in the next row.
    QTest::newRow("without SYSTEM")
        << QByteArray(R"({"SENSORS":{)" + vigilIn + R"(},"HOSTS":[]})")
        << QByteArray(R"({"SENSORS":{)" + vigilOut + R"(},"HOSTS":)" + kHostsOut + "}");
    QTest::newRow("without HOSTS")
        << QByteArray(R"({"SYSTEM":{},"SENSORS":{)" + vigilIn + "}}")
        << QByteArray(R"({"SYSTEM":)" + kSystemOut + R"(},"SENSORS":{)" + vigilOut + "}}");
    // Without a *SYSTEM group no Vigil entry is created, and other groups are left as they were.
    QTest::newRow("without the *SYSTEM group")
        << QByteArray(R"({"SYSTEM":{},"SENSORS":{)" + engine + R"(},"HOSTS":[]})")
        << QByteArray(R"({"SYSTEM":)" + kSystemOut + R"(},"SENSORS":{)" + engine + R"(},"HOSTS":)" +
                      kHostsOut + "}");
    QTest::newRow("without the Vigil entry")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"VIGIL":{"EXTRA":"{}"}}}})")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"VIGIL":{"EXTRA":"{}"}}}})");
    // *SYSTEM under a key other than SENSORS is never touched.
    QTest::newRow("without SENSORS")
        << QByteArray(R"({"HOSTS":[],"OTHER":{"*SYSTEM":{"*VIGIL":{}}}})")
        << QByteArray(R"({"HOSTS":)" + kHostsOut + R"(,"OTHER":{"*SYSTEM":{"*VIGIL":{}}}})");
    // A *VIGIL entry that lacks EXTRA gets one added.
    QTest::newRow("Vigil entry without EXTRA")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{}}}})")
        << QByteArray(R"({"SENSORS":{"*SYSTEM":{"*VIGIL":{"EXTRA":)" + kVigilExtraOut + "}}}}");
    // Blocks of the wrong type are still present, so they are overwritten with the record's object
    // and array.
    QTest::newRow("SYSTEM and HOSTS of other types")
        << QByteArray(R"({"SYSTEM":"x","HOSTS":{"DOMAIN":"a"}})")
        << QByteArray(R"({"SYSTEM":)" + kSystemOut + R"(},"HOSTS":)" + kHostsOut + "}");
    QTest::newRow("empty document sent back unchanged") << QByteArray("{}") << QByteArray("{}");
}

void TestDeviceSettings::write()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, expected);
    // Guards against a typo in a row: apart from the literal {}, both texts must parse to
    // non-empty objects.
    QVERIFY2(!object(document).isEmpty() || document == "{}", document.constData());
    QVERIFY2(!object(expected).isEmpty() || expected == "{}", expected.constData());

    DeviceFixture f;
    f.device.setReply("GET", kPath, FakeDevice::Reply::json(document));
    f.device.setReply("POST", kPath, FakeDevice::Reply::json(R"({"message":"OK"})"));
    SensorService service(&f.client);
    const Settings record = formRecord();
    service.updateSettings(record);

    QCOMPARE(f.device.requests().size(), 2);
    const FakeDevice::Request post = f.device.requests().at(1);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, kPath);
    // Both sides pass through the same compact form before comparing, so the POST body must match
    // the expected document.
    QCOMPARE(apitest::compact(post.json()), apitest::compact(object(expected)));
    // The record passed in must come back unchanged.
    QCOMPARE(filled(record), filled(formRecord()));
}

void TestDeviceSettings::writeNothingWhenReadFails_data()
{
    QTest::addColumn<FakeDevice::Reply>("getReply");

    QTest::newRow("HTTP error") << FakeDevice::Reply::json("{}", 500, "Internal Server Error");
    QTest::newRow("not JSON") << FakeDevice::Reply::json("<html>");
    QTest::newRow("top-level array") << FakeDevice::Reply::json("[]");
    // A reply that closes the connection without any answer.
    QTest::newRow("connection dropped") << [] {
        FakeDevice::Reply r;
        r.closeWithoutAnswer = true;
        return r;
    }();
}

// Every recorded request must be a GET, and the failure has to reach the operator as exactly one
// box.
void TestDeviceSettings::writeNothingWhenReadFails()
{
    QFETCH(FakeDevice::Reply, getReply);

    DeviceFixture f;
    f.device.setReply("GET", kPath, getReply);
    SensorService service(&f.client);
    service.updateSettings(formRecord());
    // The network layer may repeat a dropped GET by itself; no POST may follow either way.
    QVERIFY(!f.device.requests().isEmpty());
    for (const FakeDevice::Request &r : f.device.requests())
        QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(f.boxes.boxes().size(), 1);
}

QTEST_MAIN(TestDeviceSettings)
#include "tst_devicesettings.moc"
