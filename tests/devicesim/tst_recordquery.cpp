// The simulator's filters, ordering and paging of journal entries and incidents, on a
// small hand-made table whose answers can be read off by eye.
#include "tools/devicesim/recordquery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using devicesim::Record;
using devicesim::RecordKind;
using Indices = std::vector<int>;

// Registering both types lets them serve as QTest data columns, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(Indices)
Q_DECLARE_METATYPE(devicesim::RecordKind)

namespace {

// time, end (-1 open), level, group, sensor
const std::vector<Record> kTable = {
    {100, 150, 0, QStringLiteral("A"), QStringLiteral("x")}, // 0
    {200, -1, 3, QStringLiteral("A"), QStringLiteral("y")},  // 1
    {300, 310, 1, QStringLiteral("B"), QStringLiteral("x")}, // 2
    {400, 420, 4, QStringLiteral("B"), QStringLiteral("z")}, // 3
    {500, 505, 2, QStringLiteral("A"), QStringLiteral("x")}, // 4
    {600, -1, 3, QStringLiteral("C"), QStringLiteral("w")},  // 5
};

} // namespace

// Data-driven tests: each _data slot fills a table of named rows, and the slot of the same name
// without _data runs once per row, reading the row's values with QFETCH.
class TestRecordQuery : public QObject
{
    Q_OBJECT

private slots:
    void select_data();
    void select();
    void rejects_data();
    void rejects();
};

// Each row gives a record kind, whether paging keys are allowed, a JSON request body, and the
// kTable indices expected back, in order. Apart from the ordering rows, results come newest first.
// Example: start_time 200 and end_time 400 keep the records timed 200, 300 and 400, so the answer
// is 3, 2, 1, with both bounds included.
void TestRecordQuery::select_data()
{
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<bool>("paged");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Indices>("expected");

    const RecordKind J = RecordKind::Journal;
    const RecordKind I = RecordKind::Incident;

    QTest::newRow("journal: no filter, newest first")
        << J << false << QByteArray("{}") << Indices{5, 4, 3, 2, 1, 0};
    QTest::newRow("journal: time bounds inclusive")
        << J << false << QByteArray(R"({"start_time": 200, "end_time": 400})") << Indices{3, 2, 1};
    // Only records 1 and 5 have level 3.
    QTest::newRow("journal: one level")
        << J << false << QByteArray(R"({"threat_levels": [3]})") << Indices{5, 1};
    QTest::newRow("journal: no levels means all")
        << J << false << QByteArray(R"({"threat_levels": []})") << Indices{5, 4, 3, 2, 1, 0};
    QTest::newRow("journal: empty sensors select nothing")
        << J << false << QByteArray(R"({"sensors": {}})") << Indices{};
    // Group A with sensor x matches records 0 and 4, and group B with sensor z matches record 3.
    // Sensor q matches nothing and is not an error. Newest first, that gives 4, 3, 0.
    QTest::newRow("journal: selected sensors per group")
        << J << false << QByteArray(R"({"sensors": {"A": ["x"], "B": ["z", "q"]}})")
        << Indices{4, 3, 0};
    QTest::newRow("journal: group with no sensors")
        << J << false << QByteArray(R"({"sensors": {"A": []}})") << Indices{};
    QTest::newRow("journal: date descending")
        << J << true << QByteArray(R"({"order": [["date", "-"]]})") << Indices{5, 4, 3, 2, 1, 0};
    QTest::newRow("journal: date ascending")
        << J << true << QByteArray(R"({"order": [["date", "+"]]})") << Indices{0, 1, 2, 3, 4, 5};
    // Record 3 (level 4) comes first. Records 5 and 1 share level 3, so the later time, 600, goes
    // first. Then come levels 2, 1 and 0.
    QTest::newRow("journal: threat level descending, ties newest first")
        << J << true << QByteArray(R"({"order": [["threat_level", "-"]]})")
        << Indices{3, 5, 1, 4, 2, 0};
    // Pages count from 1. The descending list is 5,4,3,2,1,0, so page 2 of size 2 holds its third
    // and fourth entries: 3 and 2.
    QTest::newRow("journal: second page")
        << J << true
        << QByteArray(R"({"order": [["date", "-"]], "page_number": 2, "page_size": 2})")
        << Indices{3, 2};
    // With no order given, the descending date order of the first row applies. Page 2 of size 4
    // holds only the fifth and sixth entries.
    QTest::newRow("journal: last, partial page")
        << J << true << QByteArray(R"({"page_number": 2, "page_size": 4})") << Indices{1, 0};
    QTest::newRow("journal: page past the end")
        << J << true << QByteArray(R"({"page_number": 3, "page_size": 4})") << Indices{};
    // The time bounds drop record 5, and the levels keep only 1 and 3. The sensor map matches both
    // of them (A/y and B/z), and level descending puts 3 before 1.
    QTest::newRow("journal: everything at once")
        << J << true << QByteArray(R"({"start_time": 0, "end_time": 550, "threat_levels": [3, 4],
                          "sensors": {"A": ["y"], "B": ["z"], "C": ["w"]},
                          "order": [["threat_level", "-"]], "page_number": 1, "page_size": 24})")
        << Indices{3, 1};

    // An incident is kept when its span meets the interval. Record 0 (100–150) reaches 140, open
    // record 1 started at 200, and record 2 starts at 300, before 305. Record 3 starts after 305.
    QTest::newRow("incidents: overlapping the interval")
        << I << false << QByteArray(R"({"start_time": 140, "end_time": 305})") << Indices{2, 1, 0};
    // An incident's end counts as outside it. Record 0, ending at 150, therefore misses an
    // interval that starts at 150, and record 1 starts only at 200.
    QTest::newRow("incidents: end is the first second back in range")
        << I << false << QByteArray(R"({"start_time": 150, "end_time": 199})") << Indices{};
    // Records with end -1 never end, so only they reach 1000–2000.
    QTest::newRow("incidents: open ones reach into any later interval")
        << I << false << QByteArray(R"({"start_time": 1000, "end_time": 2000})") << Indices{5, 1};
    // threat_levels is ignored for incidents, so level 0 still yields all six.
    QTest::newRow("incidents: no level filter")
        << I << false << QByteArray(R"({"threat_levels": [0]})") << Indices{5, 4, 3, 2, 1, 0};
    QTest::newRow("incidents: empty sensors select nothing")
        << I << false << QByteArray(R"({"sensors": {}})") << Indices{};
    // The four latest starts are 600, 500, 400 and 300.
    QTest::newRow("incidents: start time descending, first page")
        << I << true
        << QByteArray(R"({"order": [["start_time", "-"]], "page_number": 1, "page_size": 4})")
        << Indices{5, 4, 3, 2};
    // Ascending, the fifth and sixth starts are 500 and 600.
    QTest::newRow("incidents: start time ascending, second page")
        << I << true
        << QByteArray(R"({"order": [["start_time", "+"]], "page_number": 2, "page_size": 4})")
        << Indices{4, 5};
}

// The body is parsed for the row's kind. On failure QVERIFY2 prints the parser's error.
// selectRecords returns kTable indices that pass the filters, in order, and pageOf cuts the
// requested page from them.
void TestRecordQuery::select()
{
    QFETCH(RecordKind, kind);
    QFETCH(bool, paged);
    QFETCH(QByteArray, body);
    QFETCH(Indices, expected);

    QString error;
    // fromJson gives an empty object for unparsable text. Every body here parses.
    const auto query =
        devicesim::parseRecordQuery(QJsonDocument::fromJson(body).object(), kind, paged, &error);
    QVERIFY2(query, qPrintable(error));
    const Indices selected = devicesim::selectRecords(kTable, *query, kind);
    QCOMPARE(devicesim::pageOf(selected, *query), expected);
}

// Each row breaks exactly one field of an otherwise valid query.
void TestRecordQuery::rejects_data()
{
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QByteArray>("body");

    const RecordKind J = RecordKind::Journal;
    const RecordKind I = RecordKind::Incident;
    // Types must match exactly: a numeric string is not accepted as a number.
    QTest::newRow("start as text") << J << QByteArray(R"({"start_time": "1"})");
    QTest::newRow("end as bool") << I << QByteArray(R"({"end_time": true})");
    QTest::newRow("levels not an array") << J << QByteArray(R"({"threat_levels": 3})");
    QTest::newRow("fractional level") << J << QByteArray(R"({"threat_levels": [1.5]})");
    QTest::newRow("level as text") << J << QByteArray(R"({"threat_levels": ["3"]})");
    QTest::newRow("sensors as array") << I << QByteArray(R"({"sensors": ["A"]})");
    QTest::newRow("group not an array") << J << QByteArray(R"({"sensors": {"A": "x"}})");
    QTest::newRow("sensor key a number") << J << QByteArray(R"({"sensors": {"A": [1]}})");
    // Pages count from 1, so page 0 is out of range.
    QTest::newRow("page zero") << J << QByteArray(R"({"page_number": 0})");
    QTest::newRow("negative page size") << I << QByteArray(R"({"page_size": -1})");
    QTest::newRow("fractional page") << J << QByteArray(R"({"page_number": 1.5})");
    QTest::newRow("order not an array") << J << QByteArray(R"({"order": "date"})");
    QTest::newRow("order on an unknown field") << J << QByteArray(R"({"order": [["name", "-"]]})");
    QTest::newRow("order in words") << J << QByteArray(R"({"order": [["date", "desc"]]})");
    // Order fields depend on the kind: the journal orders by date, and incidents order by
    // start_time.
    QTest::newRow("journal ordered like incidents")
        << J << QByteArray(R"({"order": [["start_time", "-"]]})");
    QTest::newRow("incidents ordered like the journal")
        << I << QByteArray(R"({"order": [["date", "-"]]})");
}

// paged is true here, so the page and order keys are checked. A rejection needs both a null result
// and a non-empty error message.
void TestRecordQuery::rejects()
{
    QFETCH(RecordKind, kind);
    QFETCH(QByteArray, body);

    QString error;
    const auto query =
        devicesim::parseRecordQuery(QJsonDocument::fromJson(body).object(), kind, true, &error);
    QVERIFY(!query);
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestRecordQuery)
#include "tst_recordquery.moc"
