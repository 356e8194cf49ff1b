// The settings tab's read-modify-write on hostile documents: the document it sends back,
// once the device has parsed it, keeps every member the console does not own byte for byte
// in its JSON value, and reads back as exactly what the operator saved.
#include "api/sensorservice.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Qt Test object with one slot that runs the settings fuzz campaign; QTEST_GUILESS_MAIN at the end
// drives it with no GUI.
class FuzzSettingsDocument : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// The SYSTEM members the console owns and may rewrite; keptMembers skips these when it compares
// SYSTEM before and after.
const QStringList kSystemKeys{"VIN",        "MANUFACTURER", "OPERATOR", "TP",
                              "GOS_NUMBER", "REG_NUMBER",   "GROUP",    "FACTORTY_NUMBER"};

// Members of `before` other than `owned` must be in `after`, unchanged.
QString keptMembers(const QJsonObject &before, const QJsonObject &after, const QStringList &owned,
                    const QString &where)
{
    // The first loop reports an owned-free key that was removed or changed, the second a new key
    // that is not owned. The hashes have no set order, so when several keys differ, which one is
    // reported is not fixed.
    const QHash<QString, QJsonValue> was = fuzzkit::membersOf(before);
    const QHash<QString, QJsonValue> is = fuzzkit::membersOf(after);
    for (auto it = was.constBegin(); it != was.constEnd(); ++it) {
        if (owned.contains(it.key()))
            continue;
        const auto now = is.constFind(it.key());
        if (now == is.constEnd())
            return QStringLiteral("%1: \"%2\" is gone").arg(where, it.key());
        if (!fuzzkit::sameJson(it.value(), now.value()))
            return QStringLiteral("%1: \"%2\" changed %3")
                .arg(where, it.key(), fuzzkit::whereTheyDiffer(it.value(), now.value()));
    }
    for (auto it = is.constBegin(); it != is.constEnd(); ++it)
        if (!was.contains(it.key()) && !owned.contains(it.key()))
            return QStringLiteral("%1: \"%2\" appeared").arg(where, it.key());
    // An empty string means every kept member passed; callers test isEmpty().
    return {};
}

// What the operator might have typed into the form, derived from the input so that a
// kept input repeats exactly.
Settings edited(Settings s, const QByteArray &bytes)
{
    // The seed comes only from the input bytes, so a failing input replayed from the corpus makes
    // the same edits.
    fuzzkit::Generator gen(qHash(bytes));
    QRandomGenerator &rng = gen.random();
    for (QString *field :
         {&s.serial, &s.factory, &s.exhuyant, &s.fleet, &s.side, &s.gosNumber, &s.factoryNumber,
          &s.group, &s.adres, &s.userName, &s.userPassword, &s.vigilSerial})
        if (rng.bounded(3) == 0)
            *field = gen.oddString().left(2000);
    // Half the time the server list is touched: 0 to 3 rows appended (bounded(0, 4) excludes 4),
    // each with a host of up to 100 characters and a port text from the table, then half the time
    // one random row removed.
    if (rng.bounded(2) == 0) {
        static const char *const ports[] = {"8080", "0",  "-1",          "65536", "abc", "",
                                            " 80",  "+5", "99999999999", "08",    "1e3"};
        for (int i = 0, n = rng.bounded(0, 4); i < n; ++i)
            s.servers.append({gen.oddString().left(100),
                              QString::fromLatin1(ports[rng.bounded(int(std::size(ports)))])});
        if (!s.servers.isEmpty() && rng.bounded(2) == 0)
            s.servers.removeAt(rng.bounded(int(s.servers.size())));
    }
    return s;
}

// The port the test expects parseSettings to give back: base-10 toInt, or 0 when it fails. For
// example "08" gives "8", "+5" gives "5", "65536" stays "65536" because no range is checked, and
// "1e3" or "99999999999" (too large for int) give "0".
QString portAsRead(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return QString::number(ok ? port : 0);
}

// Returns an empty string when the round trip holds, otherwise a description of the first rule
// broken. The input is parsed, edited as an operator would, written back by applySettings,
// serialised indented and parsed again.
QString checkRoundTrip(const QByteArray &bytes)
{
    const QJsonObject document = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    const Settings saved =
        edited(fuzzkit::timed([&] { return SensorService::parseSettings(document); }), bytes);
    const QByteArray posted = fuzzkit::timed([&] {
        return QJsonDocument(SensorService::applySettings(document, saved))
            .toJson(QJsonDocument::Indented);
    });
    // What the device receives: the indented text the client posts, parsed.
    const QJsonObject written = fuzzkit::replyObject(posted);
    // A non-empty input that comes back as an empty object, or the reverse, fails here.
    if (written.isEmpty() != document.isEmpty())
        return QStringLiteral("the written document is not an object");

    // Top-level members other than the three the console writes must survive unchanged, and no
    // other member may be added.
    if (QString p = keptMembers(document, written, {"SYSTEM", "SENSORS", "HOSTS"}, "top");
        !p.isEmpty())
        return p;
    const bool hasSystem = document.contains("SYSTEM");
    if (hasSystem != written.contains("SYSTEM"))
        return QStringLiteral("SYSTEM appeared or vanished");
    if (hasSystem) {
        if (QString p = keptMembers(document.value("SYSTEM").toObject(),
                                    written.value("SYSTEM").toObject(), kSystemKeys, "SYSTEM");
            !p.isEmpty())
            return p;
    }

    // toObject() gives an empty object for a missing or non-object value. hasVigil needs SENSORS
    // and its *SYSTEM to be objects and *VIGIL to be present, of any type.
    const QJsonObject sensorsBefore = document.value("SENSORS").toObject();
    const QJsonObject systemBefore = sensorsBefore.value("*SYSTEM").toObject();
    const bool hasVigil = document.value("SENSORS").isObject() &&
                          document.value("SENSORS").toObject().value("*SYSTEM").isObject() &&
                          systemBefore.contains("*VIGIL");
    if (!hasVigil) {
        // Without a Vigil entry the console must leave SENSORS alone, both its value and whether
        // the key exists.
        if (!fuzzkit::sameJson(document.value("SENSORS"), written.value("SENSORS")) ||
            document.contains("SENSORS") != written.contains("SENSORS"))
            return QStringLiteral("SENSORS changed without a Vigil entry");
    } else {
        // At each level only the one member the console owns may differ: *SYSTEM inside SENSORS,
        // *VIGIL inside *SYSTEM, EXTRA inside *VIGIL.
        const QJsonObject sensorsAfter = written.value("SENSORS").toObject();
        const QJsonObject systemAfter = sensorsAfter.value("*SYSTEM").toObject();
        for (const QString &p :
             {keptMembers(sensorsBefore, sensorsAfter, {"*SYSTEM"}, "SENSORS"),
              keptMembers(systemBefore, systemAfter, {"*VIGIL"}, "*SYSTEM"),
              keptMembers(systemBefore.value("*VIGIL").toObject(),
                          systemAfter.value("*VIGIL").toObject(), {"EXTRA"}, "*VIGIL")})
            if (!p.isEmpty())
                return p;
    }
    // The HOSTS value may change because the server list is written there, but the key must not
    // appear or vanish.
    if (document.contains("HOSTS") != written.contains("HOSTS"))
        return QStringLiteral("HOSTS appeared or vanished");

    // Read back, the document shows what was saved, in every block it has.
    const Settings read = SensorService::parseSettings(written);
    // The eight SYSTEM fields are compared in order as one list; firstDifference names the first
    // mismatch for the message.
    if (hasSystem && QStringList{read.serial, read.factory, read.exhuyant, read.fleet, read.side,
                                 read.gosNumber, read.factoryNumber, read.group} !=
                         QStringList{saved.serial, saved.factory, saved.exhuyant, saved.fleet,
                                     saved.side, saved.gosNumber, saved.factoryNumber, saved.group})
        return QStringLiteral("SYSTEM reads back differently: %1")
            .arg(fuzzkit::firstDifference(
                {read.serial, read.factory, read.exhuyant, read.fleet, read.side, read.gosNumber,
                 read.factoryNumber, read.group},
                {saved.serial, saved.factory, saved.exhuyant, saved.fleet, saved.side,
                 saved.gosNumber, saved.factoryNumber, saved.group}));
    // The four connection fields are checked only when the input had a Vigil entry to hold them.
    if (hasVigil &&
        QStringList{read.adres, read.userName, read.userPassword, read.vigilSerial} !=
            QStringList{saved.adres, saved.userName, saved.userPassword, saved.vigilSerial})
        return QStringLiteral("the Vigil connection reads back differently: %1")
            .arg(fuzzkit::firstDifference(
                {read.adres, read.userName, read.userPassword, read.vigilSerial},
                {saved.adres, saved.userName, saved.userPassword, saved.vigilSerial}));
    // The expected list is the saved one with each port normalised by portAsRead. The rows lambda
    // flattens the pairs into host, port, host, port, so one comparison checks the order and both
    // halves of every row.
    if (document.contains("HOSTS")) {
        QList<QPair<QString, QString>> want = saved.servers;
        for (auto &server : want)
            server.second = portAsRead(server.second);
        const auto rows = [](const QList<QPair<QString, QString>> &servers) {
            QStringList out;
            for (const auto &server : servers)
                out << server.first << server.second;
            return out;
        };
        if (rows(read.servers) != rows(want))
            return QStringLiteral("the servers read back differently: %1")
                .arg(fuzzkit::firstDifference(rows(read.servers), rows(want)));
    }
    return {};
}
} // namespace

// Seeds the campaign with the simulator's settings reply, which must contain HOSTS so the server
// list is exercised. The corpus lives in the source tree, inputsPerRun sets the count, and the
// test fails if any input failed.
void FuzzSettingsDocument::hostileReplies()
{
    const QList<QJsonObject> valid{fuzzkit::simulatorReply("GET", "/settings/deviceSettings")};
    QVERIFY(valid.first().contains("HOSTS"));
    fuzzkit::Campaign campaign("settingsdocument",
                               testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/settingsdocument"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkRoundTrip);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSettingsDocument)
#include "tst_settingsdocument.moc"
