/*
 * Checks the PDF incident report that the alarm dialog carries, against a fake device that serves
 * a sensor series, a GPS track, the sensor's alarm bounds, the vehicle settings and a paged
 * journal. Each test scripts the device, opens the dialog through open(), has the IncidentReport
 * write a file, and reads the result back with external tools: pdftotext for the text, pdffonts
 * for the fonts, gpsbabel for the GPX. init builds a fresh fixture, service, journal and temporary
 * directory for each test, and cleanup releases them so nothing outlives the device it points at.
 * open() records the chart's series request and then clears the device's request log, so later
 * request checks see only what the report asked for. Journal behaviour (page cap, delay, ignored
 * filters, entries added while reading) is set through FakeList fields and its beforePage hook,
 * which runs before each page is served.
 */
#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/fakelist.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/testpaths.h"
#include "views/map/mapsnapshot.h"
#include "views/map/maptiles.h"
#include "views/statistics/alarmdialog.h"
#include "views/statistics/incidentreport.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QGeoCoordinate>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>
#include <optional>

// The report read back by poppler's pdftotext and pdffonts, against the fake device.
class TestIncidentReport : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test: fixes the local time zone and the application proxy factory for
    // every test that follows.
    void initTestCase();
    // Runs before each test and gives it the default script: the minute series, a 5-point track,
    // one sensor with bounds and 3 journal entries.
    void init();
    // Runs after each test and releases what init created.
    void cleanup();

    // The incident with both ends known. The main check of text, page numbering, requests and
    // embedded fonts.
    void closedIncident();
    void openIncident();
    void withoutTrack();
    void tilesWhenCached();
    void journalCapped();
    void journalFails();
    void dialogGoneDuringJournal();
    void exactSpan_data();
    void exactSpan();
    void journalPaged_data();
    void journalPaged();
    void journalEndless();
    void journalSecondNeverSettles();
    void dialogLeftDuringJournal_data();
    void dialogLeftDuringJournal();
    void withoutStart();
    void journalGrowsPastTheBound();
    void buttonAndMenu();
    void savePdfProposesName();
    void printPaintsTheSamePages();
    void gpxAndCsvFromDialog();

private:
    // Builds the dialog for engine/temp_1. A null `start` falls back to kStart, but an empty
    // non-null one is passed through, which is how withoutStart gives no start. The optional
    // seconds give the exact span.
    std::unique_ptr<alarmdialog> open(const QString &end,
                                      std::optional<qint64> startSeconds = std::nullopt,
                                      std::optional<qint64> endSeconds = std::nullopt,
                                      const QString &start = QString());
    // The dialog's IncidentReport child, found by type.
    IncidentReport *report(alarmdialog *dialog);
    // The PDF's text as pdftotext lays it out, or a marker string when the tool fails.
    QString text(const QString &pdf);
    // pdffonts' font rows without its two header lines, or one marker row when the tool fails.
    QStringList fonts(const QString &pdf);
    // Replaces the journal with `entries` numbered entries and sets the delay before its first
    // page.
    void scriptJournal(int entries, int delayMs = 0);
    // The save dialog, when it comes, is answered with `path`; what it proposed goes to
    // `proposed`.
    void saveAs(const QString &path, QString *proposed = nullptr);
    // The report menu's action `index`, as a click would.
    static void trigger(alarmdialog *dialog, int index);

    // The fake device, the client that talks to it and the record of message boxes shown, rebuilt
    // by init for each test.
    std::unique_ptr<apitest::DeviceFixture> fx;
    // Built on fx->client, so it must be released before fx.
    std::unique_ptr<SensorService> service;
    // Fresh per test, so each written file starts absent and the QFile::exists checks mean
    // something.
    std::unique_ptr<QTemporaryDir> dir;
    // The device's journal, paged the way the device pages it.
    std::unique_ptr<FakeList> journal;
    // Read by the journal's beforePage hook. It delays only request 1, before the first page is
    // answered.
    int journalDelayMs = 0;
    // What the last dialog opened asked for its chart.
    QJsonObject dialogSeries;
};

namespace {

// The device paths the tests script or count requests to.
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
const QString kLogsPath = QStringLiteral("/logs/getLogs");
const QString kLogsAmountPath = QStringLiteral("/logs/getLogsAmount");
const QString kSettingsPath = QStringLiteral("/settings/deviceSettings");
// The row's minute-precision texts. kEnd is 13 minutes after kStart, which gives the "13 мин"
// duration and the first page's end_time of start + 780 s.
const QString kStart = QStringLiteral("05.03.2024 14:07");
const QString kEnd = QStringLiteral("05.03.2024 14:20");

// Parses kStart in the local zone that initTestCase fixes. With that zone (UTC+5), 14:07 local is
// 09:07 UTC, which is the time the GPX read-back at utc=0 expects.
qint64 startSecs()
{
    return QDateTime::fromString(kStart, QStringLiteral("dd.MM.yyyy HH:mm")).toSecsSinceEpoch();
}

// Minute samples over the 13 minutes, and one far outside the span that must not count.
// Bounds 65..95: 60, 100, 96, 60, 62 and 64 are beyond, a minute each: 6 minutes.
const QList<int> kValues = {60, 70, 80, 90, 100, 96, 90, 80, 70, 60, 62, 64, 66, 68};

// The chart series: one sample of 500 an hour before the start, then the 14 kValues at start + 0,
// 60, …, 780 s. The 14 in-span values sum to 1056, and 1056 / 14 = 75.428…, which the report
// prints as "75,43 °C". The 500 must appear neither in the figures nor in the text.
QByteArray seriesReply()
{
    // The out-of-span sample goes first, so a report that took every key would pick up a highest
    // value of 500.
    QList<qint64> keys{startSecs() - 3600};
    QList<int> values{500};
    for (int i = 0; i < kValues.size(); ++i) {
        keys.append(startSecs() + i * 60);
        values.append(kValues.at(i));
    }
    return apitest::seriesReply(keys, values);
}

// `n` track points 10 s apart, starting at the incident's start. With n = 5 the first point is
// 55.7539, 37.6208 and the last is at +40 s. With n = 0 all three arrays are empty.
QByteArray trackReply(int n)
{
    QJsonArray time, lat, lon;
    for (int i = 0; i < n; ++i) {
        time.append(startSecs() + i * 10);
        lat.append(55.7539 + i * 0.0004);
        lon.append(37.6208 + i * 0.0006);
    }
    return apitest::compact(QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}});
}

// A plain 256×256 PNG that the device serves as a map tile when a test sets it as the fallback
// reply.
QByteArray tilePng()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Runs an external tool and waits up to 20 s. `*ok` is true only on a normal exit with code 0.
// Standard output is returned even on failure, and the tool's error output is logged.
QString run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess process;
    process.start(program, args);
    *ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
          process.exitCode() == 0;
    if (!*ok)
        qWarning().noquote() << program << "failed:" << process.errorString()
                             << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

void TestIncidentReport::initTestCase()
{
    // Fixes local time, so the minute texts parse to the same epoch seconds on every machine and
    // the UTC times in the GPX check hold.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    // Installed for the whole application, before any fixture builds a network client.
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestIncidentReport::init()
{
    // Drops tiles cached by an earlier test. Otherwise tilesWhenCached's tiles could reach a later
    // report and hide the "Подложка карты недоступна" note that closedIncident expects.
    maptiles::clearCache();
    dir = std::make_unique<QTemporaryDir>();
    fx = std::make_unique<apitest::DeviceFixture>();
    // The service talks to the fake device through the fixture's client.
    service = std::make_unique<SensorService>(&fx->client);
    fx->device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(seriesReply()));
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply(5)));
    // One alarm-enabled sensor with bounds 65..95. The report prints these as "от 65 до 95 °C" and
    // counts minutes outside them.
    fx->device.setReply("POST", kSensorsPath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{
                            {"sensors", QJsonArray{QJsonObject{{"ID", "temp_1"},
                                                               {"GROUP", "engine"},
                                                               {"UNIT_NAME", "°C"},
                                                               {"IS_ALARM_ENABLED", true},
                                                               {"ALARM_LOWERBOUND", 65},
                                                               {"ALARM_UPPERBOUND", 95}}}}})));
    // The vehicle as the console read it earlier (the settings tab does at start-up).
    fx->device.setReply("GET", kSettingsPath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{
                            {"SYSTEM", QJsonObject{{"GOS_NUMBER", "А 123 ВС 77"},
                                                   {"REG_NUMBER", "1042"},
                                                   {"VIN", "X9T54901RN0001842"},
                                                   {"OPERATOR", "ООО «Северный транспорт»"},
                                                   {"TP", ""}}}})));
    // Read now, before any dialog opens, so the plate, VIN and operator are already held by the
    // service when the report is written.
    service->getSettings();
    // Serves the journal path on the same device and keeps each page request's body for
    // pageBodies().
    journal = std::make_unique<FakeList>(fx->device, FakeList::Kind::Journal);
    // A slow device: what runs meanwhile (tiles, the operator) runs in the wait.
    journal->beforePage = [this](int request, const QJsonObject &) {
        if (journalDelayMs > 0 && request == 1)
            QTest::qWait(journalDelayMs);
    };
    // The default journal: entries 001 to 003 at start + 1..3 s, all inside the span.
    scriptJournal(3);
}

void TestIncidentReport::cleanup()
{
    // The journal is bound to fx->device and the service to fx->client, so both go before fx. The
    // delay is reset so the next test's hook starts without one.
    journal.reset();
    journalDelayMs = 0;
    service.reset();
    fx.reset();
    dir.reset();
}

// Entry i is "Запись" with i padded to three digits, at start + i seconds, with threat level i %
// 4. So entry 2 is at 14:07:02, and entry 4 has level 0.
void TestIncidentReport::scriptJournal(int entries, int delayMs)
{
    QJsonArray logs;
    for (int i = 1; i <= entries; ++i) {
        // Three-digit padding lets the \d\d\d patterns count exactly the sensor's entries, and
        // keeps "Запись 001" from matching inside "Запись 010".
        logs.append(QJsonObject{{"message", QStringLiteral("Запись %1").arg(i, 3, 10, QChar('0'))},
                                {"sensor_group", "engine"},
                                {"sensor_id", "temp_1"},
                                {"threat_level", i % 4},
                                {"time", startSecs() + i}});
    }
    journal->entries = logs;
    journalDelayMs = delayMs;
}

// Answers the next file dialog. It returns false for any other widget, so other dialogs go to the
// fixture's default handling.
void TestIncidentReport::saveAs(const QString &path, QString *proposed)
{
    fx->boxes.setDialogHandler([path, proposed](QWidget *w) {
        auto *files = qobject_cast<QFileDialog *>(w);
        if (!files)
            return false;
        // Read before the name is changed, so `proposed` holds the dialog's own suggestion.
        if (proposed)
            *proposed = files->selectedFiles().value(0);
        // Qt's widget file dialog has a line edit with this name. Without it, selectFile is used.
        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            files->selectFile(path);
        // Accepted from the event loop, after the handler has returned, rather than from inside
        // the handler.
        QTimer::singleShot(0, files, [files] { static_cast<QDialog *>(files)->accept(); });
        return true;
    });
}

// Menu order, as buttonAndMenu checks it: 0 saves the PDF, 1 prints, 2 writes GPX, 3 writes CSV. A
// missing button, menu or index is not checked before use.
void TestIncidentReport::trigger(alarmdialog *dialog, int index)
{
    dialog->findChild<QPushButton *>(QStringLiteral("reportButton"))
        ->menu()
        ->actions()
        .at(index)
        ->trigger();
}

std::unique_ptr<alarmdialog> TestIncidentReport::open(const QString &end,
                                                      std::optional<qint64> startSeconds,
                                                      std::optional<qint64> endSeconds,
                                                      const QString &start)
{
    // The empty parent makes the test's unique_ptr the dialog's only owner.
    auto dialog = std::make_unique<alarmdialog>(
        nullptr, QStringLiteral("temp_1"), QStringLiteral("Температура двигателя"),
        QStringLiteral("engine"), start.isNull() ? kStart : start, end, service.get(), startSeconds,
        endSeconds);
    // Tiles from the fake device, never from the public server.
    auto *map = dialog->findChild<QQuickWidget *>(QStringLiteral("map"));
    map->rootObject()
        ->findChild<QObject *>(QStringLiteral("map"))
        ->setProperty("tileBaseUrl", fx->device.baseUrl());
    // value(0) gives an empty object when the dialog asked for no series. exactSpan compares its
    // start and end.
    dialogSeries = fx->device.requestsTo(kSeriesPath).value(0).json();
    // Only requests made after this point, by the report, remain for the tests to count and
    // inspect.
    fx->device.clearRequests();
    return dialog;
}

IncidentReport *TestIncidentReport::report(alarmdialog *dialog)
{
    return dialog->findChild<IncidentReport *>();
}

// "-layout" keeps each label and its figure on one line, which exactSpan's line patterns rely on.
// "-" sends the text to standard output.
QString TestIncidentReport::text(const QString &pdf)
{
    bool ok = false;
    const QString out = run(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, &ok);
    // The marker string makes every later `contains` check fail, and its message shows that the
    // tool failed.
    if (!ok)
        return QStringLiteral("<pdftotext failed>");
    return out;
}

// pdffonts' rows: name, type, encoding, emb, sub, uni, object, ID.
QStringList TestIncidentReport::fonts(const QString &pdf)
{
    // Lines are split with empty ones dropped, so mid(2) removes just the header line and the
    // dashes under it.
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("pdffonts"), {pdf}, &ok).split('\n', Qt::SkipEmptyParts);
    return ok ? lines.mid(2) : QStringList{QStringLiteral("<pdffonts failed>")};
}

void TestIncidentReport::closedIncident()
{
    // A closed incident: kEnd is given and no exact seconds, so the span is the two minute texts.
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("report.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // Kept for a look at the pages (pdftoppm).
    const QString review = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(review);
    QFile::remove(review + QStringLiteral("/incident-report.pdf"));
    QVERIFY(QFile::copy(pdf, review + QStringLiteral("/incident-report.pdf")));

    // Journal pages are the only new requests to the device, each for the sensor and span.
    QVERIFY(fx->device.count(kLogsPath) >= 1);
    for (const FakeDevice::Request &request : fx->device.requests()) {
        if (request.method == "POST")
            QCOMPARE(request.path, kLogsPath);
    }
    // Every page carries the sensor filter {"engine": ["temp_1"]}, the incident's start and an
    // empty threat-level list. Later pages may lower end_time but never raise it past the span's
    // end.
    for (const FakeDevice::Request &request : fx->device.requestsTo(kLogsPath)) {
        const QJsonObject body = request.json();
        QCOMPARE(body.value("sensors").toObject(), (QJsonObject{{"engine", QJsonArray{"temp_1"}}}));
        QCOMPARE(body.value("start_time").toInteger(), startSecs());
        QVERIFY(body.value("end_time").toInteger() <= startSecs() + 13 * 60);
        QCOMPARE(body.value("threat_levels").toArray(), QJsonArray());
    }
    // The first page asks for the whole span, 14:07 to 14:20, which is 780 s after the start.
    QCOMPARE(fx->device.requestsTo(kLogsPath).first().json().value("end_time").toInteger(),
             startSecs() + 13 * 60);

    // Without a tile fallback no tile is served, so the map note must appear. The figures follow
    // from seriesReply: minimum 60, maximum 100, mean 75,43, and 6 of the 14 minutes outside
    // 65..95 (60, 100, 96, 60, 62, 64).
    const QString t = text(pdf);
    for (const QString &expected : {QStringLiteral("Инцидент"),
                                    QStringLiteral("Температура двигателя"),
                                    QStringLiteral("engine/temp_1"),
                                    QStringLiteral("Гос.номер"),
                                    QStringLiteral("А 123 ВС 77"),
                                    QStringLiteral("Бортовой номер"),
                                    QStringLiteral("X9T54901RN0001842"),
                                    QStringLiteral("ООО «Северный транспорт»"),
                                    fx->device.baseUrl(),
                                    QStringLiteral("05.03.2024 14:07"),
                                    QStringLiteral("05.03.2024 14:20"),
                                    QStringLiteral("13 мин"),
                                    QStringLiteral("60 °C"),
                                    QStringLiteral("100 °C"),
                                    QStringLiteral("75,43 °C"),
                                    QStringLiteral("от 65 до 95 °C"),
                                    QStringLiteral("6 мин"),
                                    QStringLiteral("Подложка карты недоступна"),
                                    QStringLiteral("Запись 001"),
                                    QStringLiteral("Запись 003"),
                                    QStringLiteral("05.03.2024 14:07:02"),
                                    QStringLiteral("Предупреждение"),
                                    QStringLiteral("стр. 1 из"),
                                    QStringLiteral("TarnLocal " TARN_VERSION)})
        QVERIFY2(t.contains(expected), qPrintable(expected + QStringLiteral(" missing in:\n") + t));
    // Every page says which of how many it is.
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("стр\\. 1 из (\\d+)")).match(t);
    QVERIFY(pages.hasMatch());
    const int count = pages.captured(1).toInt();
    for (int page = 1; page <= count; ++page)
        QVERIFY(t.contains(QStringLiteral("стр. %1 из %2").arg(page).arg(count)));
    // An empty member of the settings document is left out; the sample outside the span too.
    QVERIFY(!t.contains(QStringLiteral("Транспортный парк")));
    QVERIFY(!t.contains(QStringLiteral("500 °C")));
    // Oldest first.
    QVERIFY(t.indexOf(QStringLiteral("Запись 001")) < t.indexOf(QStringLiteral("Запись 003")));

    // Every font row must say "yes" in the embedded column, and at least one font's name must
    // contain "Inter".
    const QStringList rows = fonts(pdf);
    QVERIFY(!rows.isEmpty());
    bool inter = false;
    for (const QString &row : rows) {
        const QStringList cells =
            row.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QVERIFY2(cells.size() >= 7, qPrintable(row));
        // emb, sub, uni are the 4th to 2nd columns before the object number and ID.
        QVERIFY2(cells.at(cells.size() - 5) == QLatin1String("yes"), qPrintable(row));
        inter = inter || cells.first().contains(QLatin1String("Inter"));
    }
    QVERIFY2(inter, qPrintable(rows.join('\n')));
    // A successful write shows no message box.
    QVERIFY(fx->boxes.boxes().isEmpty());
}

// An open incident: an empty end text means the incident has not ended, and the report's span runs
// up to the moment of writing.
void TestIncidentReport::openIncident()
{
    auto dialog = open(QString());
    const QString pdf = dir->filePath(QStringLiteral("open.pdf"));
    // `before` and `after` bracket the write, so the journal request's end_time must fall between
    // them, in whole seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // Seconds up to now, not the milliseconds the series request carries.
    const qint64 end =
        fx->device.requestsTo(kLogsPath).first().json().value("end_time").toInteger();
    QVERIFY(end >= before && end <= after);
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Инцидент еще не закончился")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
    QVERIFY(t.contains(QStringLiteral("Запись 002")));
}

// No track points: the report must not fetch tiles for an empty view, even though tiles are served
// and the 300 ms journal delay gives them time to arrive.
void TestIncidentReport::withoutTrack()
{
    // Tiles would be served, and would have time to arrive: none may be asked for.
    FakeDevice::Reply tile;
    tile.body = tilePng();
    tile.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    fx->device.setFallback(tile);
    scriptJournal(3, 300);
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply(0)));
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("notrack.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // Gives any late tile request time to reach the device before the log is read.
    QTest::qWait(100);
    // The tiles a view of no point would show, round (0, 0), were asked for by the report
    // alone; the dialog's own scene shows its default centre.
    QStringList nowhere;
    // The tiles an empty point list would need at 710×320, from the same mapsnapshot functions.
    // None of these paths may appear among the requests.
    const QSize mapSize(710, 320);
    for (const mapsnapshot::Tile &t :
         mapsnapshot::tilesFor(mapsnapshot::fit(QVariantList(), mapSize, 0), mapSize))
        nowhere.append(QStringLiteral("/%1/%2/%3.png").arg(t.z).arg(t.x).arg(t.y));
    QVERIFY(!nowhere.isEmpty());
    for (const FakeDevice::Request &request : fx->device.requests())
        QVERIFY2(!nowhere.contains(request.path), qPrintable(request.path));
    const QString t = text(pdf);
    // The no-points text replaces the map, so the tile-unavailable note must be absent too.
    QVERIFY2(t.contains(QStringLiteral("Точек маршрута за время инцидента нет.")), qPrintable(t));
    QVERIFY(!t.contains(QStringLiteral("Подложка карты недоступна")));
    QVERIFY(t.contains(QStringLiteral("75,43 °C")));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
}

// Tiles served with a one-hour max-age, and a 500 ms wait before the first journal page, during
// which tiles can be fetched. The report is then expected to print the map with its attribution
// line instead of the unavailable note.
void TestIncidentReport::tilesWhenCached()
{
    FakeDevice::Reply tile;
    tile.body = tilePng();
    tile.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    tile.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    fx->device.setFallback(tile);
    // Time for the tiles asked for meanwhile to arrive.
    scriptJournal(3, 500);
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("tiles.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const QString t = text(pdf);
    QVERIFY2(!t.contains(QStringLiteral("Подложка карты недоступна")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("© OpenStreetMap contributors")));
    QVERIFY(fx->device.count(kLogsPath) >= 1);
}

// 500 entries in the span. Only the oldest 200 are printed, followed by a line counting the 300
// left out (500 - 200). The page count must be more than 1.
void TestIncidentReport::journalCapped()
{
    scriptJournal(500);
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("cap.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const QString t = text(pdf);
    QCOMPARE(int(t.count(QRegularExpression(QStringLiteral("Запись \\d\\d\\d")))), 200);
    QVERIFY(t.contains(QStringLiteral("Запись 001")));
    QVERIFY(t.contains(QStringLiteral("Запись 200")));
    QVERIFY(!t.contains(QStringLiteral("Запись 201")));
    QVERIFY2(t.contains(QStringLiteral("… и ещё 300 записей")), qPrintable(t.right(2000)));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
    QVERIFY(!t.contains(QStringLiteral("стр. 1 из 1\n")));
}

void TestIncidentReport::journalFails()
{
    // Without FakeList the journal path gets the plain 500 reply set next.
    journal.reset();
    fx->device.setReply("POST", kLogsPath,
                        FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("nojournal.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // The client reports the failed request once. The report adds no box of its own and still
    // writes the PDF, with the journal marked unavailable.
    QCOMPARE(fx->boxes.boxes().size(), 1); // the client's own box, once
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Журнал недоступен")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("75,43 °C")));
    QVERIFY(!t.contains(QStringLiteral("Запись")));
}

// The dialog is destroyed while the first journal page is awaited. The report is its child and
// goes with it, so writePdf must return false, write no file and show no box.
void TestIncidentReport::dialogGoneDuringJournal()
{
    auto dialog = open(kEnd);
    QPointer<IncidentReport> r = report(dialog.get());
    // Captured by reference, so the reset destroys the very dialog the test holds.
    journal->beforePage = [&](int, const QJsonObject &) { dialog.reset(); };
    const QString pdf = dir->filePath(QStringLiteral("gone.pdf"));
    QVERIFY(!r->writePdf(pdf));
    QVERIFY(!dialog);
    QVERIFY(!r);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(fx->boxes.boxes().isEmpty());
}

// Fixed size of 775×850. The report button sits left of Cancel on the same row, and its menu holds
// the four export actions in order.
void TestIncidentReport::buttonAndMenu()
{
    auto dialog = open(kEnd);
    QCOMPARE(dialog->minimumSize(), QSize(775, 850));
    QCOMPARE(dialog->maximumSize(), QSize(775, 850));
    auto *button = dialog->findChild<QPushButton *>(QStringLiteral("reportButton"));
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QVERIFY(button && cancel);
    QCOMPARE(button->text(), QStringLiteral("Отчёт…"));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY(button->geometry().right() < cancel->geometry().left());
    QCOMPARE(button->geometry().top(), cancel->geometry().top());
    QVERIFY(button->menu());
    QStringList texts;
    for (QAction *a : button->menu()->actions())
        texts.append(a->text());
    QCOMPARE(texts, (QStringList{"Сохранить PDF…", "Печать…", "Трек в GPX…", "Данные в CSV…"}));
}

// The save dialog proposes a name in the home directory made of group, sensor and the start as
// yyyyMMdd-HHmm: 05.03.2024 14:07 gives 20240305-1407.
void TestIncidentReport::savePdfProposesName()
{
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("chosen.pdf"));
    QString proposed;
    saveAs(pdf, &proposed);
    trigger(dialog.get(), 0);
    // QTRY_ because the menu path completes through the event loop, not within trigger().
    QTRY_VERIFY(QFile::exists(pdf));
    QCOMPARE(proposed,
             QDir::homePath() + QStringLiteral("/incident-engine-temp_1-20240305-1407.pdf"));
    QVERIFY(text(pdf).contains(QStringLiteral("75,43 °C")));
}

// Printing goes through the print dialog, printed to a file, and the result must carry the same
// figures, journal and footers as the saved PDF.
void TestIncidentReport::printPaintsTheSamePages()
{
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("printed.pdf"));
    bool sawPrintDialog = false;
    fx->boxes.setDialogHandler([&](QWidget *w) {
        auto *print = qobject_cast<QPrintDialog *>(w);
        if (!print)
            return false;
        sawPrintDialog = true;
        // Without a print server the dialog offers printing to a file.
        auto *file = print->findChild<QLineEdit *>(QStringLiteral("filename"));
        // Only filled in when the dialog offers a file name field. Otherwise the file checks below
        // fail.
        if (file)
            file->setText(pdf);
        QTimer::singleShot(0, print, [print] { print->accept(); });
        return true;
    });
    trigger(dialog.get(), 1);
    QTRY_VERIFY(sawPrintDialog);
    QTRY_VERIFY(QFile::exists(pdf) && QFileInfo(pdf).size() > 0);
    QVERIFY(fx->boxes.boxes().isEmpty());
    QVERIFY(fx->device.count(kLogsPath) >= 1);
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("75,43 °C")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("Запись 003")));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
}

// GPX and CSV exports from the same report. gpsbabel reads the GPX back as CSV in UTC: one header
// line plus the 5 track points.
void TestIncidentReport::gpxAndCsvFromDialog()
{
    auto dialog = open(kEnd);
    IncidentReport *r = report(dialog.get());
    const QString gpx = dir->filePath(QStringLiteral("track.gpx"));
    QVERIFY(r->writeGpx(gpx));
    bool ok = false;
    const QString back = run(QStringLiteral("gpsbabel"),
                             {"-t", "-i", "gpx", "-f", gpx, "-o", "unicsv,utc=0", "-F", "-"}, &ok);
    QVERIFY(ok);
    // Splitting on optional whitespace before each newline also drops a carriage return at line
    // ends.
    const QStringList lines = back.trimmed().split(QRegularExpression(QStringLiteral("\\s*\\n")));
    QCOMPARE(lines.size(), 1 + 5);
    // The first point is at 14:07:00 local, which is 09:07:00 UTC in the UTC+5 zone.
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(",55.753900,37.620800,2024/03/05,09:07:00")),
             qPrintable(lines.at(1)));
    QVERIFY(r->incidentName().contains(QStringLiteral("engine/temp_1")));

    const QString csv = dir->filePath(QStringLiteral("curve.csv"));
    QVERIFY(r->writeCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    // Unlike the PDF figures, the CSV keeps the sample an hour before the span: 1 header + 14
    // in-span samples + 1 = 16 rows.
    QCOMPARE(rows.size(), 1 + kValues.size() + 1); // header, the span, the sample before it
}

// The span is the device's own, to the second: the row's texts lose up to a minute, and an
// incident within one minute had no span at all.
void TestIncidentReport::exactSpan_data()
{
    // Each row gives the span in seconds after 14:07:00 and the figures expected for it.
    QTest::addColumn<int>("from"); // seconds after 14:07:00
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("lowest");
    QTest::addColumn<QString>("highest");

    // Samples run 0, 1, … at every 10 s. From 10 to 50 s takes samples 1..5 over 40 s.
    QTest::newRow("within one minute") << 10 << 50 << "40 с"
                                       << "1 °C"
                                       << "5 °C";
    // From 0 to 820 s takes samples 0..82, so the duration is 13 min 40 s.
    QTest::newRow("the end's seconds") << 0 << 13 * 60 + 40 << "13 мин 40 с"
                                       << "0 °C"
                                       << "82 °C";
    // From 35 to 780 s: the first sample is at 40 s (value 4) and the last at 780 s (value 78).
    // The duration is 780 - 35 = 745 s, which is 12 min 25 s.
    QTest::newRow("the start's seconds") << 35 << 13 * 60 << "12 мин 25 с"
                                         << "4 °C"
                                         << "78 °C";
}

void TestIncidentReport::exactSpan()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, duration);
    QFETCH(QString, lowest);
    QFETCH(QString, highest);

    // A sample every 10 s whose value is its tenth of a minute: 0 at 14:07:00, 1 at 14:07:10…
    QList<qint64> keys;
    QList<int> values;
    // 91 samples, 0..900 s. The series covers every row's span and runs past it, so only the span
    // decides the figures.
    for (int k = 0; k <= 90; ++k) {
        keys.append(startSecs() + k * 10);
        values.append(k);
    }
    fx->device.setReply("POST", kSeriesPath,
                        FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    // One entry just inside each bound, one just outside.
    QJsonArray logs;
    // Both bounds are inclusive: entries at `from` and `to` are printed, those one second outside
    // are not.
    const QList<QPair<int, QString>> entries{{from - 1, QStringLiteral("До начала")},
                                             {from, QStringLiteral("В начале")},
                                             {to, QStringLiteral("В конце")},
                                             {to + 1, QStringLiteral("После конца")}};
    for (const auto &[at, message] : entries)
        logs.append(QJsonObject{{"message", message},
                                {"sensor_group", "engine"},
                                {"sensor_id", "temp_1"},
                                {"threat_level", 1},
                                {"time", startSecs() + at}});
    journal->entries = logs;

    // The exact seconds override the minute texts for both the chart and the report.
    auto dialog = open(kEnd, startSecs() + from, startSecs() + to);
    // The dialog's chart asks for the same span.
    QCOMPARE(dialogSeries.value("start").toInteger(), startSecs() + from);
    QCOMPARE(dialogSeries.value("end").toInteger(), startSecs() + to);

    const QString pdf = dir->filePath(QStringLiteral("exact.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // The first journal page asks for exactly the given seconds, not the minute texts.
    const QJsonObject body = fx->device.requestsTo(kLogsPath).value(0).json();
    QCOMPARE(body.value("start_time").toInteger(), startSecs() + from);
    QCOMPARE(body.value("end_time").toInteger(), startSecs() + to);
    const QString t = text(pdf);
    // Each figure on its own label's line.
    const QList<QPair<QString, QString>> figures{{QStringLiteral("Длительность"), duration},
                                                 {QStringLiteral("Наименьшее"), lowest},
                                                 {QStringLiteral("Наибольшее"), highest}};
    for (const auto &[label, value] : figures) {
        // Label, whitespace, the value and then a line end, so the figure must be the last thing
        // on its label's line. The value is escaped because it can hold regex characters.
        const QRegularExpression line(label + QStringLiteral("\\s+") +
                                      QRegularExpression::escape(value) + QStringLiteral("\\n"));
        QVERIFY2(t.contains(line), qPrintable(label + ' ' + value + QStringLiteral(" in:\n") + t));
    }
    QVERIFY2(t.contains(QStringLiteral("В начале")), qPrintable(t));
    QVERIFY2(t.contains(QStringLiteral("В конце")), qPrintable(t));
    QVERIFY2(!t.contains(QStringLiteral("До начала")), qPrintable(t));
    QVERIFY2(!t.contains(QStringLiteral("После конца")), qPrintable(t));
}

// The journal as a device pages it: capped pages, ties within a second, other sensors'
// entries and entries past the bound where the device ignores the filter.
void TestIncidentReport::journalPaged_data()
{
    // Each row scripts how the device misbehaves. The expected text is the same for every row: the
    // sensor's in-span entries, oldest first, capped at kJournalLines.
    QTest::addColumn<int>("entries");   // the sensor's, within the span
    QTest::addColumn<int>("perSecond"); // entries sharing a second
    QTest::addColumn<int>("cap");       // the device's page limit; 0: none
    QTest::addColumn<bool>("ignoreSensors");
    QTest::addColumn<qint64>("overrun"); // seconds past the bound the device answers with
    QTest::addColumn<int>("earlier");    // the sensor's entries before the span, a device that
                                         // ignores "start_time" answers with
    const qint64 all = std::numeric_limits<qint64>::max();

    // Rows without a cap, or with caps that split the list and split same-second ties across
    // pages.
    QTest::newRow("3, no cap") << 3 << 1 << 0 << false << qint64(0) << 0;
    QTest::newRow("200, no cap") << 200 << 1 << 0 << false << qint64(0) << 0;
    QTest::newRow("500, no cap") << 500 << 1 << 0 << false << qint64(0) << 0;
    QTest::newRow("500, pages of 50") << 500 << 1 << 50 << false << qint64(0) << 0;
    QTest::newRow("201, pages of 7") << 201 << 1 << 7 << false << qint64(0) << 0;
    QTest::newRow("300, 10 a second, pages of 7") << 300 << 10 << 7 << false << qint64(0) << 0;
    // The device ignores the sensor filter, so other sensors' entries come back mixed in.
    QTest::newRow("250 and others', pages of 50") << 250 << 1 << 50 << true << qint64(0) << 0;
    QTest::newRow("3 and others', no cap") << 3 << 1 << 0 << true << qint64(0) << 0;
    // The device ignores start_time and answers with 1000 of the sensor's entries before the span.
    QTest::newRow("3, 1000 before the start, pages of 5")
        << 3 << 1 << 5 << false << qint64(0) << 1000;
    QTest::newRow("300, 1000 before the start, no cap")
        << 300 << 1 << 0 << false << qint64(0) << 1000;
    QTest::newRow("3, past the end") << 3 << 1 << 0 << false << all << 0;
    // Everything at once: two entries per second, foreign sensors, 10 s of overrun and pages of
    // 30.
    QTest::newRow("400, others' and 10 s past the end, pages of 30")
        << 400 << 2 << 30 << true << qint64(10) << 0;
}

void TestIncidentReport::journalPaged()
{
    QFETCH(int, entries);
    QFETCH(int, perSecond);
    QFETCH(int, cap);
    QFETCH(bool, ignoreSensors);
    QFETCH(qint64, overrun);
    QFETCH(int, earlier);

    const qint64 end = startSecs() + 13 * 60;
    QJsonArray logs;
    const auto entry = [](const QString &message, const char *group, const char *sensor,
                          qint64 time) {
        return QJsonObject{{"message", message},
                           {"sensor_group", group},
                           {"sensor_id", sensor},
                           {"threat_level", 2},
                           {"time", time}};
    };
    for (int i = 1; i <= entries; ++i) {
        // Groups of `perSecond` entries share a second, starting 5 s after the start. With
        // perSecond 10, entries 1..10 all fall at start + 5.
        const qint64 time = startSecs() + 5 + (i - 1) / perSecond;
        logs.append(
            entry(QStringLiteral("Запись %1").arg(i, 3, 10, QChar('0')), "engine", "temp_1", time));
        // Another sensor of the group, and one of another group, at the same moments.
        logs.append(entry(QStringLiteral("Чужая %1").arg(i), "engine", "temp_2", time));
        logs.append(entry(QStringLiteral("Чужая %1").arg(i), "body", "temp_1", time));
    }
    // Five of the sensor's own entries 1..5 s past the end, only sent when the device overruns the
    // bound.
    for (int i = 1; i <= 5; ++i)
        logs.append(entry(QStringLiteral("Поздняя %1").arg(i), "engine", "temp_1", end + i));
    // The sensor's entries before the start, sent only when ignoreStart is set.
    for (int i = 1; i <= earlier; ++i)
        logs.append(entry(QStringLiteral("Ранняя %1").arg(i), "engine", "temp_1", startSecs() - i));
    journal->ignoreStart = earlier > 0;
    journal->entries = logs;
    journal->pageCap = cap;
    journal->ignoreSensors = ignoreSensors;
    journal->endOverrun = overrun;

    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("paged.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const QList<QJsonObject> pages = journal->pageBodies();
    QVERIFY(!pages.isEmpty());
    // The number of page requests is bounded by kJournalRequests, whatever the cap.
    QVERIFY2(pages.size() <= IncidentReport::kJournalRequests,
             qPrintable(QString::number(pages.size())));
    // Every page request keeps the sensor filter and the incident's start, including after paging.
    for (const QJsonObject &body : pages) {
        QCOMPARE(body.value("sensors").toObject(), (QJsonObject{{"engine", QJsonArray{"temp_1"}}}));
        QCOMPARE(body.value("start_time").toInteger(), startSecs());
    }

    const QString t = text(pdf);
    // For example, 500 entries with a limit of 200 gives 200 printed lines and "… и ещё 300
    // записей".
    const int shown = std::min(entries, IncidentReport::kJournalLines);
    QCOMPARE(int(t.count(QRegularExpression(QStringLiteral("Запись \\d\\d\\d")))), shown);
    // The oldest ones, each once.
    for (int i = 1; i <= shown; ++i)
        QVERIFY2(t.count(QStringLiteral("Запись %1").arg(i, 3, 10, QChar('0'))) == 1,
                 qPrintable(QString::number(i)));
    QVERIFY(t.indexOf(QStringLiteral("Запись 001")) <
            t.indexOf(QStringLiteral("Запись %1").arg(shown, 3, 10, QChar('0'))));
    QVERIFY(!t.contains(QStringLiteral("Чужая")));
    QVERIFY(!t.contains(QStringLiteral("Поздняя")));
    QVERIFY(!t.contains(QStringLiteral("Ранняя")));
    if (entries > shown)
        QVERIFY2(t.contains(QStringLiteral("… и ещё %1 записей").arg(entries - shown)),
                 qPrintable(t.right(2000)));
    else
        QVERIFY(!t.contains(QStringLiteral("… и ещё")));
    QVERIFY(!t.contains(QStringLiteral("Журнал недоступен")));
    QVERIFY(fx->boxes.boxes().isEmpty());
}

// A device that would page one entry at a time for ever: the report asks a bounded number of
// times, says the journal is unavailable and is still written.
void TestIncidentReport::journalEndless()
{
    scriptJournal(700);
    journal->pageCap = 1;
    // With a page cap of 1 and 700 entries, the bound on requests is reached first. The report
    // asks exactly kJournalRequests times, then prints no entries and marks the journal
    // unavailable.
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("endless.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    QCOMPARE(int(journal->pageBodies().size()), IncidentReport::kJournalRequests);
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Журнал недоступен")), qPrintable(t));
    QVERIFY(!t.contains(QStringLiteral("Запись")));
    QVERIFY(t.contains(QStringLiteral("75,43 °C")));
}

// A device adding to a past second at every request: its readings never agree, so the
// entries older than that second are never reached. The report must not pass the short
// list it read for the whole journal.
void TestIncidentReport::journalSecondNeverSettles()
{
    // 15 entries at the end second and one 5 s earlier, with a page cap of 10. Each page request
    // adds one more entry at the end second, so the end second's readings keep growing.
    const qint64 end = startSecs() + 13 * 60;
    const auto entry = [](const QString &message, qint64 time) {
        return QJsonObject{{"message", message},
                           {"sensor_group", "engine"},
                           {"sensor_id", "temp_1"},
                           {"threat_level", 2},
                           {"time", time}};
    };
    QJsonArray logs;
    for (int i = 0; i < 15; ++i)
        logs.append(entry(QStringLiteral("В конце"), end));
    logs.append(entry(QStringLiteral("Раньше"), end - 5));
    journal->entries = logs;
    journal->pageCap = 10;
    journal->beforePage = [&](int, const QJsonObject &) {
        journal->entries.append(entry(QStringLiteral("В конце"), end));
    };
    auto dialog = open(kEnd, startSecs(), end);
    const QString pdf = dir->filePath(QStringLiteral("unsettled.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // The report gives up before the request bound, prints the journal as unavailable and prints
    // none of the end-second entries it did read.
    QVERIFY(journal->pageBodies().size() < IncidentReport::kJournalRequests);
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Журнал недоступен")), qPrintable(t));
    QVERIFY(!t.contains(QStringLiteral("В конце")));
}

// The operator closes the dialog, or it goes away, while a journal page is awaited: no more
// requests, no file, no box, no crash; whether the report was asked for from the menu or
// written directly, and at the first page or a later one.
void TestIncidentReport::dialogLeftDuringJournal_data()
{
    // Five combinations of closing versus deleting, direct versus menu, and which page the dialog
    // is left at.
    QTest::addColumn<bool>("deleted"); // otherwise closed
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<int>("atPage");

    QTest::newRow("closed, first page") << false << false << 1;
    QTest::newRow("closed, third page") << false << false << 3;
    QTest::newRow("closed, from the menu") << false << true << 2;
    QTest::newRow("deleted, third page") << true << false << 3;
    QTest::newRow("deleted, from the menu") << true << true << 2;
}

// 300 entries in pages of 50. The hook closes or deletes the dialog just before page `atPage` is
// served.
void TestIncidentReport::dialogLeftDuringJournal()
{
    QFETCH(bool, deleted);
    QFETCH(bool, fromMenu);
    QFETCH(int, atPage);

    // Without leaving, this journal would take several pages, so stopping at atPage can be
    // observed.
    scriptJournal(300);
    journal->pageCap = 50;
    auto dialog = open(kEnd);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QPointer<IncidentReport> r = report(dialog.get());
    bool left = false;
    journal->beforePage = [&](int request, const QJsonObject &) {
        if (request != atPage)
            return;
        left = true;
        if (deleted)
            dialog.reset();
        else
            dialog->close();
    };
    const QString pdf = dir->filePath(QStringLiteral("left.pdf"));
    if (fromMenu) {
        // The save dialog is answered in advance, so the menu path reaches the journal read.
        saveAs(pdf);
        trigger(dialog.get(), 0);
        QTRY_VERIFY(left);
        // Gives any further page request time to arrive before the count is checked.
        QTest::qWait(200);
    } else {
        QVERIFY(!r->writePdf(pdf));
    }
    QVERIFY(left);
    // Exactly `atPage` requests: the one being served when the dialog went, and none after it.
    QCOMPARE(int(journal->pageBodies().size()), atPage);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(fx->boxes.boxes().isEmpty());
    // A closed dialog keeps its report alive. Only deletion takes the report with it.
    QCOMPARE(r.isNull(), deleted);
}

// Without a start the incident has no span: the report neither reads the sensor's whole
// journal nor gives figures of its whole history as the incident's.
void TestIncidentReport::withoutStart()
{
    // A non-null empty start, so open() does not fall back to kStart, and no exact seconds.
    auto dialog = open(kEnd, std::nullopt, std::nullopt, QStringLiteral(""));
    const QString pdf = dir->filePath(QStringLiteral("nostart.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // Without a start, no journal request is made at all.
    QCOMPARE(fx->device.count(kLogsPath), 0);
    const QString t = text(pdf);
    // The start and the duration print as unknown, and the journal as unavailable.
    for (const QString &expected :
         {QStringLiteral("неизвестно"), QStringLiteral("начало неизвестно"),
          QStringLiteral("Журнал недоступен"), QStringLiteral("стр. 1 из")})
        QVERIFY2(t.contains(expected), qPrintable(expected + QStringLiteral(" missing in:\n") + t));
    // No figures come from the series' whole history, such as the 500 sample an hour before.
    QVERIFY2(!t.contains(QStringLiteral("500 °C")), qPrintable(t));
    QVERIFY(!t.contains(QStringLiteral("Запись")));
    QVERIFY(fx->boxes.boxes().isEmpty());
}

// A device that answers past "end_time", caps its pages below what one second holds, and
// logs while the report reads: the newer entries shift the positions the second is paged
// by, and no identity tells an entry sent again from its identical neighbour. Reading the
// second again until two readings agree sees the shift.
void TestIncidentReport::journalGrowsPastTheBound()
{
    // 30 identical entries at the end second, pages of 7, a device that answers up to 100 s past
    // end_time, and 3 new entries after the end added before each page.
    const qint64 end = startSecs() + 13 * 60;
    QJsonArray logs;
    for (int i = 0; i < 30; ++i)
        logs.append(QJsonObject{{"message", QStringLiteral("В конце")},
                                {"sensor_group", "engine"},
                                {"sensor_id", "temp_1"},
                                {"threat_level", 2},
                                {"time", end}});
    journal->entries = logs;
    journal->pageCap = 7;
    journal->endOverrun = 100;
    int added = 0;
    journal->beforePage = [&](int, const QJsonObject &) {
        for (int i = 0; i < 3; ++i, ++added)
            journal->entries.append(QJsonObject{{"message", QStringLiteral("Новая")},
                                                {"sensor_group", "engine"},
                                                {"sensor_id", "temp_1"},
                                                {"threat_level", 2},
                                                {"time", end + 5 + added}});
    };
    // The exact seconds fix the span at start to end.
    auto dialog = open(kEnd, startSecs(), end);
    const QString pdf = dir->filePath(QStringLiteral("grows.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const QString t = text(pdf);
    // The entries logged during reading lie past the end and must not be printed. The end second's
    // 30 entries must each be printed once, despite the shifting pages.
    QVERIFY(!t.contains(QStringLiteral("Новая")));
    QCOMPARE(int(t.count(QStringLiteral("В конце"))), 30);
}

// Widgets are used, so QTEST_MAIN runs the tests under a QApplication.
QTEST_MAIN(TestIncidentReport)
#include "tst_incidentreport.moc"
