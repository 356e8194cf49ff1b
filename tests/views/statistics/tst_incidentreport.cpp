#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/testpaths.h"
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

#include <memory>

// The report read back by poppler's pdftotext and pdffonts, against the fake device.
class TestIncidentReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closedIncident();
    void openIncident();
    void withoutTrack();
    void tilesWhenCached();
    void journalCapped();
    void journalFails();
    void dialogGoneDuringJournal();
    void buttonAndMenu();
    void savePdfProposesName();
    void printPaintsTheSamePages();
    void gpxAndCsvFromDialog();

private:
    std::unique_ptr<alarmdialog> open(const QString &end);
    IncidentReport *report(alarmdialog *dialog);
    QString text(const QString &pdf);
    QStringList fonts(const QString &pdf);
    void scriptJournal(int entries, int delayMs = 0);

    std::unique_ptr<apitest::DeviceFixture> fx;
    std::unique_ptr<SensorService> service;
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
const QString kLogsPath = QStringLiteral("/logs/getLogs");
const QString kLogsAmountPath = QStringLiteral("/logs/getLogsAmount");
const QString kSettingsPath = QStringLiteral("/settings/deviceSettings");
const QString kStart = QStringLiteral("05.03.2024 14:07");
const QString kEnd = QStringLiteral("05.03.2024 14:20");

qint64 startSecs()
{
    return QDateTime::fromString(kStart, QStringLiteral("dd.MM.yyyy HH:mm")).toSecsSinceEpoch();
}

// Minute samples over the 13 minutes, and one far outside the span that must not count.
// Bounds 65..95: 60, 100, 96, 60, 62 and 64 are beyond, a minute each: 6 minutes.
const QList<int> kValues = {60, 70, 80, 90, 100, 96, 90, 80, 70, 60, 62, 64, 66, 68};

QByteArray seriesReply()
{
    QList<qint64> keys{startSecs() - 3600};
    QList<int> values{500};
    for (int i = 0; i < kValues.size(); ++i) {
        keys.append(startSecs() + i * 60);
        values.append(kValues.at(i));
    }
    return apitest::seriesReply(keys, values);
}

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

QByteArray tilePng()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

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
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestIncidentReport::init()
{
    maptiles::clearCache();
    dir = std::make_unique<QTemporaryDir>();
    fx = std::make_unique<apitest::DeviceFixture>();
    service = std::make_unique<SensorService>(&fx->client);
    fx->device.setReply("POST", kSeriesPath, FakeDevice::Reply::json(seriesReply()));
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply(5)));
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
    service->getSettings();
    scriptJournal(3);
}

void TestIncidentReport::cleanup()
{
    service.reset();
    fx.reset();
    dir.reset();
}

void TestIncidentReport::scriptJournal(int entries, int delayMs)
{
    // Newest first, as the device pages by "date", "-".
    QJsonArray logs;
    for (int i = entries; i >= 1; --i) {
        logs.append(QJsonObject{{"message", QStringLiteral("Запись %1").arg(i, 3, 10, QChar('0'))},
                                {"sensor_group", "engine"},
                                {"sensor_id", "temp_1"},
                                {"threat_level", i % 4},
                                {"time", startSecs() + i}});
    }
    FakeDevice::Reply reply =
        FakeDevice::Reply::json(apitest::compact(QJsonObject{{"logs", logs}}));
    reply.delayMs = delayMs;
    fx->device.setReply("POST", kLogsPath, reply);
}

std::unique_ptr<alarmdialog> TestIncidentReport::open(const QString &end)
{
    auto dialog = std::make_unique<alarmdialog>(
        nullptr, QStringLiteral("temp_1"), QStringLiteral("Температура двигателя"),
        QStringLiteral("engine"), kStart, end, service.get());
    // Tiles from the fake device, never from the public server.
    auto *map = dialog->findChild<QQuickWidget *>(QStringLiteral("map"));
    map->rootObject()
        ->findChild<QObject *>(QStringLiteral("map"))
        ->setProperty("tileBaseUrl", fx->device.baseUrl());
    fx->device.clearRequests();
    return dialog;
}

IncidentReport *TestIncidentReport::report(alarmdialog *dialog)
{
    return dialog->findChild<IncidentReport *>();
}

QString TestIncidentReport::text(const QString &pdf)
{
    bool ok = false;
    const QString out = run(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, &ok);
    if (!ok)
        return QStringLiteral("<pdftotext failed>");
    return out;
}

// pdffonts' rows: name, type, encoding, emb, sub, uni, object, ID.
QStringList TestIncidentReport::fonts(const QString &pdf)
{
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("pdffonts"), {pdf}, &ok).split('\n', Qt::SkipEmptyParts);
    return ok ? lines.mid(2) : QStringList{QStringLiteral("<pdffonts failed>")};
}

void TestIncidentReport::closedIncident()
{
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("report.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    // Kept for a look at the pages (pdftoppm).
    const QString review = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(review);
    QFile::remove(review + QStringLiteral("/incident-report.pdf"));
    QVERIFY(QFile::copy(pdf, review + QStringLiteral("/incident-report.pdf")));

    // The journal request is the one new request to the device.
    QCOMPARE(fx->device.count(kLogsPath), 1);
    QCOMPARE(fx->device.count(kLogsAmountPath), 0);
    for (const QString &path : {kSeriesPath, kPointsPath, kSensorsPath, kSettingsPath})
        QCOMPARE(fx->device.count(path), 0);
    const QJsonObject body = fx->device.requestsTo(kLogsPath).first().json();
    QCOMPARE(body.value("sensors").toObject(), (QJsonObject{{"engine", QJsonArray{"temp_1"}}}));
    QCOMPARE(body.value("start_time").toInteger(), startSecs());
    QCOMPARE(body.value("end_time").toInteger(), startSecs() + 13 * 60);
    QCOMPARE(body.value("threat_levels").toArray(), QJsonArray());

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
    QVERIFY(fx->boxes.boxes().isEmpty());
}

void TestIncidentReport::openIncident()
{
    auto dialog = open(QString());
    const QString pdf = dir->filePath(QStringLiteral("open.pdf"));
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

void TestIncidentReport::withoutTrack()
{
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply(0)));
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("notrack.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Точек маршрута за время инцидента нет.")), qPrintable(t));
    QVERIFY(!t.contains(QStringLiteral("Подложка карты недоступна")));
    QVERIFY(t.contains(QStringLiteral("75,43 °C")));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
}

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
    QCOMPARE(fx->device.count(kLogsPath), 1);
}

void TestIncidentReport::journalCapped()
{
    scriptJournal(500);
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("cap.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    QCOMPARE(fx->device.count(kLogsPath), 1);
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
    fx->device.setReply("POST", kLogsPath,
                        FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("nojournal.pdf"));
    QVERIFY(report(dialog.get())->writePdf(pdf));
    QCOMPARE(fx->boxes.boxes().size(), 1); // the client's own box, once
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("Журнал недоступен")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("75,43 °C")));
    QVERIFY(!t.contains(QStringLiteral("Запись")));
}

void TestIncidentReport::dialogGoneDuringJournal()
{
    scriptJournal(3, 300);
    auto dialog = open(kEnd);
    QPointer<IncidentReport> r = report(dialog.get());
    connect(&fx->device, &FakeDevice::requestReceived, this,
            [&](const FakeDevice::Request &request) {
                if (request.path == kLogsPath)
                    dialog.reset();
            });
    const QString pdf = dir->filePath(QStringLiteral("gone.pdf"));
    QVERIFY(!r->writePdf(pdf));
    QVERIFY(!dialog);
    QVERIFY(!r);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(fx->boxes.boxes().isEmpty());
}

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

void TestIncidentReport::savePdfProposesName()
{
    auto dialog = open(kEnd);
    const QString pdf = dir->filePath(QStringLiteral("chosen.pdf"));
    QString proposed;
    fx->boxes.setDialogHandler([&](QWidget *w) {
        auto *files = qobject_cast<QFileDialog *>(w);
        if (!files)
            return false;
        proposed = files->selectedFiles().value(0);
        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(pdf);
        else
            files->selectFile(pdf);
        QTimer::singleShot(0, files, [files] { static_cast<QDialog *>(files)->accept(); });
        return true;
    });
    QMenu *menu = dialog->findChild<QPushButton *>(QStringLiteral("reportButton"))->menu();
    menu->actions().at(0)->trigger();
    QTRY_VERIFY(QFile::exists(pdf));
    QCOMPARE(proposed,
             QDir::homePath() + QStringLiteral("/incident-engine-temp_1-20240305-1407.pdf"));
    QVERIFY(text(pdf).contains(QStringLiteral("75,43 °C")));
}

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
        if (file)
            file->setText(pdf);
        QTimer::singleShot(0, print, [print] { print->accept(); });
        return true;
    });
    dialog->findChild<QPushButton *>(QStringLiteral("reportButton"))
        ->menu()
        ->actions()
        .at(1)
        ->trigger();
    QTRY_VERIFY(sawPrintDialog);
    QTRY_VERIFY(QFile::exists(pdf) && QFileInfo(pdf).size() > 0);
    QVERIFY(fx->boxes.boxes().isEmpty());
    QTRY_COMPARE(fx->device.count(kLogsPath), 1);
    const QString t = text(pdf);
    QVERIFY2(t.contains(QStringLiteral("75,43 °C")), qPrintable(t));
    QVERIFY(t.contains(QStringLiteral("Запись 003")));
    QVERIFY(t.contains(QStringLiteral("стр. 1 из")));
}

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
    const QStringList lines = back.trimmed().split(QRegularExpression(QStringLiteral("\\s*\\n")));
    QCOMPARE(lines.size(), 1 + 5);
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(",55.753900,37.620800,2024/03/05,09:07:00")),
             qPrintable(lines.at(1)));
    QVERIFY(r->incidentName().contains(QStringLiteral("engine/temp_1")));

    const QString csv = dir->filePath(QStringLiteral("curve.csv"));
    QVERIFY(r->writeCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    QCOMPARE(rows.size(), 1 + kValues.size() + 1); // header, the span, the sample before it
}

QTEST_MAIN(TestIncidentReport)
#include "tst_incidentreport.moc"
