#include "api/newincidents.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// The count of new incidents against a baseline taken from the device's own newest
// incident.
class TestNewIncidents : public QObject
{
    Q_OBJECT

private slots:
    void count_data();
    void count();
    void acknowledgeMovesTheBaseline();
    void pageReadsWholeSeconds();
};

namespace {
// "start:id" items, newest first as the device orders them.
QList<NewIncidents::Incident> page(const QString &items)
{
    QList<NewIncidents::Incident> result;
    for (const QString &item : items.split(QLatin1Char(','), Qt::SkipEmptyParts))
        result.append(
            {item.section(QLatin1Char(':'), 0, 0).toLongLong(), item.section(QLatin1Char(':'), 1)});
    return result;
}
} // namespace

// clang-format off
void TestNewIncidents::count_data()
{
    QTest::addColumn<QString>("atConnect");
    QTest::addColumn<QString>("later");
    QTest::addColumn<int>("count");

    QTest::newRow("nothing new") << "100:a,90:b" << "100:a,90:b" << 0;
    QTest::newRow("two newer") << "100:a,90:b" << "120:c,110:d,100:a,90:b" << 2;
    QTest::newRow("in the baseline's own second") << "100:a" << "100:b,100:a" << 1;
    QTest::newRow("oldest dropped by the device") << "100:a,90:b,80:c" << "105:d,100:a" << 1;
    QTest::newRow("all old ones dropped, one new") << "100:a,90:b" << "101:e" << 1;
    QTest::newRow("an older one still going on is listed") << "100:a" << "100:a,50:z" << 0;
    QTest::newRow("none yet") << "" << "5:a,3:b" << 2;
    QTest::newRow("none yet and none since") << "" << "" << 0;
}
// clang-format on

void TestNewIncidents::count()
{
    QFETCH(QString, atConnect);
    QFETCH(QString, later);
    QFETCH(int, count);

    NewIncidents incidents;
    QVERIFY(!incidents.hasBaseline());
    QCOMPARE(incidents.fetchFrom(), 1);
    incidents.take(page(atConnect));
    QCOMPARE(incidents.count(), 0);
    QCOMPARE(incidents.fetchFrom(), atConnect.isEmpty() ? 1 : page(atConnect).first().start);
    incidents.take(page(later));
    QCOMPARE(incidents.count(), count);
}

void TestNewIncidents::acknowledgeMovesTheBaseline()
{
    NewIncidents incidents;
    incidents.take(page("100:a"));
    incidents.take(page("110:b,100:a"));
    QCOMPARE(incidents.count(), 1);
    incidents.acknowledge();
    QCOMPARE(incidents.count(), 0);
    QCOMPARE(incidents.fetchFrom(), 110);
    incidents.take(page("110:b,100:a"));
    QCOMPARE(incidents.count(), 0);
    incidents.take(page("110:c,110:b,100:a"));
    QCOMPARE(incidents.count(), 1);
}

void TestNewIncidents::pageReadsWholeSeconds()
{
    const QJsonArray alarms{
        QJsonObject{{"start_time", 1700000000.9}, {"sensor_group", "g"}, {"sensor_id", "s"}},
        QJsonObject{{"start_time", "1700000000"}, {"sensor_group", "g"}},
        QJsonObject{{"sensor_group", "g"}},
        QJsonValue(5),
    };
    const QList<NewIncidents::Incident> read =
        NewIncidents::parsePage(QJsonObject{{"alarms", alarms}});
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().start, 1700000000);
}

QTEST_MAIN(TestNewIncidents)
#include "tst_newincidents.moc"
