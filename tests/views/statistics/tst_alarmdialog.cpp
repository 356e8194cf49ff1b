/*
 * Opens alarmdialog for one sensor and incident span against a FakeDevice, then checks its labels,
 * the requests it sends, its chart, its map and its buttons. Building the dialog is enough to send
 * the sensor-series request and then the track request, through the SensorService that init wires
 * to the fixture's client. init gives every test default replies: a two-sample series, an empty
 * track and a sensor list with no alarm bounds. Individual tests replace these before calling
 * open. The process time zone is fixed once per run, so start and end texts always map to the same
 * epoch values.
 */
#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/testpaths.h"
#include "views/statistics/alarmdialog.h"

#include <QBuffer>
#include <QDir>
#include <QGeoCoordinate>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

namespace {

// Endpoints the dialog posts to: the series, the track points, and the sensor list that carries
// alarm bounds.
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");

// Builds the track reply as three parallel arrays, one entry per point, with times 10 s apart
// starting at 1709644020; two points give the times 1709644020 and 1709644030.
QByteArray trackReply(const QList<QGeoCoordinate> &points)
{
    QJsonArray time;
    QJsonArray lat;
    QJsonArray lon;
    for (int i = 0; i < points.size(); ++i) {
        time.append(1709644020 + i * 10);
        lat.append(points[i].latitude());
        lon.append(points[i].longitude());
    }
    return apitest::compact(QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}});
}

// A plain map-like tile for the review picture.
QByteArray tilePng()
{
    // A single 256-pixel square.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 10));
    p.drawLine(0, 90, 256, 140);
    p.drawLine(170, 0, 120, 256);
    p.setPen(QPen(QColor(0xaa, 0xd3, 0xdf), 18));
    p.drawLine(0, 230, 256, 200);
    p.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Served as the fallback reply in reviewScreenshot, so every map tile request gets this image.
    return buffer.data();
}

// Reads the wall-clock time in the zone set by initTestCase; note that the arguments come in day,
// month, year order.
qint64 localSeconds(int day, int month, int year, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch();
}

} // namespace

class TestAlarmDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void texts();
    void span_data();
    void span();
    void chart();
    void track_data();
    void track();
    void buttons_data();
    void buttons();
    void reviewScreenshot();

private:
    // Every test uses the same sensor key, display name and group; only the start and end texts
    // vary.
    std::unique_ptr<alarmdialog> open(const QString &start, const QString &end)
    {
        return std::make_unique<alarmdialog>(nullptr, QStringLiteral("temp_1"),
                                             QStringLiteral("Температура двигателя"),
                                             QStringLiteral("engine"), start, end, service.get());
    }
    // Finds a child by object name, returning null when there is none.
    template <typename T> static T *child(QObject *dialog, const char *name)
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }

    std::unique_ptr<apitest::DeviceFixture> fx;
    std::unique_ptr<SensorService> service;
    LocalOnlyProxyFactory *proxies = nullptr;
};

void TestAlarmDialog::initTestCase()
{
    // A fixed zone, so the dd.MM.yyyy HH:mm texts below always convert to the same seconds.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    // Installed application-wide once, before any request in the run.
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestAlarmDialog::init()
{
    // A fresh fixture and service for each test, so request logs and replies do not carry over.
    fx = std::make_unique<apitest::DeviceFixture>();
    service = std::make_unique<SensorService>(&fx->client);
    fx->device.setReply(
        "POST", kSeriesPath,
        FakeDevice::Reply::json(apitest::seriesReply({1709644020, 1709644080}, {5, 7})));
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply({})));
    // The chart asks for its sensor's alarm bounds; this group has none.
    fx->device.setReply("POST", kSensorsPath, FakeDevice::Reply::json(R"({"sensors": []})"));
}

void TestAlarmDialog::cleanup()
{
    // The service goes first, because it was built on the fixture's client.
    service.reset();
    fx.reset();
}

void TestAlarmDialog::texts()
{
    auto dialog = open(QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"));
    QCOMPARE(dialog->objectName(), QStringLiteral("alarmdialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Form"));
    // Equal minimum and maximum sizes fix the dialog at 775 by 850.
    QCOMPARE(dialog->minimumSize(), QSize(775, 850));
    QCOMPARE(dialog->maximumSize(), QSize(775, 850));
    // The header names the sensor by key; the display name follows "Датчик - ".
    QCOMPARE(child<QLabel>(dialog.get(), "nameHead")->text(), QStringLiteral("temp_1"));
    QCOMPARE(child<QLabel>(dialog.get(), "name")->text(),
             QStringLiteral("Датчик - Температура двигателя"));
    QCOMPARE(child<QLabel>(dialog.get(), "dateStart")->text(),
             QStringLiteral("Дата начала - 05.03.2024 14:07"));
    QCOMPARE(child<QLabel>(dialog.get(), "dateEnd")->text(),
             QStringLiteral("Дата конца - 05.03.2024 14:20"));
    QCOMPARE(child<QPushButton>(dialog.get(), "cancelButton")->text(), QStringLiteral("Отмена"));
    QCOMPARE(child<QPushButton>(dialog.get(), "statisticButton")->text(),
             QStringLiteral("Перейти к статистике"));

    // An empty end text means the incident is still open.
    auto open = this->open(QStringLiteral("05.03.2024 14:07"), QString());
    QCOMPARE(child<QLabel>(open.get(), "dateEnd")->text(),
             QStringLiteral("Дата конца - Инцидент еще не закончился"));
    QVERIFY(fx->boxes.boxes().isEmpty());
}

void TestAlarmDialog::span_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint64>("startSecs");
    QTest::addColumn<qint64>("endSecs"); // -1: now, in milliseconds
    QTest::newRow("closed incident, local seconds")
        << QStringLiteral("05.03.2024 14:07") << QStringLiteral("05.03.2024 14:20")
        << localSeconds(5, 3, 2024, 14, 7) << localSeconds(5, 3, 2024, 14, 20);
    QTest::newRow("open incident ends now, in milliseconds")
        << QStringLiteral("05.03.2024 14:07") << QString() << localSeconds(5, 3, 2024, 14, 7)
        << qint64(-1);
    // "вчера" is not a date, so the start becomes 0.
    QTest::newRow("unparsable start is 0")
        << QStringLiteral("вчера") << QStringLiteral("05.03.2024 14:20") << qint64(0)
        << localSeconds(5, 3, 2024, 14, 20);
    // A time without a date fails to parse and is treated like an empty end.
    QTest::newRow("unparsable end counts as open")
        << QStringLiteral("05.03.2024 14:07") << QStringLiteral("14:20")
        << localSeconds(5, 3, 2024, 14, 7) << qint64(-1);
}

void TestAlarmDialog::span()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(qint64, startSecs);
    QFETCH(qint64, endSecs);
    // These two readings bracket the dialog's construction, so an end that means "now" must fall
    // between them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto dialog = open(start, end);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QList<FakeDevice::Request> seriesRequests = fx->device.requestsTo(kSeriesPath);
    const QList<FakeDevice::Request> pointRequests = fx->device.requestsTo(kPointsPath);
    QCOMPARE(seriesRequests.size(), 1);
    QCOMPARE(pointRequests.size(), 1);
    QCOMPARE(fx->device.requests().first().path, kSeriesPath); // series first, then track
    const QJsonObject s = seriesRequests.first().json();
    const QJsonObject p = pointRequests.first().json();
    // Group and key, joined by a slash.
    QCOMPARE(s.value("sensor").toString(), QStringLiteral("engine/temp_1"));
    QCOMPARE(s.value("start").toInteger(), startSecs);
    // The track request carries the same span under other names.
    QCOMPARE(p.value("start_time").toInteger(), startSecs);
    if (endSecs < 0) {
        // The open end is compared in milliseconds, unlike the start.
        QVERIFY(s.value("end").toInteger() >= before && s.value("end").toInteger() <= after);
        QCOMPARE(p.value("end_time").toInteger(), s.value("end").toInteger());
    } else {
        QCOMPARE(s.value("end").toInteger(), endSecs);
        QCOMPARE(p.value("end_time").toInteger(), endSecs);
    }
}

void TestAlarmDialog::chart()
{
    // The keys arrive out of order, and the value stays flat at 42.
    fx->device.setReply("POST", kSeriesPath,
                        FakeDevice::Reply::json(apitest::seriesReply(
                            {1709644080, 1709644020, 1709644140}, {42, 42, 42})));
    auto dialog = open(QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"));
    auto *plot = child<QCustomPlot>(dialog.get(), "chart");
    QVERIFY(plot);
    QCOMPARE(plot->size(), QSize(710, 250));
    QCOMPARE(plot->graphCount(), 1);
    QCOMPARE(plot->graph(0)->pen().color(), QColor(19, 58, 97));
    QCOMPARE(plot->graph(0)->pen().width(), 2);
    QVERIFY(plot->plottingHints().testFlag(QCP::phFastPolylines));
    // All three samples are kept.
    QCOMPARE(plot->graph(0)->dataCount(), 3);
    auto ticker = plot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    QVERIFY(ticker);
    QCOMPARE(ticker->dateTimeFormat(), QStringLiteral("HH:mm:ss dd.MM.yyyy"));
    QVERIFY(!plot->xAxis2->visible() && !plot->yAxis2->visible());
    QVERIFY(plot->interactions().testFlag(QCP::iRangeDrag));
    QVERIFY(plot->interactions().testFlag(QCP::iRangeZoom));
    // The x range runs from the smallest key to the largest, whatever order the keys came in.
    QCOMPARE(plot->xAxis->range().lower, 1709644020.0);
    QCOMPARE(plot->xAxis->range().upper, 1709644140.0);
    // For this flat series at 42, the y range is 42 − 10 to 42 + 10.
    QCOMPARE(plot->yAxis->range().lower, 32.0);
    QCOMPARE(plot->yAxis->range().upper, 52.0);
}

void TestAlarmDialog::track_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QGeoCoordinate>>("points");
    QTest::newRow("no points") << trackReply({}) << QList<QGeoCoordinate>{};
    // An empty reply stands for a failed request; track() answers it with a 404.
    QTest::newRow("failed request") << QByteArray() << QList<QGeoCoordinate>{};
    QTest::newRow("one point") << trackReply({{55.75, 37.62}})
                               << QList<QGeoCoordinate>{{55.75, 37.62}};
    QTest::newRow("three points") << trackReply({{55.75, 37.62}, {55.76, 37.63}, {55.75, 37.62}})
                                  << QList<QGeoCoordinate>{
                                         {55.75, 37.62}, {55.76, 37.63}, {55.75, 37.62}};
}

void TestAlarmDialog::track()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<QGeoCoordinate>, points);
    fx->device.setReply("POST", kPointsPath,
                        reply.isEmpty() ? FakeDevice::Reply::json("{}", 404, "Not Found")
                                        : FakeDevice::Reply::json(reply));
    auto dialog = open(QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"));
    // A failed track request raises one box; an empty track raises none.
    QCOMPARE(fx->boxes.boxes().size(), reply.isEmpty() ? 1 : 0);

    auto *map = child<QQuickWidget>(dialog.get(), "map");
    QVERIFY(map);
    QCOMPARE(map->size(), QSize(710, 278)); // the replay row took the rest
    QCOMPARE(map->resizeMode(), QQuickWidget::SizeRootObjectToView);
    QCOMPARE(map->source(), QUrl(QStringLiteral("qrc:/qml/map.qml")));
    QCOMPARE(map->status(), QQuickWidget::Ready);
    const QVariant center = map->rootContext()->contextProperty(QStringLiteral("mapCenter"));
    const QVariant list = map->rootContext()->contextProperty(QStringLiteral("pointsList"));
    if (points.isEmpty()) {
        // With no points, neither context property is set, so both read as invalid.
        QVERIFY(!center.isValid());
        QVERIFY(!list.isValid());
    } else {
        // The map is centred on the first point.
        QCOMPARE(center.value<QGeoCoordinate>(), points.first());
        const QVariantList got = list.toList();
        QCOMPARE(got.size(), points.size());
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(got.at(i).value<QGeoCoordinate>(), points.at(i));
    }
    auto *route = map->rootObject()->findChild<QQuickItem *>(QStringLiteral("track"));
    QVERIFY(route);
    // The QML route item holds one entry per point.
    QCOMPARE(route->property("count").toInt(), points.size());
}

void TestAlarmDialog::buttons_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("emitted");
    QTest::newRow("Отмена") << QStringLiteral("cancel") << 0;
    QTest::newRow("Escape") << QStringLiteral("escape") << 0;
    QTest::newRow("window close") << QStringLiteral("close") << 0;
    // Only going to statistics emits dialogClosed.
    QTest::newRow("Перейти к статистике") << QStringLiteral("statistic") << 1;
}

void TestAlarmDialog::buttons()
{
    QFETCH(QString, how);
    QFETCH(int, emitted);
    auto dialog = open(QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"));
    QSignalSpy spy(dialog.get(), &alarmdialog::dialogClosed);
    bool visibleWhenEmitted = false;
    connect(dialog.get(), &alarmdialog::dialogClosed, this,
            [&] { visibleWhenEmitted = dialog->isVisible(); });
    // Runs once exec shows the dialog, so each way of closing is tried on the live modal dialog;
    // other widgets are declined.
    fx->boxes.setDialogHandler([&](QWidget *modal) {
        if (modal != dialog.get())
            return false;
        if (how == QLatin1String("cancel"))
            child<QPushButton>(modal, "cancelButton")->click();
        else if (how == QLatin1String("statistic"))
            child<QPushButton>(modal, "statisticButton")->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            modal->close();
        return true;
    });
    // Blocks until the handler's action closes the dialog.
    dialog->exec();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(spy.count(), emitted);
    if (emitted)
        QVERIFY(visibleWhenEmitted); // the relay runs before the dialog closes
}

void TestAlarmDialog::reviewScreenshot()
{
    FakeDevice::Reply tile;
    tile.body = tilePng();
    tile.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    // Any request without its own reply, map tiles included, gets the PNG.
    fx->device.setFallback(tile);
    QList<qint64> keys;
    QList<int> values;
    // 79 samples 10 s apart: 60 + i rises to 99 at i = 39, then 140 − i peaks at 100 at i = 40 and
    // falls to 62 at i = 78.
    for (int i = 0; i <= 78; ++i) {
        keys.append(localSeconds(5, 3, 2024, 14, 7) + i * 10);
        values.append(i < 40 ? 60 + i : 140 - i);
    }
    fx->device.setReply("POST", kSeriesPath,
                        FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    // Alarms are enabled with bounds 65 and 95, and the curve crosses both.
    fx->device.setReply("POST", kSensorsPath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{
                            {"sensors", QJsonArray{QJsonObject{{"ID", "temp_1"},
                                                               {"GROUP", "engine"},
                                                               {"IS_ALARM_ENABLED", true},
                                                               {"ALARM_LOWERBOUND", 65},
                                                               {"ALARM_UPPERBOUND", 95}}}}})));
    fx->device.setReply("POST", kPointsPath,
                        FakeDevice::Reply::json(trackReply({{55.7539, 37.6208},
                                                            {55.7548, 37.6230},
                                                            {55.7556, 37.6255},
                                                            {55.7561, 37.6282},
                                                            {55.7570, 37.6301}})));
    auto dialog = open(QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"));
    auto *map = child<QQuickWidget>(dialog.get(), "map");
    QObject *scene = map->rootObject()->findChild<QObject *>(QStringLiteral("map"));
    // The map now fetches its tiles from the fake device.
    scene->setProperty("tileBaseUrl", fx->device.baseUrl());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Counts the device requests whose path starts with /15/.
    const auto tiles = [this] {
        int n = 0;
        for (const FakeDevice::Request &r : fx->device.requests())
            n += r.path.startsWith(QLatin1String("/15/"));
        return n;
    };
    QTRY_VERIFY(tiles() >= 6); // 710 x 278 px always spans at least 3 x 2 tiles
    // Gives the fetched tiles time to paint.
    QTest::qWait(300);
    // The readout on a sample past the peak.
    auto *plot = child<QCustomPlot>(dialog.get(), "chart");
    // Sample 52 lies 520 s after the start with value 140 − 52 = 88; the cursor is placed on its
    // pixel so the chart's readout appears in the picture.
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(keys.at(52))),
                                  int(plot->yAxis->coordToPixel(values.at(52)))));

    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Saved next to the build output, beside the settings tab's screenshot.
    QVERIFY(dialog->grab().save(dir + QStringLiteral("/alarmdialog.png")));
}

QTEST_MAIN(TestAlarmDialog)
#include "tst_alarmdialog.moc"
