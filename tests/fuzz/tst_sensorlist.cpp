// The sensor list reader on hostile replies: it never crashes or stalls, and makes one
// record of every object in "sensors" and of nothing else.
#include "api/getsensors_r.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QJsonArray>
#include <QtTest>

class FuzzSensorList : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

// Builds one seed per group key in the simulator's tree by asking for that group's sensors.
void FuzzSensorList::hostileReplies()
{
    QList<QJsonObject> valid;
    const QJsonObject tree = fuzzkit::simulatorReply("GET", "/data/getDeviceSensorsTree");
    for (const QString &group : tree.value("groups").toObject().keys())
        valid.append(fuzzkit::simulatorReply("POST", "/data/getDeviceSensors", {{"group", group}}));
    // At least the first seed must hold sensors, so mutations start from a real list.
    QVERIFY(!valid.isEmpty() && !valid.first().value("sensors").toArray().isEmpty());

    fuzzkit::Campaign campaign("sensorlist", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/sensorlist"));
    campaign.run(valid, fuzzkit::inputsPerRun(), [](const QByteArray &bytes) -> QString {
        const QJsonObject reply = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
        GetSensorsR response;
        // parseResponse fills response in place; only its result, not a return value, is checked.
        fuzzkit::timed([&] { response.parseResponse(reply); });

        const QJsonValue list = reply.value("sensors");
        // toArray on a missing or non-array member gives an empty array, so the count is then 0.
        qsizetype objects = 0;
        // Numbers, strings and nulls in the array are not counted, because they must make no
        // record.
        for (const QJsonValue &element : list.toArray())
            objects += element.isObject();
        // Each object in the array must give exactly one record. An array holding two objects and
        // a number, for example, must give 2.
        if (response.getSensors().size() != objects)
            return QStringLiteral("%1 records for %2 objects in \"sensors\"")
                .arg(response.getSensors().size())
                .arg(objects);
        return {};
    });
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSensorList)
#include "tst_sensorlist.moc"
