#include "tests/support/apitest.h"
#include "tests/support/csvreader.h"
#include "tests/views/journal/journalfixture.h"
#include "views/journal/csvexport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <functional>

using namespace journalfixture;

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void journalHoldsEveryEntryOnce_data();
    void journalHoldsEveryEntryOnce();
    void incidentColumns();
    void cancelAfterSecondPage();
    void failingPage_data();
    void failingPage();
    void newEntryBetweenPages();
    void endedIncidentRepeatsWithItsEnd();
    void quotingAndEncoding();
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
// directory of its own, and a device that serves export pages out of a list by the page
// number asked for.
struct Export : Fixture
{
    QTemporaryDir dir;
    QString path = dir.filePath("out.csv");
    QString proposed;             // what the save dialog offered
    QStringList labelsAtRequests; // the progress text as each page was asked for
    QStringList notesAtRequests;  // the note under the bar, likewise
    QPointer<QProgressDialog> progress;
    bool progressModalToWindow = false;
    std::function<void(int page)> beforePage; // may change `entries` or the reply

    QString amountPath;
    QString pagePath;
    QString member; // "logs" or "alarms"
    QJsonArray entries;
    // The end of the export's query: the refresh's own incident requests have another.
    QJsonValue exportEnd;
    QJsonObject setupCount; // the tab's count request at start-up: its stored filter

    explicit Export(bool incidents = false)
        : amountPath(incidents ? kAlarmsAmountPath : kAmountPath)
        , pagePath(incidents ? kAlarmsPath : kPagePath)
        , member(incidents ? "alarms" : "logs")
    {
        device.setReply("POST", kAlarmsAmountPath, amount(0));
        device.setReply("POST", kAlarmsPath, FakeDevice::Reply::json(R"({"alarms": []})"));
    }

    bool buildOn(int tab)
    {
        if (!build(tab))
            return false;
        setupCount = lastBody(amountPath);
        boxes.setDialogHandler([this](QWidget *w) { return answerFileDialog(w); });
        QObject::connect(&device, &FakeDevice::requestReceived, &device,
                         [this](const FakeDevice::Request &r) { servePage(r); });
        device.clearRequests();
        return true;
    }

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

    bool ofExport(const FakeDevice::Request &request) const
    {
        return request.path == pagePath && request.json().value("end_time") == exportEnd;
    }

    void servePage(const FakeDevice::Request &request)
    {
        if (request.path == amountPath)
            exportEnd = request.json().value("end_time");
        if (!ofExport(request))
            return;
        const int page = request.json().value("page_number").toInt();
        if (!progress)
            progress = window->findChild<QProgressDialog *>();
        if (progress) {
            progressModalToWindow = progress->windowModality() == Qt::WindowModal &&
                                    progress->parentWidget() == window.get();
            labelsAtRequests << progress->labelText();
            notesAtRequests << progress->findChild<QLabel *>("exportNote")->text();
        }
        if (beforePage)
            beforePage(page);
        QJsonArray slice;
        for (qsizetype i = qsizetype(page - 1) * 24; i < page * 24 && i < entries.size(); ++i)
            slice.append(entries.at(i));
        device.setReply("POST", pagePath, FakeDevice::Reply::json(QJsonObject{{member, slice}}));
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

    QList<QJsonObject> pageBodies() const
    {
        QList<QJsonObject> bodies;
        for (const FakeDevice::Request &r : device.requestsTo(pagePath))
            if (ofExport(r))
                bodies << r.json();
        return bodies;
    }

    // The page numbers the export asked for.
    QList<int> pagesAsked() const
    {
        QList<int> pages;
        for (const FakeDevice::Request &r : device.requestsTo(pagePath))
            if (ofExport(r))
                pages << r.json().value("page_number").toInt();
        return pages;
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

} // namespace

void TestCsvExport::initTestCase()
{
    // A zone with an offset, so that the ISO times must carry it.
    apitest::setLocalTimeZone("Europe/Moscow");
}

void TestCsvExport::journalHoldsEveryEntryOnce_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QList<int>>("pages");
    QTest::newRow("0") << 0 << QList<int>{};
    QTest::newRow("1") << 1 << QList<int>{1};
    QTest::newRow("24") << 24 << QList<int>{1};
    QTest::newRow("25") << 25 << QList<int>{1, 2};
    QList<int> all;
    for (int page = 1; page <= 42; ++page)
        all << page;
    QTest::newRow("1000") << 1000 << all;
}

void TestCsvExport::journalHoldsEveryEntryOnce()
{
    QFETCH(int, amount);
    QFETCH(QList<int>, pages);

    Export f;
    QVERIFY(f.buildOn(3));
    const QJsonObject stored = f.setupCount;
    QVERIFY(!stored.isEmpty());
    // Changed but not searched: the export keeps to the stored filter, as paging does.
    f.child<QComboBox>("statusJournal")->setCurrentText("Ошибка");
    f.child<QComboBox>("sortJournal")->setCurrentText("По критичности");
    f.device.clearRequests();
    f.entries = journalEntries(amount);
    f.device.setReply("POST", kAmountPath, journalfixture::amount(amount));

    f.exportFrom("exportJournal");

    QCOMPARE(f.proposed,
             QDir::homePath() + "/journal-" + QDate::currentDate().toString("yyyy-MM-dd") + ".csv");
    QCOMPARE(f.device.count(kAmountPath), 1);
    QCOMPARE(f.lastBody(kAmountPath), stored);
    QCOMPARE(f.pagesAsked(), pages);
    for (QJsonObject body : f.pageBodies()) {
        QCOMPARE(compact(body.take("order")), QByteArray(R"([["date","-"]])"));
        QCOMPARE(body.take("page_size").toInt(), 24);
        body.remove("page_number");
        QCOMPARE(body, stored);
    }

    const QList<QStringList> records = f.readBack();
    QCOMPARE(records.size(), amount + 1);
    QCOMPARE(records.first(), kJournalHeader);
    for (int i = 0; i < amount; ++i) {
        const QStringList &r = records.at(i + 1);
        QCOMPARE(r.size(), kJournalHeader.size());
        QCOMPARE(r.at(7), messageOf(f.entries.at(i)));
        QCOMPARE(r.at(0), iso(1710486000 + i * 60));
        QCOMPARE(r.at(1), QString::number(i % 5));
    }
    if (amount == 1000)
        QCOMPARE(records.at(3),
                 QStringList({iso(1710486000 + 120), "2", "Предупреждение", "Двигатель",
                              "Температура", "b_engine", "temp", "Запись 2"}));

    QCOMPARE(f.labelsAtRequests.size(), pages.size());
    for (int k = 0; k < pages.size(); ++k)
        QCOMPARE(f.labelsAtRequests.at(k), csvexport::receivedText(24 * k, amount));
    QVERIFY(pages.isEmpty() || f.progressModalToWindow);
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
    const qint64 start = 1710486000;
    f.entries = {incident(0, start + 300), incident(1)};
    QJsonObject stranger = incident(2, start + 60);
    stranger.insert("sensor_group", "z_none");
    f.entries.append(stranger);
    f.device.setReply("POST", kAlarmsAmountPath, amount(3));

    f.exportFrom("exportIncidents");

    QCOMPARE(f.proposed, QDir::homePath() + "/incidents-" +
                             QDate::currentDate().toString("yyyy-MM-dd") + ".csv");
    QCOMPARE(f.pageBodies().size(), 1);
    QJsonObject page = f.pageBodies().first();
    QCOMPARE(compact(page.take("order")), QByteArray(R"([["start_time","-"]])"));
    QCOMPARE(page.take("page_size").toInt(), 24);
    QCOMPARE(page.take("page_number").toInt(), 1);
    QCOMPARE(page, f.lastBody(kAlarmsAmountPath));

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

void TestCsvExport::cancelAfterSecondPage()
{
    Export f;
    QVERIFY(f.buildOn(3));
    f.entries = journalEntries(100);
    f.device.setReply("POST", kAmountPath, amount(100));
    f.beforePage = [&f](int page) {
        if (page != 2)
            return;
        // The operator cancels while the second page is on its way.
        QTimer::singleShot(0, &f.device, [&f] {
            auto *cancel = f.progress->findChild<QPushButton *>("exportCancel");
            QCOMPARE(cancel->text(), QStringLiteral("Отмена"));
            QTest::mouseClick(cancel, Qt::LeftButton);
            f.device.releaseHeld();
        });
    };
    // servePage() replaces the reply after beforePage(); hold the second one instead.
    QObject::connect(&f.device, &FakeDevice::requestReceived, &f.device,
                     [&f](const FakeDevice::Request &r) {
                         if (r.path == kPagePath && r.json().value("page_number").toInt() == 2) {
                             FakeDevice::Reply held = FakeDevice::Reply::json(
                                 QJsonObject{{"logs", QJsonArray{logEntry(24), logEntry(25)}}});
                             held.held = true;
                             f.device.setReply("POST", kPagePath, held);
                         }
                     });

    f.exportFrom("exportJournal");

    QCOMPARE(f.pagesAsked(), QList<int>({1, 2}));
    QVERIFY(!QFile::exists(f.path));
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(f.boxes.boxes().isEmpty());
    QVERIFY(!f.window->findChild<QProgressDialog *>());

    // The export is over: the next one runs.
    f.beforePage = nullptr;
    f.device.clearRequests();
    f.entries = journalEntries(3);
    f.device.setReply("POST", kAmountPath, amount(3));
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
    f.entries = journalEntries(100);
    f.device.setReply("POST", kAmountPath, amount(100));
    QObject::connect(&f.device, &FakeDevice::requestReceived, &f.device,
                     [&f, secondPage](const FakeDevice::Request &r) {
                         if (r.path == kPagePath && r.json().value("page_number").toInt() == 2)
                             f.device.setReply("POST", kPagePath, secondPage);
                     });

    f.exportFrom("exportJournal");

    QCOMPARE(f.pagesAsked(), QList<int>({1, 2}));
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

// Sorted newest first, a new entry comes in at the top after the first page: the second
// page starts with the first page's last entry, and the count's last entry has moved to
// a third page.
void TestCsvExport::newEntryBetweenPages()
{
    Export f;
    QVERIFY(f.buildOn(3));
    f.entries = journalEntries(48);
    const QJsonArray before = f.entries;
    f.device.setReply("POST", kAmountPath, amount(48));
    f.beforePage = [&f](int page) {
        if (page == 2)
            f.entries.insert(0, logEntry(1000, 4));
    };

    f.exportFrom("exportJournal");

    QCOMPARE(f.pagesAsked(), QList<int>({1, 2, 3}));
    const QList<QStringList> records = f.readBack();
    QCOMPARE(records.size(), 49);
    for (int i = 0; i < 48; ++i)
        QCOMPARE(records.at(i + 1).at(7), messageOf(before.at(i)));
    QCOMPARE(f.notesAtRequests, QStringList({"", "", csvexport::repeatsText(1)}));
    QCOMPARE(f.boxes.texts(), QStringList{"Журнал сохранён в файл. Записей: 48.\n" +
                                          csvexport::repeatsText(1) + "."});
}

// An incident is known by its sensor and start: the copy on the later page, which has
// ended meanwhile, is the one written.
void TestCsvExport::endedIncidentRepeatsWithItsEnd()
{
    Export f(true);
    QVERIFY(f.buildOn(1));
    for (int i = 0; i < 30; ++i)
        f.entries.append(incident(i));
    const qint64 end = 1710489600;
    f.device.setReply("POST", kAlarmsAmountPath, amount(30));
    f.beforePage = [&f, end](int page) {
        if (page != 2)
            return;
        f.entries.replace(23, incident(23, end));
        f.entries.insert(0, incident(-1));
    };

    f.exportFrom("exportIncidents");

    QCOMPARE(f.pagesAsked(), QList<int>({1, 2}));
    const QList<QStringList> records = f.readBack();
    QCOMPARE(records.size(), 31);
    for (int i = 0; i < 30; ++i) {
        QCOMPARE(records.at(i + 1).at(0), iso(1710486000 - i * 60));
        QCOMPARE(records.at(i + 1).at(1), i == 23 ? iso(end) : QString());
    }
}

void TestCsvExport::quotingAndEncoding()
{
    Export f;
    QVERIFY(f.buildOn(3));
    const QString message =
        QStringLiteral("  Давление, \"высокое\"\nпроверьте насос,\r\nзатем; ёмкость «А»  ");
    QJsonObject entry = logEntry(0, 7, "a_run", "wheel");
    entry.insert("message", message);
    f.entries = {entry, logEntry(1, 0, "a_run", "unknown")};
    f.device.setReply("POST", kAmountPath, amount(2));

    f.exportFrom("exportJournal");

    QByteArray bytes;
    const QList<QStringList> records = f.readBack(&bytes);
    QVERIFY(bytes.startsWith(kBom));
    QCOMPARE(
        records,
        QList<QStringList>(
            {kJournalHeader,
             {iso(1710486000), "7", "Экстренно", "Ходовая", "Колесо", "a_run", "wheel", message},
             {iso(1710486060), "0", "Отладка", "", "", "a_run", "unknown", "Запись 1"}}));
    // The message is one quoted field with its quotes doubled.
    QVERIFY(bytes.contains("\"  Давление, \"\"высокое\"\"\nпроверьте насос,\r\nзатем; ёмкость "
                           "«А»  \"\r\n"));
}

QTEST_MAIN(TestCsvExport)
#include "tst_csvexport.moc"
