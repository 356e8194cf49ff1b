// A sensor's alarm and log settings on hostile documents: reading never crashes or
// stalls, and the save's rewrite changes exactly the keys of the one entry it owns: every
// other member of the entry, its group, "SENSORS" and the document reaches the device
// byte for byte in its JSON value, and the entry reads back as what was saved.
#include "api/savesensorservice.h"
#include "api/sensor.h"
#include "api/sensorlogervice.h"
#include "api/sensorlogs.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QJsonDocument>
#include <QtTest>

class FuzzSensorLogs : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// The keys of a sensor's entry that the rewrite may add or change; every other key of the entry
// must reach the device unchanged.
const QStringList kOwned{
    "LOG_ERROR",     "LOG_MANUAL", "ALARM_SLIPPAGE",   "LOG_HUGE_ERROR",   "NAME",
    "EXTRA",         "UNIT_NAME",  "IS_ALARM_ENABLED", "ALARM_UPPERBOUND", "ALARM_LOWERBOUND",
    "ALARM_COOLDOWN"};

// Returns an empty string when the two objects hold the same keys and values apart from the key
// except, otherwise a message tagged with where.
QString sameExcept(const QJsonObject &before, const QJsonObject &after, const QString &except,
                   const QString &where)
{
    QStringList keysBefore = before.keys();
    QStringList keysAfter = after.keys();
    // Adding except to both key lists makes its presence or absence on either side not count.
    // Before {a,b} and after {S,a,b} with except S both sort to [S,a,b].
    if (!keysBefore.contains(except))
        keysBefore.append(except);
    if (!keysAfter.contains(except))
        keysAfter.append(except);
    keysBefore.sort();
    keysAfter.sort();
    if (keysBefore != keysAfter)
        return QStringLiteral("%1: members added or removed").arg(where);
    const QHash<QString, QJsonValue> is = fuzzkit::membersOf(after);
    // The key sets already match, so walking before's members covers every member of after as
    // well.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        if (it.key() != except && !fuzzkit::sameJson(it.value(), is.value(it.key())))
            return QStringLiteral("%1: \"%2\" changed %3")
                .arg(where, it.key().left(40),
                     fuzzkit::whereTheyDiffer(it.value(), is.value(it.key())));
    return {};
}

// The sensor the dialog saves and its new log settings, derived from the input so that a
// kept input repeats exactly: mostly a sensor the document has, with odd values.
void sensorToSave(const QJsonObject &document, const QByteArray &bytes, Sensor *sensor,
                  SensorLogs *logs)
{
    // Seeded from the hash of the input bytes, so a kept failing input draws the same sensor and
    // values again.
    fuzzkit::Generator gen(qHash(bytes));
    QRandomGenerator &rng = gen.random();
    const QJsonObject sensors = document.value("SENSORS").toObject();
    const QStringList groups = sensors.keys();
    // When the document has groups, four draws in five pick an existing group.
    if (!groups.isEmpty() && rng.bounded(5) != 0) {
        sensor->group = groups.at(rng.bounded(int(groups.size())));
        const QStringList ids = sensors.value(sensor->group).toObject().keys();
        // An id is invented when the group holds no sensors, and in one draw in eight otherwise,
        // so missing ids are exercised too.
        sensor->id = ids.isEmpty() || rng.bounded(8) == 0 ? gen.oddString().left(20)
                                                          : ids.at(rng.bounded(int(ids.size())));
    } else {
        // With no groups, or in the fifth draw, both the group and the id are invented.
        sensor->group = gen.oddString().left(20);
        sensor->id = gen.oddString().left(20);
    }
    sensor->name = gen.oddString().left(1000);
    sensor->unitName = gen.oddString().left(50);
    sensor->isBooled = rng.bounded(2);
    sensor->isHide = rng.bounded(2);
    sensor->isAlarmEnabled = rng.bounded(2);
    sensor->alarmUpperBound = gen.oddNumber().toDouble();
    sensor->alarmLowerBound = gen.oddNumber().toDouble();
    // Casting the 32-bit draw to int yields negative cooldowns as well as positive ones.
    sensor->alarmCooldown = int(rng.generate());
    logs->setLogError(gen.oddString().left(3000));
    logs->setLogManual(gen.oddString().left(3000));
    logs->setLogHugeError(gen.oddString().left(3000));
    logs->setAlarmSleepage(int(rng.generate()));
}

QString checkSensorLogs(const QByteArray &bytes)
{
    const QJsonObject document = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    Sensor sensor;
    SensorLogs logs;
    // The sensor is drawn before reading, so the read below uses the same id that is later saved.
    sensorToSave(document, bytes, &sensor, &logs);

    // The dialog's read: a sensor key no group holds reads as the default.
    const SensorLogs read =
        fuzzkit::timed([&] { return SensorLogService::findSensorLog(document, sensor.id); });
    // findSensorLog is given only the id, so the id is searched for in every group, not just
    // sensor.group.
    bool anywhere = false;
    const QJsonObject sensorsBefore = document.value("SENSORS").toObject();
    for (const QJsonValue &group : sensorsBefore)
        anywhere = anywhere || group.toObject().contains(sensor.id);
    // For an id that no group holds, the read must give the default: sleepage 0 and three empty
    // texts.
    if (!anywhere && (read.getAlarmSleepage() != 0 || !read.getLogError().isEmpty() ||
                      !read.getLogManual().isEmpty() || !read.getLogHugeError().isEmpty()))
        return QStringLiteral("settings read for a sensor no group holds");

    // The rewrite works on a copy, so document stays the reference for every comparison that
    // follows.
    QJsonObject rewritten = document;
    const bool saved = fuzzkit::timed(
        [&] { return SaveSensorService::rewriteSensorEntry(rewritten, sensor, logs); });
    // The rewrite must succeed exactly when the drawn group exists and holds the drawn id.
    const bool present = sensorsBefore.contains(sensor.group) &&
                         sensorsBefore.value(sensor.group).toObject().contains(sensor.id);
    if (saved != present)
        return QStringLiteral("rewrite answered %1 for a sensor that is %2")
            .arg(saved)
            .arg(present ? "present" : "missing");
    // A refused rewrite must leave the copy equal to the original document.
    if (!saved)
        return rewritten == document ? QString() : QStringLiteral("refused rewrite changed it");

    // What the device receives: the indented text the client posts, parsed.
    const QByteArray posted =
        fuzzkit::timed([&] { return QJsonDocument(rewritten).toJson(QJsonDocument::Indented); });
    // Comparing the reparsed text rather than rewritten also catches values that do not survive
    // serialisation.
    const QJsonObject written = fuzzkit::replyObject(posted);
    const QJsonObject sensorsAfter = written.value("SENSORS").toObject();
    const QJsonObject groupBefore = sensorsBefore.value(sensor.group).toObject();
    const QJsonObject groupAfter = sensorsAfter.value(sensor.group).toObject();
    const QJsonObject entryBefore = groupBefore.value(sensor.id).toObject();
    const QJsonObject entryAfter = groupAfter.value(sensor.id).toObject();
    // Each level must keep everything except the one child on the path to the entry: the document
    // apart from "SENSORS", "SENSORS" apart from the group, and the group apart from the entry.
    for (const QString &p : {sameExcept(document, written, "SENSORS", "document"),
                             sameExcept(sensorsBefore, sensorsAfter, sensor.group, "SENSORS"),
                             sameExcept(groupBefore, groupAfter, sensor.id, "group")})
        if (!p.isEmpty())
            return p;
    const QHash<QString, QJsonValue> entryWas = fuzzkit::membersOf(entryBefore);
    const QHash<QString, QJsonValue> entryIs = fuzzkit::membersOf(entryAfter);
    // Keys outside kOwned that were in the entry must keep their exact JSON value.
    for (auto it = entryWas.constBegin(); it != entryWas.constEnd(); ++it)
        if (!kOwned.contains(it.key()) && !fuzzkit::sameJson(it.value(), entryIs.value(it.key())))
            return QStringLiteral("entry: \"%1\" changed").arg(it.key().left(40));
    // No key outside kOwned may appear; owned keys may appear or change freely.
    for (auto it = entryIs.constBegin(); it != entryIs.constEnd(); ++it)
        if (!kOwned.contains(it.key()) && !entryWas.contains(it.key()))
            return QStringLiteral("entry: \"%1\" appeared").arg(it.key().left(40));

    // The entry reads back as what was saved.
    SensorLogs back;
    // The saved entry is read back with the same parser the dialog uses for log settings.
    back.SensorLogsParse(entryAfter);
    if (back.getLogError() != logs.getLogError() || back.getLogManual() != logs.getLogManual() ||
        back.getLogHugeError() != logs.getLogHugeError() ||
        back.getAlarmSleepage() != logs.getAlarmSleepage())
        return QStringLiteral("log settings read back differently: %1")
            .arg(fuzzkit::firstDifference(
                {back.getLogError(), back.getLogManual(), back.getLogHugeError(),
                 QString::number(back.getAlarmSleepage())},
                {logs.getLogError(), logs.getLogManual(), logs.getLogHugeError(),
                 QString::number(logs.getAlarmSleepage())}));
    Sensor card;
    // The same entry read as a sensor card must give back the sensor fields that were saved.
    card.parseSensor(entryAfter);
    // Fields are compared as text. Seventeen significant digits identify any finite double
    // uniquely, so a bound changed by one bit is caught.
    const auto fields = [](const Sensor &x) {
        return QStringList{x.name,
                           x.unitName,
                           QString::number(x.isBooled),
                           QString::number(x.isHide),
                           QString::number(x.isAlarmEnabled),
                           QString::number(x.alarmUpperBound, 'g', 17),
                           QString::number(x.alarmLowerBound, 'g', 17),
                           QString::number(x.alarmCooldown)};
    };
    if (fields(card) != fields(sensor))
        return QStringLiteral("sensor settings read back differently: %1")
            .arg(fuzzkit::firstDifference(fields(card), fields(sensor)));
    return {};
}
} // namespace

void FuzzSensorLogs::hostileReplies()
{
    const QList<QJsonObject> valid{fuzzkit::simulatorReply("GET", "/settings/deviceSettings")};
    // More than one group is required, so drawn sensors can land in different groups.
    QVERIFY(valid.first().value("SENSORS").toObject().size() > 1);
    fuzzkit::Campaign campaign("sensorlogs", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/sensorlogs"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkSensorLogs);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSensorLogs)
#include "tst_sensorlogs.moc"
