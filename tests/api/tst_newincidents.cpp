/*
 * Checks NewIncidents, which counts incidents the device lists beyond a baseline. The first page
 * given to take() sets the baseline and counts nothing, and each later page is counted against it.
 * acknowledge() moves the baseline to what was last taken, and fetchFrom() gives the start of the
 * next query, kLookBackSecs before the baseline's newest start. The table rows drive take() with
 * hand-made pages, while againstDevice feeds it real fetch() results from a fake device that
 * answers each query from its own incident list, under a pinned console clock.
 */
#include "api/newincidents.h"
#include "tests/support/apitest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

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
    void againstDevice_data();
    void againstDevice();
};

namespace {
// "start:id" items, newest first as the device orders them.
QList<NewIncidents::Incident> page(const QString &items)
{
    QList<NewIncidents::Incident> result;
    // Empty parts are skipped, so an empty string gives an empty page; an item's start is the text
    // before the first colon and its id is everything after it.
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
    // Two incidents in one second are told apart: b shares a's start of 100 yet counts.
    QTest::newRow("in the baseline's own second") << "100:a" << "100:b,100:a" << 1;
    // Incidents the device stops listing neither count nor disturb the count, so only d is new.
    QTest::newRow("oldest dropped by the device") << "100:a,90:b,80:c" << "105:d,100:a" << 1;
    QTest::newRow("all old ones dropped, one new") << "100:a,90:b" << "101:e" << 1;
    // Listed only once it has lasted its cooldown, with its true start: new all the same.
    QTest::newRow("an older one listed late") << "100:a" << "100:a,50:z" << 1;
    // z was on the baseline page, so it is not new even though it is older than a.
    QTest::newRow("an older one seen at connect") << "100:a,50:z" << "100:a,50:z" << 0;
    // With an empty baseline, every incident on the later page counts.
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
    // With no baseline yet, the query starts at 1, the floor fetchFrom() never goes below.
    QCOMPARE(incidents.fetchFrom(), 1);
    incidents.take(page(atConnect));
    QCOMPARE(incidents.count(), 0);
    // The baseline's newest start minus the look-back, floored at 1; for "100:a,90:b" that is 100
    // - kLookBackSecs, which becomes 1 whenever the look-back is 99 or more.
    QCOMPARE(incidents.fetchFrom(),
             atConnect.isEmpty()
                 ? 1
                 : std::max<qint64>(1, page(atConnect).first().start - NewIncidents::kLookBackSecs));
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
    // Acknowledging made b, at 110, the newest of the baseline, so the next query looks back from
    // 110.
    QCOMPARE(incidents.fetchFrom(), std::max<qint64>(1, 110 - NewIncidents::kLookBackSecs));
    // Taking the acknowledged page again counts nothing.
    incidents.take(page("110:b,100:a"));
    QCOMPARE(incidents.count(), 0);
    // c shares b's second of 110 and still counts once.
    incidents.take(page("110:c,110:b,100:a"));
    QCOMPARE(incidents.count(), 1);
}

void TestNewIncidents::pageReadsWholeSeconds()
{
    // Only the first entry is expected to survive, with its fractional start cut to the whole
    // second 1700000000; the other three entries are expected to be dropped.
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

namespace {
// Device-clock origin in seconds; every step's start is an offset from it.
constexpr qint64 kBase = 1700000000;
const QString kPagePath = QStringLiteral("/alarms/getAlarms");

// The device's incident list. It lists an incident once it has lasted its cooldown, with
// its true start, and answers a page as a device does: the incidents that began within the
// interval asked for, newest first, one page of them.
class IncidentDevice : public QObject
{
public:
    // Each request the fake device records reaches answer(), which stores a page built for that
    // request's interval as the device's reply.
    explicit IncidentDevice(FakeDevice &device)
        : device(device)
    {
        connect(&device, &FakeDevice::requestReceived, this, &IncidentDevice::answer);
    }
    // Incidents may be listed in any order and at any point; answer() sorts them per request.
    void list(qint64 start, const QString &serial) { incidents.append({start, serial}); }

private:
    void answer(const FakeDevice::Request &request)
    {
        // Requests to other paths keep whatever reply the device already holds.
        if (request.path != kPagePath)
            return;
        const QJsonObject q = request.json();
        // Both bounds are inclusive seconds, read from the query's own JSON body.
        const qint64 from = q.value("start_time").toInteger();
        const qint64 to = q.value("end_time").toInteger();
        QList<QPair<qint64, QString>> within;
        for (const auto &incident : std::as_const(incidents))
            if (incident.first >= from && incident.first <= to)
                within.append(incident);
        // stable_sort keeps listing order among equal starts, so after "list 0 a" and "list 0 b",
        // a stays before b.
        std::stable_sort(within.begin(), within.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        QJsonArray alarms;
        // Only the first page_size incidents are sent; the "more than a page" row lists 150 and
        // expects a count of 100.
        for (const auto &incident : within.mid(0, q.value("page_size").toInt()))
            alarms.append(QJsonObject{{"start_time", incident.first},
                                      {"sensor_group", "g1"},
                                      {"sensor_id", "s1"},
                                      {"serial", incident.second}});
        device.setReply("POST", kPagePath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{{"alarms", alarms}})));
    }

    FakeDevice &device;
    QList<QPair<qint64, QString>> incidents;
};
} // namespace

// clang-format off
void TestNewIncidents::againstDevice_data()
{
    // Steps: "list <start> <serial>" (seconds from a pinned base, the device's clock),
    // "many <n> <start>", "tick <count>" (one count; the first sets the baseline), "ack".
    QTest::addColumn<QStringList>("steps");
    // b starts 10 s before the baseline's a but is listed only after it, and it keeps counting on
    // the next tick.
    QTest::newRow("listed late, before the baseline's start")
        << QStringList{"list 0 a", "tick 0", "list -10 b", "tick 1", "tick 1"};
    QTest::newRow("listed late after an acknowledgement")
        << QStringList{"list 0 a", "tick 0", "list 20 b", "tick 1", "ack", "tick 0",
                       "list 10 c", "tick 1", "ack", "tick 0"};
    // Starts jump back about an hour below the baseline; each incident listed after the jump still
    // counts, and after each acknowledgement only the ones listed since.
    QTest::newRow("device clock set back an hour")
        << QStringList{"list 0 a", "list 40 b", "tick 0", "list -3550 c", "tick 1",
                       "list -3545 d", "tick 2", "ack", "tick 0", "list -3540 e", "tick 1",
                       "ack", "list -3300 f", "tick 1"};
    QTest::newRow("device clock set back twice, two hours each time")
        << QStringList{"list 0 a", "tick 0", "list -7000 b", "tick 1", "ack", "tick 0",
                       "list -14000 c", "tick 1"};
    QTest::newRow("ties in one second")
        << QStringList{"list 0 a", "list 0 b", "tick 0", "list 0 c", "tick 1", "ack",
                       "list 0 d", "tick 1", "list 0 e", "tick 2"};
    // 150 new incidents at seconds 10 to 159 give a count of 100, one page; after acknowledging, z
    // at 200 counts alone.
    QTest::newRow("more than a page of new ones")
        << QStringList{"list 0 a", "tick 0", "many 150 10", "tick 100", "ack", "tick 0",
                       "list 200 z", "tick 1"};
    QTest::newRow("a device with none")
        << QStringList{"tick 0", "tick 0", "list 5 a", "tick 1", "ack", "tick 0"};
    // An incident 20000 s before the baseline is expected not to count.
    QTest::newRow("an old one resurfacing from before the look-back")
        << QStringList{"list 0 a", "tick 0", "list -20000 old", "tick 0"};
}
// clang-format on

void TestNewIncidents::againstDevice()
{
    QFETCH(QStringList, steps);
    apitest::DeviceFixture f;
    IncidentDevice device(f.device);
    // The console's own clock, pinned: only the far bound of a query comes from it.
    NewIncidents::setClock([] { return (kBase + 60) * 1000; });
    NewIncidents incidents;
    // g1 and s1 are the group and sensor the fake device writes into every alarm.
    const GroupsWithSensors sensors{{"g1", {"s1"}}};
    QStringList counts;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("list")) {
            device.list(kBase + w[1].toLongLong(), w[2]);
        } else if (w[0] == QLatin1String("many")) {
            // n incidents at consecutive seconds from start, with serials m0, m1 and so on.
            for (int i = 0; i < w[1].toInt(); ++i)
                device.list(kBase + w[2].toLongLong() + i, QStringLiteral("m%1").arg(i));
        } else if (w[0] == QLatin1String("ack")) {
            incidents.acknowledge();
            // Acknowledging clears the count at once, without another fetch.
            QCOMPARE(incidents.count(), 0);
        } else {
            // Any other step is a tick: fetch from the current fetchFrom(), take the page and
            // record the count.
            const auto page = NewIncidents::fetch(&f.client, sensors, incidents.fetchFrom());
            // A failed fetch ends the test here instead of taking an empty page.
            QVERIFY(page);
            incidents.take(*page);
            counts.append(QString::number(incidents.count()));
        }
    }
    // Clearing the clock keeps the pinned time out of later tests.
    NewIncidents::setClock({});
    QStringList wanted;
    // The expected counts are the numbers after each "tick"; comparing joined strings shows the
    // whole sequence on a mismatch.
    for (const QString &step : steps)
        if (step.startsWith(QLatin1String("tick ")))
            wanted.append(step.mid(5));
    QCOMPARE(counts.join(QLatin1Char(' ')), wanted.join(QLatin1Char(' ')));
    // A run whose fetches all succeed records no message boxes.
    QVERIFY(f.boxes.boxes().isEmpty());
}

QTEST_MAIN(TestNewIncidents)
#include "tst_newincidents.moc"
