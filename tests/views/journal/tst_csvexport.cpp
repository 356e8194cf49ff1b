#include "tests/support/apitest.h"
#include "tests/support/csvreader.h"
#include "tests/support/fakelist.h"
#include "tests/views/journal/journalfixture.h"
#include "views/journal/csvexport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

using namespace journalfixture;

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void journalHoldsEveryEntryOnce_data();
    void journalHoldsEveryEntryOnce();
    void incidentColumns();
    void movingDevice_data();
    void movingDevice();
    void nastyOrders_data();
    void nastyOrders();
    void cancelAfterSecondPage();
    void failingPage_data();
    void failingPage();
    void endedIncidentAtTheBoundary();
    void endlessList_data();
    void endlessList();
    void quotingAndEncoding();
    void pageCapLoweredMidway_data();
    void pageCapLoweredMidway();
};

namespace {

const QString kAlarmsAmountPath = QStringLiteral("/alarms/getAlarmsAmount");
const QString kAlarmsPath = QStringLiteral("/alarms/getAlarms");
const QByteArray kBom = "\xEF\xBB\xBF";

const QStringList kJournalHeader = {"Время",       "Уровень",      "Статус",           "Раздел",
                                    "Отправитель", "Ключ раздела", "Ключ отправителя", "Лог"};
const QStringList kIncidentsHeader = {"Начало",      "Конец",        "Группа", "Датчик",
                                      "Ключ группы", "Ключ датчика", "Метка",  "Серийный номер"};

// The moment in the zone the test runs in, as ISO 8601 with its offset, by Qt's own
// formatting rather than the console's.
QString iso(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone("Europe/Moscow")).toString(Qt::ISODate);
}

QJsonObject incident(int index, qint64 end = -1)
{
    QJsonObject object{{"mark", "HIGH"},
                       {"sensor_group", "b_engine"},
                       {"sensor_id", index % 2 ? "temp" : "rpm"},
                       {"serial", "S1"},
                       {"start_time", 1710486000 - index * 60}};
    if (end >= 0)
        object.insert("end_time", end);
    return object;
}

// The window on the journal (tab 3) or the incidents (tab 1), an export file in a
// directory of its own, and a device that holds a list and answers as the device does.
struct Export : Fixture
{
    QTemporaryDir dir;
    QString path = dir.filePath("out.csv");
    QString proposed;             // what the save dialog offered
    QStringList labelsAtRequests; // the progress text as each page was asked for
    QPointer<QProgressDialog> progress;
    bool progressModalToWindow = false;
    // Runs as the export's page request `request` (from 1) arrives; may change the list.
    std::function<void(int request)> beforePage;

    const bool incidents;
    QString amountPath;
    QString pagePath;
    FakeList list;
    QJsonObject setupCount;  // the tab's count request at start-up: its stored filter
    QJsonObject exportCount; // the export's count request
    QList<QJsonObject> exportPages;
    // Each state of the list, as the export's query sees it, from its first page request to
    // its last (taken as each arrives, before and after the change made there).
    QList<QJsonArray> snapshots;

    explicit Export(bool incidents = false)
        : incidents(incidents)
        , amountPath(incidents ? kAlarmsAmountPath : kAmountPath)
        , pagePath(incidents ? kAlarmsPath : kPagePath)
        , list(device, incidents ? FakeList::Kind::Incidents : FakeList::Kind::Journal)
    {
        if (!incidents) {
            device.setReply("POST", kAlarmsAmountPath, amount(0));
            device.setReply("POST", kAlarmsPath, FakeDevice::Reply::json(R"({"alarms": []})"));
        }
        list.beforePage = [this](int, const QJsonObject &body) { onPage(body); };
    }

    bool buildOn(int tab)
    {
        if (!build(tab))
            return false;
        setupCount = lastBody(amountPath);
        boxes.setDialogHandler([this](QWidget *w) { return answerFileDialog(w); });
        QObject::connect(&device, &FakeDevice::requestReceived, &device,
                         [this](const FakeDevice::Request &r) {
                             if (r.path == amountPath && exporting())
                                 exportCount = r.json();
                         });
        device.clearRequests();
        return true;
    }

    // The window is null while it is built (its tabs ask for their first pages then).
    bool exporting() const { return window && window->findChild<QProgressDialog *>(); }

    bool answerFileDialog(QWidget *w)
    {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog)
            return false;
        proposed = dialog->selectedFiles().value(0);
        // Replacing an existing file is the file dialog's own question, not the export's.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    }

    void onPage(const QJsonObject &body)
    {
        if (!exporting())
            return;
        exportPages << body;
        if (!progress)
            progress = window->findChild<QProgressDialog *>();
        progressModalToWindow = progress->windowModality() == Qt::WindowModal &&
                                progress->parentWidget() == window.get();
        labelsAtRequests << progress->labelText();
        snapshot();
        if (beforePage)
            beforePage(int(exportPages.size()));
        snapshot();
    }

    void snapshot()
    {
        const QJsonArray now = list.select(exportCount);
        if (snapshots.isEmpty() || snapshots.constLast() != now)
            snapshots << now;
    }

    void exportFrom(const char *button)
    {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }

    QList<QStringList> readBack(QByteArray *bytes = nullptr) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray content = file.readAll();
        if (bytes)
            *bytes = content;
        if (!content.startsWith(kBom))
            return {};
        bool ok = false;
        const QList<QStringList> records = csvreader::parse(content.mid(kBom.size()), &ok);
        return ok ? records : QList<QStringList>{};
    }

    QStringList boxLines() const
    {
        QStringList lines;
        for (const BoxRecorder::Box &b : boxes.boxes())
            lines << QStringLiteral("%1|%2|%3|%4")
                         .arg(int(b.icon))
                         .arg(b.title, b.text, b.hadParent ? "parent" : "no parent");
        return lines;
    }
};

QJsonArray journalEntries(int count)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(logEntry(i, i % 5));
    return entries;
}

QString messageOf(const QJsonValue &entry)
{
    return entry.toObject().value("message").toString();
}

const qint64 kNewest = 1710486000;

// Journal entry `index`, one minute older than the one before it; `second` puts it
// in that many minutes before kNewest instead.
QJsonObject olderEntry(int index, int second = -1)
{
    QJsonObject e = logEntry(index, index % 5);
    e.insert("time", kNewest - 60 * (second < 0 ? index : second));
    return e;
}

QJsonObject olderIncident(int index)
{
    QJsonObject e = incident(index, index % 3 ? kNewest + 600 : -1);
    e.insert("mark", QStringLiteral("M%1").arg(index));
    return e;
}

// What tells entries apart in the file: for the journal time, level, group and sensor keys
// and message; for incidents start, group and sensor keys, mark and serial.
QString identity(const QJsonObject &e, bool incidents)
{
    if (incidents)
        return QStringList{e.value("start_time").isDouble()
                               ? iso(e.value("start_time").toInteger())
                               : QString(),
                           e.value("sensor_group").toString(), e.value("sensor_id").toString(),
                           e.value("mark").toString(), e.value("serial").toString()}
            .join('|');
    return QStringList{iso(e.value("time").toInteger()),
                       QString::number(e.value("threat_level").toInt()),
                       e.value("sensor_group").toString(), e.value("sensor_id").toString(),
                       e.value("message").toString()}
        .join('|');
}

QString identity(const QStringList &r, bool incidents)
{
    if (incidents)
        return QStringList{r.value(0), r.value(4), r.value(5), r.value(6), r.value(7)}.join('|');
    return QStringList{r.value(0), r.value(1), r.value(5), r.value(6), r.value(7)}.join('|');
}

QHash<QString, int> countsOf(const QJsonArray &entries, bool incidents)
{
    QHash<QString, int> counts;
    for (const QJsonValue &e : entries)
        ++counts[identity(e.toObject(), incidents)];
    return counts;
}

// Every entry the device held from the export's first page request to its last is written
// exactly as often as the device held it; one that came or left meanwhile at most as often
// as the device ever held it. Empty when that holds, else what went wrong.
QString checkWritten(const QList<QStringList> &records, const QList<QJsonArray> &snapshots,
                     bool incidents, int *throughout)
{
    QHash<QString, int> written;
    for (qsizetype i = 1; i < records.size(); ++i)
        ++written[identity(records.at(i), incidents)];
    QHash<QString, int> low;
    QHash<QString, int> high;
    QSet<QString> keys(written.keyBegin(), written.keyEnd());
    QList<QHash<QString, int>> held;
    for (const QJsonArray &snapshot : snapshots) {
        held << countsOf(snapshot, incidents);
        for (auto it = held.constLast().begin(); it != held.constLast().end(); ++it)
            keys.insert(it.key());
    }
    for (const QString &key : keys) {
        int lo = std::numeric_limits<int>::max();
        int hi = 0;
        for (const QHash<QString, int> &counts : held) {
            const int n = counts.value(key);
            lo = std::min(lo, n);
            hi = std::max(hi, n);
        }
        low.insert(key, snapshots.isEmpty() ? 0 : lo);
        high.insert(key, hi);
    }
    *throughout = 0;
    QStringList missing;
    QStringList extra;
    for (const QString &key : keys) {
        *throughout += low.value(key);
        const int w = written.value(key);
        const QString name = key.section('|', incidents ? 3 : 4, incidents ? 3 : 4);
        if (w < low.value(key))
            missing << QStringLiteral("%1 ×%2").arg(name).arg(low.value(key) - w);
        if (w > high.value(key))
            extra << QStringLiteral("%1 ×%2").arg(name).arg(w - high.value(key));
    }
    if (missing.isEmpty() && extra.isEmpty())
        return {};
    missing.sort();
    extra.sort();
    return QStringLiteral("on the device throughout: %1, written: %2, missing %3: [%4], extra %5: "
                          "[%6]")
        .arg(*throughout)
        .arg(records.size() - 1)
        .arg(missing.size())
        .arg(missing.mid(0, 8).join(", "))
        .arg(extra.size())
        .arg(extra.mid(0, 8).join(", "));
}

} // namespace

void TestCsvExport::initTestCase()
{
    // A zone with an offset, so that the ISO times must carry it.
    apitest::setLocalTimeZone("Europe/Moscow");
}

void TestCsvExport::journalHoldsEveryEntryOnce_data()
{
    QTest::addColumn<int>("amount");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("24") << 24;
    QTest::newRow("one page and one more") << csvexport::kPageSize + 1;
    QTest::newRow("1234") << 1234;
}

void TestCsvExport::journalHoldsEveryEntryOnce()
{
    QFETCH(int, amount);

    Export f;
    QVERIFY(f.buildOn(3));
    const QJsonObject stored = f.setupCount;
    QVERIFY(!stored.isEmpty());
    // Changed but not searched: the export keeps to the stored filter, as paging does.
    f.child<QComboBox>("statusJournal")->setCurrentText("Ошибка");
    f.child<QComboBox>("sortJournal")->setCurrentText("По критичности");
    f.device.clearRequests();
    f.list.entries = journalEntries(amount);

    f.exportFrom("exportJournal");

    QCOMPARE(f.proposed,
             QDir::homePath() + "/journal-" + QDate::currentDate().toString("yyyy-MM-dd") + ".csv");
    QCOMPARE(f.device.count(kAmountPath), 1);
    QCOMPARE(f.lastBody(kAmountPath), stored);
    QVERIFY(!f.exportPages.isEmpty());
    // Newest first from the query's end on; each next request ends at the last row read.
    qint64 end = stored.value("end_time").toInteger();
    for (qsizetype k = 0; k < f.exportPages.size(); ++k) {
        QJsonObject body = f.exportPages.at(k);
        QCOMPARE(compact(body.take("order")), QByteArray(R"([["date","-"]])"));
        QVERIFY(body.take("page_size").toInt() > 0);
        QVERIFY(body.take("page_number").toInt() >= 1);
        const qint64 asked = body.take("end_time").toInteger();
        QVERIFY(asked <= end);
        end = asked;
        QJsonObject rest = stored;
        rest.remove("end_time");
        QCOMPARE(body, rest);
    }
    QCOMPARE(f.exportPages.first().value("end_time"), stored.value("end_time"));
    QCOMPARE(f.exportPages.first().value("page_size").toInt(), csvexport::kPageSize);
    // Reading 24 at a time would take a request per 24 entries.
    QVERIFY(f.exportPages.size() <= amount / csvexport::kPageSize + 4);

    const QList<QStringList> records = f.readBack();
    QCOMPARE(records.size(), amount + 1);
    QCOMPARE(records.first(), kJournalHeader);
    for (int k = 0; k < amount; ++k) {
        const int i = amount - 1 - k; // newest first
        const QStringList &r = records.at(k + 1);
        QCOMPARE(r.size(), kJournalHeader.size());
        QCOMPARE(r.at(7), messageOf(f.list.entries.at(i)));
        QCOMPARE(r.at(0), iso(1710486000 + i * 60));
        QCOMPARE(r.at(1), QString::number(i % 5));
    }
    if (amount == 1234)
        QCOMPARE(records.at(3),
                 QStringList({iso(1710486000 + 1231 * 60), "1", "Информация", "Двигатель",
                              "Температура", "b_engine", "temp", "Запись 1231"}));

    QCOMPARE(f.labelsAtRequests.size(), f.exportPages.size());
    QCOMPARE(f.labelsAtRequests.first(), csvexport::receivedText(0, amount));
    QCOMPARE(f.labelsAtRequests.last(), csvexport::receivedText(amount, amount));
    QVERIFY(f.progressModalToWindow);
    QVERIFY(!f.window->findChild<QProgressDialog *>());
    QCOMPARE(f.boxLines(),
             QStringList{QStringLiteral("%1|Успех|Журнал сохранён в файл. Записей: %2.|parent")
                             .arg(int(QMessageBox::Information))
                             .arg(amount)});
}

void TestCsvExport::incidentColumns()
{
    Export f(true);
    QVERIFY(f.buildOn(1));
    // Lists the incident of a sensor the tree no longer has: it shows without names.
    f.list.ignoreSensors = true;
    const qint64 start = 1710486000;
    f.list.entries = {incident(0, start + 300), incident(1)};
    QJsonObject stranger = incident(2, start + 60);
    stranger.insert("sensor_group", "z_none");
    f.list.entries.append(stranger);

    f.exportFrom("exportIncidents");

    QCOMPARE(f.proposed, QDir::homePath() + "/incidents-" +
                             QDate::currentDate().toString("yyyy-MM-dd") + ".csv");
    QVERIFY(!f.exportPages.isEmpty());
    QJsonObject page = f.exportPages.first();
    QCOMPARE(compact(page.take("order")), QByteArray(R"([["start_time","-"]])"));
    QCOMPARE(page.take("page_size").toInt(), csvexport::kPageSize);
    QCOMPARE(page.take("page_number").toInt(), 1);
    QCOMPARE(page, f.exportCount);
    // The cursor bounds the start: the last request ends at the oldest start read (its second
    // read again, which holds what it held).
    QCOMPARE(f.exportPages.last().value("end_time").toInteger(), start - 120);

    QCOMPARE(
        f.readBack(),
        QList<QStringList>(
            {kIncidentsHeader,
             {iso(start), iso(start + 300), "Двигатель", "Обороты", "b_engine", "rpm", "HIGH",
              "S1"},
             {iso(start - 60), "", "Двигатель", "Температура", "b_engine", "temp", "HIGH", "S1"},
             {iso(start - 120), iso(start + 60), "", "", "z_none", "rpm", "HIGH", "S1"}}));
    QCOMPARE(f.boxes.texts(), QStringList{"Инциденты сохранены в файл. Инцидентов: 3."});
}

namespace {

enum class Change {
    None,
    LeaveAbove,
    Burst,
    LeaveAndBurst,
    LeaveInSecond,
    ArriveInSecond,
    FirstLeavesInSecond
};

// A list of `count` entries (journal) or incidents, one a minute, newest first.
QJsonArray spaced(int count, bool incidents)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(incidents ? olderIncident(i) : olderEntry(i));
    return entries;
}

// Entries that share seconds: `second` gives each index the minute it lies in.
QJsonArray sharing(int count, const std::function<int(int)> &second)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i)
        entries.append(olderEntry(i, second(i)));
    return entries;
}

// Makes entries at positions `from`.. `to` (newest first) copies of the one at `from`.
void makeIdentical(QJsonArray &entries, int from, int to)
{
    for (int i = from + 1; i <= to; ++i)
        entries.replace(i, entries.at(from));
}

} // namespace

void TestCsvExport::movingDevice_data()
{
    QTest::addColumn<bool>("incidents");
    QTest::addColumn<bool>("byLevel");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<int>("change"); // Change, made as the second page request arrives

    const int page = csvexport::kPageSize;
    const QJsonArray journal = spaced(2 * page + 30, false);
    QTest::newRow("entry leaves above, by time")
        << false << false << 0 << journal << int(Change::LeaveAbove);
    QTest::newRow("entry leaves above, by level")
        << false << true << 0 << journal << int(Change::LeaveAbove);
    QTest::newRow("burst of more than a page")
        << false << false << 0 << journal << int(Change::Burst);
    QTest::newRow("incidents: one leaves, a burst comes")
        << true << false << 0 << spaced(2 * page + 30, true) << int(Change::LeaveAndBurst);

    // Pairs inside a page, across the tab's page boundary and a triple across the export's.
    QJsonArray identical = spaced(page + 60, false);
    makeIdentical(identical, 3, 4);
    makeIdentical(identical, 23, 24);
    makeIdentical(identical, page - 2, page);
    QTest::newRow("identical entries") << false << false << 0 << identical << int(Change::None);

    // More than a page in one second, with identical pairs at both page boundaries.
    QJsonArray second = sharing(page + 50, [page](int i) { return i < page + 30 ? 0 : i; });
    makeIdentical(second, 23, 24);
    makeIdentical(second, page - 1, page);
    QTest::newRow("a whole page within one second")
        << false << false << 0 << second << int(Change::None);

    // A device that answers ten entries a page, with 25 in one second and a pair across its
    // page boundary.
    QJsonArray capped = sharing(60, [](int i) { return i < 25 ? 1 : i; });
    makeIdentical(capped, 9, 10);
    QTest::newRow("device caps the page") << false << false << 10 << capped << int(Change::None);
    QTest::newRow("capped, moving")
        << false << false << 10 << journal << int(Change::LeaveAndBurst);

    // The same busy second while it is paged ten at a time: between two of its pages one of
    // its entries leaves, or one more comes into it.
    QJsonArray busy = sharing(40, [](int i) { return i < 25 ? 1 : i; });
    makeIdentical(busy, 12, 13);
    QTest::newRow("capped, one leaves the busy second between its pages")
        << false << false << 10 << busy << int(Change::LeaveInSecond);
    QTest::newRow("capped, one leaves the busy second between its pages, by level")
        << false << true << 10 << busy << int(Change::LeaveInSecond);
    QTest::newRow("capped, one comes into the busy second between its pages")
        << false << false << 10 << busy << int(Change::ArriveInSecond);
    // Two entries in the oldest second, one a page: the first leaves after its page was read,
    // and the page after it comes back empty.
    QTest::newRow("one a page, the first of the last second leaves")
        << false << false << 1 << sharing(2, [](int) { return 1; })
        << int(Change::FirstLeavesInSecond);
}

void TestCsvExport::movingDevice()
{
    QFETCH(bool, incidents);
    QFETCH(bool, byLevel);
    QFETCH(int, cap);
    QFETCH(QJsonArray, entries);
    QFETCH(int, change);

    Export f(incidents);
    QVERIFY(f.buildOn(incidents ? 1 : 3));
    if (byLevel) {
        f.child<QComboBox>("sortJournal")->setCurrentText("По критичности");
        QTest::mouseClick(f.child<QPushButton>("searchLogs"), Qt::LeftButton);
    }
    f.list.entries = entries;
    f.list.pageCap = cap;
    f.beforePage = [&f, change, incidents](int request) {
        // Within the busy second: its first page was the second request, its next is this.
        if (request == 3 && Change(change) == Change::LeaveInSecond)
            f.list.entries.removeAt(4);
        if (request == 3 && Change(change) == Change::ArriveInSecond)
            f.list.entries.insert(0, olderEntry(20000, 1));
        if (request == 3 && Change(change) == Change::FirstLeavesInSecond)
            f.list.entries.removeAt(0);
        if (request != 2)
            return;
        const auto leaves =
            Change(change) == Change::LeaveAbove || Change(change) == Change::LeaveAndBurst;
        const auto burst =
            Change(change) == Change::Burst || Change(change) == Change::LeaveAndBurst;
        // Entry 4 is of the highest level: read early in either order.
        if (leaves)
            f.list.entries.removeAt(4);
        for (int k = 1; burst && k <= csvexport::kPageSize + 10; ++k) {
            QJsonObject fresh = incidents ? olderIncident(10000 + k) : olderEntry(10000 + k);
            fresh.insert(incidents ? "start_time" : "time", kNewest + 60 * k);
            f.list.entries.insert(0, fresh);
        }
    };

    f.exportFrom(incidents ? "exportIncidents" : "exportJournal");

    const QList<QStringList> records = f.readBack();
    QVERIFY(records.size() > 1);
    int throughout = 0;
    const QString wrong = checkWritten(records, f.snapshots, incidents, &throughout);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(throughout >= entries.size() - 1);
    // In the tab's order: newest first, or by level and then newest first.
    for (qsizetype i = 2; i < records.size(); ++i) {
        const QStringList &a = records.at(i - 1);
        const QStringList &b = records.at(i);
        if (byLevel && a.at(1) != b.at(1)) {
            QVERIFY(a.at(1).toInt() > b.at(1).toInt());
            continue;
        }
        QVERIFY2(a.at(0) >= b.at(0), qPrintable(a.at(0) + " before " + b.at(0)));
    }
    const QString done = incidents ? QStringLiteral("Инциденты сохранены в файл. Инцидентов: %1.")
                                   : QStringLiteral("Журнал сохранён в файл. Записей: %1.");
    QCOMPARE(f.boxes.texts(), QStringList{done.arg(records.size() - 1)});
}

namespace {

enum class Nasty { None, LateOlderIncident, ArriveAndLeaveAtCursor, BurstBeforeFirst };

QJsonObject withTime(QJsonObject e, const char *key, const QJsonValue &value)
{
    if (value.isUndefined())
        e.remove(QLatin1String(key));
    else
        e.insert(QLatin1String(key), value);
    return e;
}

} // namespace

void TestCsvExport::nastyOrders_data()
{
    QTest::addColumn<bool>("incidents");
    QTest::addColumn<int>("cap");
    QTest::addColumn<qint64>("overrun");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<int>("change"); // Nasty, made as the second page request arrives

    const int page = csvexport::kPageSize;
    QJsonArray noStart = spaced(30, true);
    noStart.insert(10, withTime(olderIncident(500), "start_time", QJsonValue::Undefined));
    QTest::newRow("incident without a start") << true << 0 << qint64(0) << noStart
                                              << int(Nasty::None);
    QJsonArray zeroStart = spaced(30, true);
    zeroStart.append(withTime(olderIncident(501), "start_time", 0));
    QTest::newRow("incident starting at 0") << true << 0 << qint64(0) << zeroStart
                                            << int(Nasty::None);
    QJsonArray identicalAtOne = sharing(12, [](int i) { return i < 6 ? 0 : i; });
    makeIdentical(identicalAtOne, 2, 3);
    makeIdentical(identicalAtOne, 5, 6);
    QTest::newRow("cap 1, one second, identical entries")
        << false << 1 << qint64(0) << identicalAtOne << int(Nasty::None);
    QTest::newRow("device ignores end_time")
        << false << 0 << std::numeric_limits<qint64>::max() << spaced(30, false)
        << int(Nasty::None);
    QTest::newRow("device ignores end_time, more than a page")
        << false << 0 << std::numeric_limits<qint64>::max() << spaced(page + 30, false)
        << int(Nasty::None);
    QTest::newRow("device answers a minute beyond end_time")
        << false << 0 << qint64(60) << spaced(page + 30, false) << int(Nasty::None);
    QTest::newRow("burst before the first page, capped")
        << false << 10 << qint64(0) << spaced(1, false) << int(Nasty::BurstBeforeFirst);
    QTest::newRow("incident listed late with an older start")
        << true << 0 << qint64(0) << spaced(page + 30, true) << int(Nasty::LateOlderIncident);
    QTest::newRow("arrive and leave at the cursor's second")
        << false << 10 << qint64(0) << sharing(40, [](int i) { return i < 8 ? i : 8 + i / 6; })
        << int(Nasty::ArriveAndLeaveAtCursor);
}

void TestCsvExport::nastyOrders()
{
    QFETCH(bool, incidents);
    QFETCH(int, cap);
    QFETCH(qint64, overrun);
    QFETCH(QJsonArray, entries);
    QFETCH(int, change);

    Export f(incidents);
    QVERIFY(f.buildOn(incidents ? 1 : 3));
    f.list.entries = entries;
    f.list.pageCap = cap;
    f.list.endOverrun = overrun;
    f.beforePage = [&f, change](int request) {
        if (request == 1 && Nasty(change) == Nasty::BurstBeforeFirst) {
            for (int k = 1; k <= 200; ++k)
                f.list.entries.append(olderEntry(k));
        }
        if (request != 2)
            return;
        if (Nasty(change) == Nasty::LateOlderIncident)
            f.list.entries.append(
                withTime(olderIncident(900), "start_time", kNewest - 60 * 100000));
        if (Nasty(change) == Nasty::ArriveAndLeaveAtCursor) {
            // Page 1 (ten entries) ends inside the second of entries 8..11.
            const QJsonObject last = f.list.entries.at(9).toObject();
            f.list.entries.removeAt(8);
            f.list.entries.append(withTime(olderEntry(700), "time", last.value("time")));
        }
    };

    f.exportFrom(incidents ? "exportIncidents" : "exportJournal");

    const QList<QStringList> records = f.readBack();
    QVERIFY2(records.size() > 1, qPrintable(f.boxes.texts().join('\n')));
    int throughout = 0;
    const QString wrong = checkWritten(records, f.snapshots, incidents, &throughout);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(throughout >= entries.size() - 1);
    const QString done = incidents ? QStringLiteral("Инциденты сохранены в файл. Инцидентов: %1.")
                                   : QStringLiteral("Журнал сохранён в файл. Записей: %1.");
    QCOMPARE(f.boxes.texts(), QStringList{done.arg(records.size() - 1)});
    // Requests stay in proportion to what the device held, also when it grew meanwhile.
    QVERIFY2(f.exportPages.size() <= 3 * std::max(entries.size(), f.list.entries.size()) + 16,
             qPrintable(QString::number(f.exportPages.size())));
}

void TestCsvExport::cancelAfterSecondPage()
{
    Export f;
    QVERIFY(f.buildOn(3));
    f.list.entries = journalEntries(100);
    f.beforePage = [&f](int request) {
        if (request != 2)
            return;
        // The operator cancels while the second page is on its way.
        QTimer::singleShot(0, &f.device, [&f] {
            auto *cancel = f.progress->findChild<QPushButton *>("exportCancel");
            QCOMPARE(cancel->text(), QStringLiteral("Отмена"));
            QTest::mouseClick(cancel, Qt::LeftButton);
            f.device.releaseHeld();
        });
    };
    // The list answers first; hold the second answer instead.
    const QMetaObject::Connection hold = QObject::connect(
        &f.device, &FakeDevice::requestReceived, &f.device, [&f](const FakeDevice::Request &r) {
            if (r.path == kPagePath && f.exportPages.size() == 2) {
                FakeDevice::Reply held = FakeDevice::Reply::json(
                    QJsonObject{{"logs", QJsonArray{logEntry(24), logEntry(25)}}});
                held.held = true;
                f.device.setReply("POST", kPagePath, held);
            }
        });

    f.exportFrom("exportJournal");

    QCOMPARE(f.exportPages.size(), 2);
    QVERIFY(!QFile::exists(f.path));
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(f.boxes.boxes().isEmpty());
    QVERIFY(!f.window->findChild<QProgressDialog *>());

    // The export is over: the next one runs.
    QObject::disconnect(hold);
    f.beforePage = nullptr;
    f.exportPages.clear();
    f.list.entries = journalEntries(3);
    f.exportFrom("exportJournal");
    QCOMPARE(f.readBack().size(), 4);
}

void TestCsvExport::failingPage_data()
{
    QTest::addColumn<FakeDevice::Reply>("secondPage");
    QTest::addColumn<QString>("boxText"); // a part of it for the client's box
    QTest::newRow("server error") << FakeDevice::Reply::json("{}", 500, "Internal Server Error")
                                  << "server replied: Internal Server Error";
    QTest::newRow("no list of entries")
        << FakeDevice::Reply::json(R"({"entries": []})")
        << "Устройство прислало ответ без записей. Экспорт остановлен, файл не записан.";
}

void TestCsvExport::failingPage()
{
    QFETCH(FakeDevice::Reply, secondPage);
    QFETCH(QString, boxText);

    Export f;
    QVERIFY(f.buildOn(3));
    const QByteArray before = "Время,Лог\r\nпрежний файл\r\n";
    {
        QFile old(f.path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
    }
    f.list.entries = journalEntries(100);
    QObject::connect(&f.device, &FakeDevice::requestReceived, &f.device,
                     [&f, secondPage](const FakeDevice::Request &r) {
                         if (r.path == kPagePath && f.exportPages.size() == 2)
                             f.device.setReply("POST", kPagePath, secondPage);
                     });

    f.exportFrom("exportJournal");

    QCOMPARE(f.exportPages.size(), 2);
    QCOMPARE(f.boxes.boxes().size(), 1);
    const BoxRecorder::Box box = f.boxes.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QVERIFY2(box.text.contains(boxText), qPrintable(box.text));
    QFile old(f.path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), before);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"out.csv"});
    QVERIFY(!f.window->findChild<QProgressDialog *>());
}

// An incident is known by its sensor and start: when the one read last is sent again at
// the cursor's second after it has ended, the later copy, with its end, is the one written.
void TestCsvExport::endedIncidentAtTheBoundary()
{
    Export f(true);
    QVERIFY(f.buildOn(1));
    for (int i = 0; i < 30; ++i)
        f.list.entries.append(incident(i));
    const qint64 end = 1710489600;
    f.beforePage = [&f, end](int request) {
        if (request == 2)
            f.list.entries.replace(29, incident(29, end));
    };

    f.exportFrom("exportIncidents");

    QVERIFY(f.exportPages.size() >= 2);
    const QList<QStringList> records = f.readBack();
    QCOMPARE(records.size(), 31);
    for (int i = 0; i < 30; ++i) {
        QCOMPARE(records.at(i + 1).at(0), iso(1710486000 - i * 60));
        QCOMPARE(records.at(i + 1).at(1), i == 29 ? iso(end) : QString());
    }
}

// A device whose list never ends below the cursor (each answer brings one entry older than
// the last): the export stops with a box instead of running on, and writes nothing.
void TestCsvExport::endlessList_data()
{
    QTest::addColumn<bool>("busySecond");
    QTest::newRow("older entries without end") << false;
    // Ten a page, and each request adds one more entry to a second long past.
    QTest::newRow("a past second that never holds still") << true;
}

void TestCsvExport::endlessList()
{
    QFETCH(bool, busySecond);
    Export f;
    QVERIFY(f.buildOn(3));
    f.list.entries =
        busySecond ? sharing(40, [](int i) { return i < 25 ? 1 : i; }) : journalEntries(1);
    f.list.pageCap = busySecond ? 10 : 0;
    f.beforePage = [&f, busySecond](int request) {
        if (busySecond)
            f.list.entries.insert(0, olderEntry(20000 + request, 1));
        else
            f.list.entries.append(olderEntry(request + 1));
        if (request > 1000)
            f.list.entries = {};
    };

    f.exportFrom("exportJournal");

    QVERIFY2(f.exportPages.size() < 100, qPrintable(QString::number(f.exportPages.size())));
    QCOMPARE(f.boxes.texts(),
             QStringList{
                 "Устройство не заканчивает список записей. Экспорт остановлен, файл не записан."});
    QVERIFY(!QFile::exists(f.path));
    QVERIFY(!f.window->findChild<QProgressDialog *>());
}

void TestCsvExport::quotingAndEncoding()
{
    Export f;
    QVERIFY(f.buildOn(3));
    const QString message =
        QStringLiteral("  Давление, \"высокое\"\nпроверьте насос,\r\nзатем; ёмкость «А»  ");
    QJsonObject entry = logEntry(0, 7, "a_run", "wheel");
    entry.insert("message", message);
    f.list.ignoreSensors = true; // an entry of a sensor the tree does not name
    f.list.entries = {entry, logEntry(1, 0, "a_run", "unknown")};

    f.exportFrom("exportJournal");

    QByteArray bytes;
    const QList<QStringList> records = f.readBack(&bytes);
    QVERIFY(bytes.startsWith(kBom));
    QCOMPARE(
        records,
        QList<QStringList>(
            {kJournalHeader,
             {iso(1710486060), "0", "Отладка", "", "", "a_run", "unknown", "Запись 1"},
             {iso(1710486000), "7", "Экстренно", "Ходовая", "Колесо", "a_run", "wheel", message}}));
    // The message is one quoted field with its quotes doubled.
    QVERIFY(bytes.contains("\"  Давление, \"\"высокое\"\"\nпроверьте насос,\r\nзатем; ёмкость "
                           "«А»  \"\r\n"));
}

void TestCsvExport::pageCapLoweredMidway_data()
{
    QTest::addColumn<int>("firstCap");  // cap for the first `switchAt` requests (0: none)
    QTest::addColumn<int>("laterCap");
    QTest::addColumn<int>("switchAt");
    QTest::newRow("full page, then cap 10") << 0 << 10 << 2;
    QTest::newRow("cap 10, then cap 7") << 10 << 7 << 3;
    QTest::newRow("cap 10, then cap 7 from a busy second's page 3") << 10 << 7 << -3;
}

void TestCsvExport::pageCapLoweredMidway()
{
    QFETCH(int, firstCap);
    QFETCH(int, laterCap);
    QFETCH(int, switchAt);
    Export f;
    QVERIFY(f.buildOn(3));
    // 498 entries a minute apart, then 60 in one second, then 100 older a minute apart.
    QJsonArray entries;
    int n = 0;
    for (int i = 0; i < 498; ++i)
        entries.append(olderEntry(n++, i));
    for (int i = 0; i < 60; ++i)
        entries.append(olderEntry(n++, 498));
    for (int i = 0; i < 100; ++i)
        entries.append(olderEntry(n++, 499 + i));
    f.list.entries = entries;
    f.list.pageCap = firstCap;
    f.beforePage = [&f, laterCap, switchAt](int request) {
        if (request == switchAt ||
            (switchAt < 0 && f.exportPages.last().value("page_number").toInt() == -switchAt))
            f.list.pageCap = laterCap;
    };
    f.exportFrom("exportJournal");
    // A short page at a size the device once answered in full ends nothing: the device
    // may have lowered its page size since.
    const QList<QStringList> records = f.readBack();
    int throughout = 0;
    const QString fault = checkWritten(records, f.snapshots, false, &throughout);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestCsvExport)
#include "tst_csvexport.moc"
