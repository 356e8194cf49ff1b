// The simulated device's model: one settings document from which the sensor list, the tree,
// the history, the incidents, the journal and the track all follow.
#include "tools/devicesim/devicemodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <cmath>

using devicesim::DeviceModel;

namespace {

constexpr qint64 kNow = 1767258000; // 2026-01-01 09:00 UTC

// Keys that every sensor entry in the settings document must carry, the group's *NAME entry
// included; settingsDocumentIsComplete checks each one.
const QStringList kEntryKeys = {
    QStringLiteral("NAME"),
    QStringLiteral("UNIT_NAME"),
    QStringLiteral("EXTRA"),
    QStringLiteral("IS_ALARM_ENABLED"),
    QStringLiteral("ALARM_UPPERBOUND"),
    QStringLiteral("ALARM_LOWERBOUND"),
    QStringLiteral("ALARM_COOLDOWN"),
    QStringLiteral("LOG_ERROR"),
    QStringLiteral("LOG_MANUAL"),
    QStringLiteral("ALARM_SLIPPAGE"),
    QStringLiteral("LOG_HUGE_ERROR"),
};

// On invalid JSON, or when the top level is not an object, this returns an empty object after a
// warning, so the test fails on a later comparison instead of stopping the run.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString();
    return doc.object();
}

// Only JSON numbers count, so the string "3" fails; 3.0 passes and 3.5 fails. A missing key is
// undefined and fails too.
bool isWhole(const QJsonValue &v)
{
    return v.isDouble() && v.toDouble() == std::floor(v.toDouble());
}

// A number with at most two decimals, as the device reports measurements.
bool isHundredths(const QJsonValue &v)
{
    // Scaling by 100 and allowing 1e-6 absorbs binary rounding: 0.1 becomes 10.000000000000002 and
    // passes, 87.25 becomes exactly 8725, while 87.255 is half a hundredth off and fails.
    const double h = v.toDouble() * 100;
    return v.isDouble() && std::abs(h - std::round(h)) < 1e-6;
}

// The key must be "GROUP/SENSOR" with a slash, or parts[1] is out of range. Only the data array is
// returned; the timestamps are dropped.
QList<double> seriesValues(const DeviceModel &model, const QString &key, qint64 start, qint64 end)
{
    const QStringList parts = key.split(QLatin1Char('/'));
    QList<double> out;
    const QJsonObject reply = parse(model.seriesJson(parts[0], parts[1], start, end));
    for (const QJsonValue &v : reply[QStringLiteral("data")].toArray())
        out.append(v.toDouble());
    return out;
}

// If the group or the id is absent, the chained lookups give an undefined value and this returns
// an empty object.
QJsonObject sensorEntry(const QJsonObject &doc, const QString &group, const QString &id)
{
    return doc[QStringLiteral("SENSORS")][group][id].toObject();
}

// QJsonObject lookups return copies, so each level is copied out, changed and written back in
// turn. An empty entry deletes the id, which is how settingsChangeTheSensors removes OIL_TEMP.
void setEntry(QJsonObject &doc, const QString &group, const QString &id, const QJsonObject &entry)
{
    QJsonObject sensors = doc[QStringLiteral("SENSORS")].toObject();
    QJsonObject g = sensors[group].toObject();
    if (entry.isEmpty())
        g.remove(id);
    else
        g[id] = entry;
    sensors[group] = g;
    doc[QStringLiteral("SENSORS")] = sensors;
}

// The model's clock reads the member now, so a test moves time by assigning to it. The clock
// lambda captures this, so a copy or move of Pinned would leave its model's clock pointing at the
// original object.
struct Pinned
{
    explicit Pinned(quint64 seed = 1, qint64 at = kNow)
        : model(seed, 24)
        , now(at)
    {
        model.setClock([this] { return now; });
    }
    DeviceModel model;
    qint64 now;
};

} // namespace

class TestDeviceModel : public QObject
{
    Q_OBJECT

private slots:
    void treeMatchesSensorLists();
    void settingsDocumentIsComplete();
    void seriesWindow_data();
    void seriesWindow();
    void seriesIsDeterministic();
    void seriesShapes_data();
    void seriesShapes();
    void liveValuesMoveWithTheClock();
    void incidentsFollowTheHistory();
    void journalHasEveryLevel();
    void settingsChangeTheSensors();
    void trackIsADrive();
};

void TestDeviceModel::treeMatchesSensorLists()
{
    Pinned p;
    const QJsonObject groups = p.model.sensorsTree()[QStringLiteral("groups")].toObject();
    QVERIFY(groups.contains(QStringLiteral("*SYSTEM")));
    QCOMPARE(groups[QStringLiteral("*SYSTEM")][QStringLiteral("name")].toString(),
             QStringLiteral("*SYSTEM"));
    QVERIFY(groups[QStringLiteral("*SYSTEM")][QStringLiteral("sensors")].toObject().contains(
        QStringLiteral("*VIGIL")));
    // Six groups in all, *SYSTEM among them.
    QCOMPARE(groups.size(), 6);

    int flags = 0, hidden = 0, alarms = 0;
    for (auto g = groups.begin(); g != groups.end(); ++g) {
        const QString name = g.value()[QStringLiteral("name")].toString();
        const QJsonObject treeSensors = g.value()[QStringLiteral("sensors")].toObject();
        QVERIFY(!name.isEmpty());
        // *NAME carries the group's display name and is never listed as a sensor in the tree.
        QVERIFY2(!treeSensors.contains(QStringLiteral("*NAME")), qPrintable(g.key()));
        if (g.key() != QLatin1String("*SYSTEM")) {
            // Only the ordinary groups are held to 6 to 12 sensors and to names that begin with a
            // Cyrillic letter; *SYSTEM is exempt from both.
            QVERIFY2(treeSensors.size() >= 6 && treeSensors.size() <= 12, qPrintable(g.key()));
            QVERIFY2(name.at(0).script() == QChar::Script_Cyrillic, qPrintable(name));
        }

        const QJsonArray list = p.model.sensorList(g.key())[QStringLiteral("sensors")].toArray();
        // The list has exactly one entry more than the tree: the group's *NAME entry, which is
        // checked against the tree's group name and then skipped.
        QCOMPARE(list.size(), treeSensors.size() + 1);
        QSet<QString> listed;
        for (const QJsonValue &v : list) {
            const QJsonObject s = v.toObject();
            const QString id = s[QStringLiteral("ID")].toString();
            QCOMPARE(s[QStringLiteral("GROUP")].toString(), g.key());
            QVERIFY(isWhole(s[QStringLiteral("ALARM_COOLDOWN")]));
            QVERIFY(s[QStringLiteral("ALARM_LOWERBOUND")].isDouble());
            QVERIFY(s[QStringLiteral("ALARM_UPPERBOUND")].isDouble());
            QVERIFY(s[QStringLiteral("IS_ALARM_ENABLED")].isBool());
            QVERIFY(s[QStringLiteral("IS_ENABLED")].isBool());
            QVERIFY(s[QStringLiteral("LAST_VALUE")].isDouble());
            QVERIFY(s[QStringLiteral("UNIT_NAME")].isString());
            // EXTRA is a string that must itself parse as a JSON object; its isBool and isHide
            // flags are read from it below.
            const QJsonDocument extra =
                QJsonDocument::fromJson(s[QStringLiteral("EXTRA")].toString().toUtf8());
            QVERIFY2(extra.isObject(), qPrintable(id));
            if (id == QLatin1String("*NAME")) {
                QCOMPARE(s[QStringLiteral("NAME")].toString(), name);
                continue;
            }
            listed.insert(id);
            QCOMPARE(s[QStringLiteral("NAME")].toString(), treeSensors[id].toString());
            // The bools add as 0 or 1, so flags, hidden and alarms count across every group; all
            // three need enough sensors of each kind for the UI to show.
            flags += extra[QStringLiteral("isBool")].toBool();
            hidden += extra[QStringLiteral("isHide")].toBool();
            alarms += s[QStringLiteral("IS_ALARM_ENABLED")].toBool();
        }
        const QStringList treeKeys = treeSensors.keys();
        // The same ids must appear in both the list and the tree, compared as sets so order is
        // ignored.
        QCOMPARE(listed, QSet<QString>(treeKeys.begin(), treeKeys.end()));
    }
    QVERIFY(flags >= 3);
    QVERIFY(hidden >= 3);
    QVERIFY(alarms >= 5);
    // An unknown group yields an empty sensors array rather than a missing key or an error.
    QVERIFY(p.model.sensorList(QStringLiteral("NO_SUCH_GROUP"))[QStringLiteral("sensors")]
                .toArray()
                .isEmpty());
}

void TestDeviceModel::settingsDocumentIsComplete()
{
    // defaultSettings is called without a model, so the document checked here is the one every new
    // model starts from.
    const QJsonObject doc = DeviceModel::defaultSettings();
    const QJsonObject system = doc[QStringLiteral("SYSTEM")].toObject();
    for (const char *key : {"VIN", "MANUFACTURER", "OPERATOR", "TP", "GOS_NUMBER", "REG_NUMBER",
                            "GROUP", "FACTORTY_NUMBER"}) {
        QVERIFY2(system[QLatin1String(key)].isString(), key);
        QVERIFY2(!system[QLatin1String(key)].toString().isEmpty(), key);
    }

    const QJsonObject sensors = doc[QStringLiteral("SENSORS")].toObject();
    for (auto g = sensors.begin(); g != sensors.end(); ++g) {
        const QJsonObject group = g.value().toObject();
        QVERIFY2(group.contains(QStringLiteral("*NAME")), qPrintable(g.key()));
        // Every entry of every group, *NAME included, must carry each of kEntryKeys; cooldown and
        // slippage must be whole numbers.
        for (auto e = group.begin(); e != group.end(); ++e) {
            const QJsonObject entry = e.value().toObject();
            for (const QString &key : kEntryKeys)
                QVERIFY2(entry.contains(key), qPrintable(g.key() + '/' + e.key() + ' ' + key));
            QVERIFY(isWhole(entry[QStringLiteral("ALARM_COOLDOWN")]));
            QVERIFY(isWhole(entry[QStringLiteral("ALARM_SLIPPAGE")]));
        }
    }

    const QJsonObject vigil =
        QJsonDocument::fromJson(sensorEntry(doc, QStringLiteral("*SYSTEM"),
                                            QStringLiteral("*VIGIL"))[QStringLiteral("EXTRA")]
                                    .toString()
                                    .toUtf8())
            .object();
    // QJsonObject keeps its keys sorted, so keys() comes in alphabetical order and this requires
    // exactly these four, with no others.
    QCOMPARE(vigil.keys(), QStringList({QStringLiteral("DB_PASSWORD"), QStringLiteral("DB_USER"),
                                        QStringLiteral("IP"), QStringLiteral("SERIAL")}));
    for (const QJsonValue &v : vigil)
        QVERIFY(v.isString());

    // At least one host, each with a string domain and a whole-number port.
    const QJsonArray hosts = doc[QStringLiteral("HOSTS")].toArray();
    QVERIFY(!hosts.isEmpty());
    for (const QJsonValue &h : hosts) {
        QVERIFY(h[QStringLiteral("DOMAIN")].isString());
        QVERIFY(isWhole(h[QStringLiteral("PORT")]));
    }
}

void TestDeviceModel::seriesWindow_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("first");

    // Start and end are both inclusive at one sample per second: kNow - 99 through kNow gives 100
    // samples.
    QTest::newRow("last 100 seconds") << kNow - 99 << kNow << 100 << kNow - 99;
    QTest::newRow("end in milliseconds is clipped to now")
        << kNow - 99 << kNow * 1000 << 100 << kNow - 99;
    // Asking from 1 is clipped to the start of the history, which lies 24 * 3600 seconds before
    // kNow, so 86401 samples come back.
    QTest::newRow("whole history") << qint64(1) << kNow << 24 * 3600 + 1 << kNow - 24 * 3600;
    QTest::newRow("one second") << kNow - 7 << kNow - 7 << 1 << kNow - 7;
    // These three rows give empty arrays; first is then never read.
    QTest::newRow("future") << kNow + 10 << kNow + 20 << 0 << qint64(0);
    QTest::newRow("start after end") << kNow - 5 << kNow - 10 << 0 << qint64(0);
    QTest::newRow("before the history") << qint64(1) << kNow - 25 * 3600 << 0 << qint64(0);
}

void TestDeviceModel::seriesWindow()
{
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(int, count);
    QFETCH(qint64, first);

    Pinned p;
    const QJsonObject reply = parse(
        p.model.seriesJson(QStringLiteral("ENGINE"), QStringLiteral("COOLANT_TEMP"), start, end));
    const QJsonArray data = reply[QStringLiteral("data")].toArray();
    const QJsonArray stamps = reply[QStringLiteral("timestamp")].toArray();
    QCOMPARE(data.size(), count);
    QCOMPARE(stamps.size(), count);
    int fractional = 0;
    for (int i = 0; i < count; ++i) {
        QVERIFY(isHundredths(data[i]));
        // Counts samples with a fractional part; more than half must have one, as the check after
        // the loop requires.
        fractional += !isWhole(data[i]);
        // Timestamps are consecutive seconds starting at first.
        QCOMPARE(qint64(stamps[i].toDouble()), first + i);
    }
    // Real sensors do not report in whole degrees.
    QVERIFY2(count == 0 || fractional * 2 > count, qPrintable(QString::number(fractional)));
}

void TestDeviceModel::seriesIsDeterministic()
{
    // Two models with seed 7 must produce identical JSON text for the same window, and seed 8 must
    // differ, for every sensor in the list.
    Pinned a(7), b(7), c(8);
    for (const char *key :
         {"ELECTRICS/VOLTAGE", "BODY/OUTSIDE_TEMP", "ENGINE/VIBRATION", "ENGINE/FUEL_COUNTER"}) {
        const QStringList gs = QString::fromLatin1(key).split(QLatin1Char('/'));
        QCOMPARE(a.model.seriesJson(gs[0], gs[1], kNow - 3600, kNow),
                 b.model.seriesJson(gs[0], gs[1], kNow - 3600, kNow));
        QVERIFY2(a.model.seriesJson(gs[0], gs[1], kNow - 3600, kNow) !=
                     c.model.seriesJson(gs[0], gs[1], kNow - 3600, kNow),
                 key);
    }
    const QString g = QStringLiteral("ELECTRICS");
    // Parsed before comparing, so key order and spacing in the reply do not matter; a sensor with
    // no series and an unknown sensor both answer with two empty arrays.
    QCOMPARE(
        parse(a.model.seriesJson(QStringLiteral("*SYSTEM"), QStringLiteral("*VIGIL"), 1, kNow)),
        parse("{\"data\":[],\"timestamp\":[]}"));
    QCOMPARE(parse(a.model.seriesJson(g, QStringLiteral("NO_SUCH"), 1, kNow)),
             parse("{\"data\":[],\"timestamp\":[]}"));
}

// Each kind of sensor moves in its own way, told apart by how far it goes from one second
// to the next compared with how far it goes over the day.
void TestDeviceModel::seriesShapes_data()
{
    QTest::addColumn<QString>("sensor");
    // Mean |change per second| over the day's range (5th to 95th percentile, so that an
    // excursion does not count).
    QTest::addColumn<double>("minStep");
    // A step value is the mean absolute change per second divided by that range: a range of 10
    // with a mean change of 0.02 gives 0.002, within the smooth rows' limit of 0.005.
    QTest::addColumn<double>("maxStep");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("temperature drifts smoothly") << "BODY/OUTSIDE_TEMP" << 0.0 << 0.005 << false;
    QTest::newRow("coolant drifts smoothly") << "ENGINE/COOLANT_TEMP" << 0.0 << 0.005 << false;
    QTest::newRow("voltage jitters a little") << "ELECTRICS/VOLTAGE" << 0.03 << 0.2 << false;
    QTest::newRow("vibration fills its range") << "ENGINE/VIBRATION" << 0.2 << 1.0 << false;
    QTest::newRow("fuel counter wraps") << "ENGINE/FUEL_COUNTER" << 0.0 << 1.0 << true;
}

void TestDeviceModel::seriesShapes()
{
    QFETCH(QString, sensor);
    QFETCH(double, minStep);
    QFETCH(double, maxStep);
    QFETCH(bool, wraps);
    // The same limits must hold for three different seeds, so the shape does not depend on one
    // lucky draw.
    for (quint64 seed : {1, 2, 3}) {
        Pinned p(seed);
        const QList<double> v = seriesValues(p.model, sensor, kNow - 24 * 3600, kNow);
        QCOMPARE(v.size(), 24 * 3600 + 1);
        QList<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // With 86401 samples, size / 20 is 4320, so low is sorted[4320] and high is sorted[82080],
        // roughly the 5th and 95th percentiles.
        const double low = sorted.at(sorted.size() / 20);
        const double high = sorted.at(sorted.size() - 1 - sorted.size() / 20);
        const double range = high - low;
        QVERIFY(range > 0);
        double moved = 0;
        int drops = 0;
        for (int i = 1; i < v.size(); ++i) {
            const double d = v[i] - v[i - 1];
            moved += std::abs(d);
            if (wraps && d < 0) {
                // A counter only goes back when it starts over.
                QVERIFY2(d < -0.9 * range, qPrintable(QString::number(d)));
                ++drops;
            }
        }
        const double step = moved / (v.size() - 1) / range;
        const QString what =
            QStringLiteral("seed %1: step %2 of %3").arg(seed).arg(step).arg(range);
        QVERIFY2(step >= minStep && step <= maxStep, qPrintable(what));
        if (wraps) {
            // At least 2.5 litres an hour go through even an idling engine.
            QVERIFY2(drops >= 50, qPrintable(what + QStringLiteral(", %1 wraps").arg(drops)));
            // The counter's values always stay in [0, 1), across all three seeds.
            QVERIFY(sorted.first() >= 0 && sorted.last() < 1);
        }
    }
}

void TestDeviceModel::liveValuesMoveWithTheClock()
{
    Pinned p;
    // Collects LAST_VALUE for every entry of every group, *NAME entries included, keyed
    // "group/id".
    auto values = [&p] {
        QHash<QString, double> out;
        for (const QString &g : p.model.groupKeys()) {
            for (const QJsonValue &v : p.model.sensorList(g)[QStringLiteral("sensors")].toArray())
                out.insert(g + '/' + v[QStringLiteral("ID")].toString(),
                           v[QStringLiteral("LAST_VALUE")].toDouble());
        }
        return out;
    };
    const QHash<QString, double> before = values();
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QStringList key = it.key().split('/');
        // A card shows the newest sample of the chart.
        double sample = 0;
        // sample returns false for entries that have no series, and those are skipped; every other
        // entry must match the newest sample exactly.
        if (p.model.sample(key[0], key[1], kNow, &sample))
            QVERIFY2(sample == it.value(), qPrintable(it.key()));
    }
    p.now += 5; // one refresh of the console's cards later
    const QHash<QString, double> after = values();
    int moved = 0;
    for (auto it = before.begin(); it != before.end(); ++it)
        moved += after.value(it.key()) != it.value();
    QVERIFY2(moved >= 10, qPrintable(QString::number(moved)));
}

void TestDeviceModel::incidentsFollowTheHistory()
{
    Pinned p;
    const QJsonObject doc = p.model.settings();
    const std::vector<devicesim::Incident> incidents = p.model.incidents();
    QVERIFY(incidents.size() >= 10);
    QSet<QString> sensors;
    for (const devicesim::Incident &i : incidents) {
        const QJsonObject entry = sensorEntry(doc, i.group, i.sensor);
        QVERIFY(entry[QStringLiteral("IS_ALARM_ENABLED")].toBool());
        const double lower = entry[QStringLiteral("ALARM_LOWERBOUND")].toDouble();
        const double upper = entry[QStringLiteral("ALARM_UPPERBOUND")].toDouble();
        // qFatal ends the whole run, not just this test, when an incident names a sensor that has
        // no sample.
        auto outside = [&](qint64 t) {
            double v = 0;
            if (!p.model.sample(i.group, i.sensor, t, &v))
                qFatal("no sample");
            return v < lower || v > upper;
        };
        const QString what = QStringLiteral("%1/%2 at %3").arg(i.group, i.sensor).arg(i.start);
        QVERIFY2(i.start >= p.model.historyStart(), qPrintable(what));
        QVERIFY2(outside(i.start), qPrintable(what));
        // A closed incident is out of bounds at its last second and back in bounds at end, so end
        // is the first second inside: start 100 and end 160 means out at 100 and 159, in at 160.
        // An open one must still be out of bounds at kNow.
        if (i.end >= 0) {
            QVERIFY2(i.end > i.start, qPrintable(what));
            QVERIFY2(outside(i.end - 1), qPrintable(what));
            QVERIFY2(!outside(i.end), qPrintable(what));
        } else {
            QVERIFY2(outside(kNow), qPrintable(what));
        }
        sensors.insert(i.group + '/' + i.sensor);
    }
    // Incidents must come from at least five different sensors.
    QVERIFY(sensors.size() >= 5);

    // The JSON shape: an open incident has no "end_time".
    devicesim::Incident open;
    open.start = kNow - 60;
    open.group = QStringLiteral("ENGINE");
    open.sensor = QStringLiteral("RPM");
    const QJsonObject json = p.model.toJson(open);
    QVERIFY(!json.contains(QStringLiteral("end_time")));
    QCOMPARE(json[QStringLiteral("start_time")].toDouble(), double(kNow - 60));
    // The serial in an incident's JSON is the VIN from the settings.
    QCOMPARE(json[QStringLiteral("serial")].toString(),
             doc[QStringLiteral("SYSTEM")][QStringLiteral("VIN")].toString());
}

void TestDeviceModel::journalHasEveryLevel()
{
    Pinned p;
    const std::vector<devicesim::LogEntry> journal = p.model.journal();
    QSet<int> levels;
    QSet<qint64> incidentStarts;
    for (const devicesim::Incident &i : p.model.incidents())
        incidentStarts.insert(i.start);
    for (const devicesim::LogEntry &e : journal) {
        levels.insert(e.level);
        QVERIFY(!e.message.isEmpty());
        QVERIFY(e.time >= p.model.historyStart() && e.time <= kNow);
        // Every level-3 journal entry sits at the start time of some incident.
        if (e.level == 3)
            QVERIFY(incidentStarts.contains(e.time));
        const QJsonObject json = p.model.toJson(e);
        // The keys come back sorted, so this requires exactly these seven keys on every entry.
        QCOMPARE(json.keys(),
                 QStringList({QStringLiteral("mark"), QStringLiteral("message"),
                              QStringLiteral("sensor_group"), QStringLiteral("sensor_id"),
                              QStringLiteral("serial"), QStringLiteral("threat_level"),
                              QStringLiteral("time")}));
    }
    // Every level from 0 to 4 appears, and no other level does.
    QCOMPARE(levels, QSet<int>({0, 1, 2, 3, 4}));
}

void TestDeviceModel::settingsChangeTheSensors()
{
    Pinned p;
    QJsonObject doc = p.model.settings();
    const QString engine = QStringLiteral("ENGINE");

    // The group's display name comes from the NAME field of its *NAME entry.
    QJsonObject name = sensorEntry(doc, engine, QStringLiteral("*NAME"));
    name[QStringLiteral("NAME")] = QStringLiteral("Мотор");
    setEntry(doc, engine, QStringLiteral("*NAME"), name);

    QJsonObject rpm = sensorEntry(doc, engine, QStringLiteral("RPM"));
    rpm[QStringLiteral("NAME")] = QStringLiteral("Тахометр");
    rpm[QStringLiteral("UNIT_NAME")] = QStringLiteral("rpm");
    rpm[QStringLiteral("EXTRA")] = QStringLiteral("{\"isBool\":false,\"isHide\":true}");
    rpm[QStringLiteral("IS_ALARM_ENABLED")] = false;
    setEntry(doc, engine, QStringLiteral("RPM"), rpm);
    setEntry(doc, engine, QStringLiteral("OIL_TEMP"), {});
    // NEW_ONE starts as a copy of FUEL_RATE's entry, so it carries every required key, and only
    // its name is changed.
    QJsonObject added = sensorEntry(doc, engine, QStringLiteral("FUEL_RATE"));
    added[QStringLiteral("NAME")] = QStringLiteral("Новый датчик");
    setEntry(doc, engine, QStringLiteral("NEW_ONE"), added);

    p.model.setSettings(doc);
    // The model must hand back exactly the document it was given.
    QCOMPARE(p.model.settings(), doc);

    const QJsonObject tree = p.model.sensorsTree()[QStringLiteral("groups")][engine].toObject();
    QCOMPARE(tree[QStringLiteral("name")].toString(), QStringLiteral("Мотор"));
    QCOMPARE(tree[QStringLiteral("sensors")][QStringLiteral("RPM")].toString(),
             QStringLiteral("Тахометр"));
    QVERIFY(!tree[QStringLiteral("sensors")].toObject().contains(QStringLiteral("OIL_TEMP")));
    QCOMPARE(tree[QStringLiteral("sensors")][QStringLiteral("NEW_ONE")].toString(),
             QStringLiteral("Новый датчик"));

    QJsonObject listed;
    for (const QJsonValue &v : p.model.sensorList(engine)[QStringLiteral("sensors")].toArray())
        listed[v[QStringLiteral("ID")].toString()] = v;
    QCOMPARE(listed[QStringLiteral("RPM")][QStringLiteral("UNIT_NAME")].toString(),
             QStringLiteral("rpm"));
    QCOMPARE(listed[QStringLiteral("RPM")][QStringLiteral("EXTRA")].toString(),
             QStringLiteral("{\"isBool\":false,\"isHide\":true}"));
    QVERIFY(!listed.contains(QStringLiteral("OIL_TEMP")));
    QVERIFY(listed.contains(QStringLiteral("NEW_ONE")));

    // With its alarm turned off, RPM must have no incidents left at all.
    for (const devicesim::Incident &i : p.model.incidents())
        QVERIFY(!(i.group == engine && i.sensor == QLatin1String("RPM")));
    double v = 0;
    // The added sensor gets samples, while the removed one has none.
    QVERIFY(p.model.sample(engine, QStringLiteral("NEW_ONE"), kNow, &v));
    QVERIFY(!p.model.sample(engine, QStringLiteral("OIL_TEMP"), kNow, &v));

    // Tighter thresholds mean more incidents, found by the same scan.
    const size_t before = p.model.incidents().size();
    QJsonObject cabin = sensorEntry(doc, QStringLiteral("BODY"), QStringLiteral("CABIN_TEMP"));
    cabin[QStringLiteral("ALARM_UPPERBOUND")] = 21;
    setEntry(doc, QStringLiteral("BODY"), QStringLiteral("CABIN_TEMP"), cabin);
    p.model.setSettings(doc);
    QVERIFY(p.model.incidents().size() > before);
}

void TestDeviceModel::trackIsADrive()
{
    Pinned p;
    const QJsonObject reply = parse(p.model.pointsJson(kNow - 3600, kNow));
    const QJsonArray time = reply[QStringLiteral("time")].toArray();
    const QJsonArray lat = reply[QStringLiteral("latitude")].toArray();
    const QJsonArray lon = reply[QStringLiteral("longitude")].toArray();
    // Points come every 10 seconds with both ends included: 3600 / 10 + 1 = 361.
    QCOMPARE(time.size(), 361);
    QCOMPARE(lat.size(), time.size());
    QCOMPARE(lon.size(), time.size());
    double travelled = 0;
    for (int i = 0; i < time.size(); ++i) {
        QCOMPARE(qint64(time[i].toDouble()) % 10, qint64(0));
        QVERIFY(lat[i].toDouble() > 55.6 && lat[i].toDouble() < 55.9);
        QVERIFY(lon[i].toDouble() > 37.4 && lon[i].toDouble() < 37.8);
        if (i == 0)
            continue;
        QCOMPARE(time[i].toDouble() - time[i - 1].toDouble(), 10.0);
        // Converts each step from degrees to kilometres: 111.2 per degree of latitude, with the
        // longitude change scaled further by 0.563 before the two are combined.
        const double dy = (lat[i].toDouble() - lat[i - 1].toDouble()) * 111.2;
        const double dx = (lon[i].toDouble() - lon[i - 1].toDouble()) * 111.2 * 0.563;
        const double km = std::sqrt(dx * dx + dy * dy);
        QVERIFY2(km < 0.3, qPrintable(QString::number(km))); // under 108 km/h
        // The total distance over the hour must exceed 5 km.
        travelled += km;
    }
    // An hour always holds at least part of a trip (one hour of every hour and a half).
    QVERIFY2(travelled > 5, qPrintable(QString::number(travelled)));
}

QTEST_GUILESS_MAIN(TestDeviceModel)
#include "tst_devicemodel.moc"
