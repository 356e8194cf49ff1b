/*
 * Checks the alarm bound lines and incident marks drawn on two charts. One is the statistics chart
 * inside MainWindow, loaded as archive or real-time; the other is the chart of an alarmdialog
 * built for one incident. A FakeDevice answers the sensor tree, series, sensor list and geo point
 * requests. The tests read the outcome off the plot's items, through dashedLevels, verticalKeys
 * and itemTexts, and off the device's request log. init sets up fresh replies for each test, each
 * test builds its window or dialog, and cleanup frees them in dependency order.
 */
#include "api/sensorservice.h"
#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/sensorfixtures.h"
#include "views/statistics/alarmdialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QtTest>

#include <qcustomplot.h>

#include <algorithm>
#include <memory>

using Reply = FakeDevice::Reply;
using sensorfixtures::SensorSpec;

namespace {

const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");

// Groups A (sensor z) and B (sensor x).
const QByteArray kTree = R"({"groups": {
    "A": {"name": "Alpha", "sensors": {"z": "Зет"}},
    "B": {"name": "Beta", "sensors": {"x": "Икс"}}}})";

// 14:07 to 14:20 on 5 March 2024, Yekaterinburg time.
constexpr qint64 kStart = 1709629620;
// The incident ends 13 minutes after kStart, while the served series covers only kStart to kStart
// + 120.
constexpr qint64 kEnd = kStart + 13 * 60;

// The name is set equal to the id. The group decides which list request carries the sensor.
SensorSpec sensor(const QString &id, bool alarm, double low, double up, const QString &group)
{
    SensorSpec s;
    s.id = id;
    s.name = id;
    s.alarm = alarm;
    s.low = low;
    s.up = up;
    s.group = group;
    return s;
}

// Levels of the dashed horizontal lines, lowest first.
QList<double> dashedLevels(QCustomPlot *plot)
{
    QList<double> levels;
    for (int i = 0; i < plot->itemCount(); ++i) {
        auto *line = qobject_cast<QCPItemStraightLine *>(plot->item(i));
        if (!line || line->pen().style() != Qt::DashLine)
            continue;
        // Only horizontal lines count, so a vertical span mark is skipped even when dashed.
        if (line->point1->coords().y() != line->point2->coords().y())
            continue;
        levels.append(line->point1->coords().y());
        // A dashed level in any colour but the alarm red also adds NaN. NaN equals nothing, so the
        // comparison with the expected levels fails.
        if (line->pen().color() != QColor(0xFF, 0x45, 0x3A))
            levels.append(qQNaN()); // not the alarm red: fails any comparison
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

QList<double> verticalKeys(QCustomPlot *plot)
{
    // Any straight line with equal x at both ends, whatever its pen. Sorting puts the start mark
    // first.
    QList<double> keys;
    for (int i = 0; i < plot->itemCount(); ++i) {
        auto *line = qobject_cast<QCPItemStraightLine *>(plot->item(i));
        if (line && line->point1->coords().x() == line->point2->coords().x())
            keys.append(line->point1->coords().x());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

QStringList itemTexts(QCustomPlot *plot)
{
    // Hidden texts are left out and the rest sorted, so expected captions are written in sorted
    // order.
    QStringList texts;
    for (int i = 0; i < plot->itemCount(); ++i) {
        auto *text = qobject_cast<QCPItemText *>(plot->item(i));
        if (text && text->visible())
            texts.append(text->text());
    }
    texts.sort();
    return texts;
}

} // namespace

// The alarm bounds of the charted sensor on the statistics chart and the incident chart,
// fetched once per series load after the series, and the incident's span marks.
class TestChartLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void limits_data();
    void limits();
    void liveTicksSendNoSensorList();
    void staleBoundsAreDropped();
    void incidentSpanMarks_data();
    void incidentSpanMarks();

private:
    // Loads sensor A/z on the chart named by `kind` and returns that chart; the statistics
    // chart needs the window built first.
    QCustomPlot *load(const QString &kind);
    void buildWindow();
    template <typename T> T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<SensorService> service;
    std::unique_ptr<alarmdialog> dialog;
};

void TestChartLimits::initTestCase()
{
    // In this zone, kStart and kEnd are the 05.03.2024 14:07 and 14:20 given to alarmdialog and
    // set in the date edits.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestChartLimits::init()
{
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    // Requests from this test go to this test's device. Paths with no reply set get "{}".
    utils::API_URL = device->baseUrl();
    device->setFallback(Reply::json("{}"));
    device->setReply("GET", kTreePath, Reply::json(kTree));
    // Three samples, 30, 50 and 70, a minute apart. Their span of 40 is what the bounds 20 and 80
    // are measured against.
    device->setReply(
        "POST", kSeriesPath,
        Reply::json(apitest::seriesReply({kStart, kStart + 60, kStart + 120}, {30, 50, 70})));
    device->setReply("POST", kPointsPath, Reply::json("{}"));
}

// The dialog goes before the service it was given, and the service before its client. The device
// goes last, after everything that sends to it.
void TestChartLimits::cleanup()
{
    dialog.reset();
    service.reset();
    client.reset();
    window.reset();
    boxes.reset();
    device.reset();
}

void TestChartLimits::buildWindow()
{
    window = std::make_unique<MainWindow>();
    // Only the chart's own requests, no sensors-tab ticks.
    sensorfixtures::stopSensorTimers(window.get());
    // Requests sent while the window was built are forgotten, so counts and order cover only the
    // load.
    device->clearRequests();
}

QCustomPlot *TestChartLimits::load(const QString &kind)
{
    if (kind == QLatin1String("incident")) {
        client = std::make_unique<HttpClient>();
        service = std::make_unique<SensorService>(client.get());
        // Start and end are passed as text; in the test zone they match kStart and kEnd.
        dialog = std::make_unique<alarmdialog>(
            nullptr, QStringLiteral("z"), QStringLiteral("Зет"), QStringLiteral("A"),
            QStringLiteral("05.03.2024 14:07"), QStringLiteral("05.03.2024 14:20"), service.get());
        return dialog->findChild<QCustomPlot *>(QStringLiteral("chart"));
    }
    if (kind == QLatin1String("real-time")) {
        widget<QPushButton>("realTimeButtonStatistic")->click();
    } else {
        // The archive range is entered in local time through the date edits before the load
        // starts.
        widget<QDateTimeEdit>("startSelectStatistic")
            ->setDateTime(QDateTime::fromSecsSinceEpoch(kStart));
        widget<QDateTimeEdit>("endSelectStatistic")
            ->setDateTime(QDateTime::fromSecsSinceEpoch(kEnd));
        widget<QPushButton>("showStatisticButton")->click();
    }
    return widget<QCustomPlot>("statisticChart");
}

void TestChartLimits::limits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("list"); // empty: the request fails
    QTest::addColumn<QList<double>>("lines");

    // on lists y first, with wide bounds, so the chart must pick z by its id rather than take the
    // first entry. missing lists only y, whose bounds must not be drawn. Each of the three chart
    // kinds gets all four cases.
    const QByteArray on = sensorfixtures::sensorsReply(
        {sensor("y", true, -500, 500, "A"), sensor("z", true, 20, 80, "A")});
    const QByteArray off = sensorfixtures::sensorsReply({sensor("z", false, 20, 80, "A")});
    const QByteArray missing = sensorfixtures::sensorsReply({sensor("y", true, 20, 80, "A")});
    for (const char *kind : {"archive", "real-time", "incident"}) {
        QTest::addRow("%s, alarms on", kind) << kind << on << QList<double>{20, 80};
        QTest::addRow("%s, alarms off", kind) << kind << off << QList<double>{};
        QTest::addRow("%s, sensor not in the list", kind) << kind << missing << QList<double>{};
        QTest::addRow("%s, list request fails", kind) << kind << QByteArray() << QList<double>{};
    }
}

void TestChartLimits::limits()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, list);
    QFETCH(QList<double>, lines);
    if (kind != QLatin1String("incident"))
        buildWindow();
    // An empty list column becomes a 500 reply.
    device->setReply("POST", kSensorsPath,
                     list.isEmpty() ? Reply::json("{}", 500, "Internal Server Error")
                                    : Reply::json(list));

    QCustomPlot *plot = load(kind);
    QVERIFY(plot);
    QCOMPARE(dashedLevels(plot), lines);
    QCOMPARE(itemTexts(plot).contains(QStringLiteral("20")), !lines.isEmpty());
    QCOMPARE(itemTexts(plot).contains(QStringLiteral("80")), !lines.isEmpty());
    if (!lines.isEmpty()) {
        // Both bounds lie within 3x the data's span (30..70): the value axis shows them.
        QVERIFY(plot->yAxis->range().lower < 20);
        QVERIFY(plot->yAxis->range().upper > 80);
    }

    // One list request, for the sensor's group, after the chart's specified requests.
    const QList<FakeDevice::Request> all = device->requests();
    QCOMPARE(device->count(kSensorsPath), 1);
    QCOMPARE(all.last().path, kSensorsPath);
    // The list request carries only the group of sensor z.
    QCOMPARE(all.last().json(), (QJsonObject{{"group", "A"}}));
    QCOMPARE(device->count(kSeriesPath), 1);
    if (kind == QLatin1String("incident"))
        QCOMPARE(all.at(all.size() - 2).path, kPointsPath);

    // A failed list is reported by the client's own box, and by nothing else.
    if (list.isEmpty()) {
        QCOMPARE(boxes->boxes().size(), 1);
        QVERIFY(boxes->texts().first().startsWith(QStringLiteral("Ошибка при запросе: ")));
    } else {
        QVERIFY(boxes->boxes().isEmpty());
    }
}

void TestChartLimits::liveTicksSendNoSensorList()
{
    device->setReply("POST", kSensorsPath,
                     Reply::json(sensorfixtures::sensorsReply({sensor("z", true, 20, 80, "A")})));
    buildWindow();
    QCustomPlot *plot = load(QStringLiteral("real-time"));
    QCOMPARE(device->count(kSensorsPath), 1);
    device->clearRequests();
    // invokeMethod by name with a direct connection runs the slot at once, as a real-time tick
    // would.
    for (int i = 0; i < 3; ++i)
        QVERIFY(
            QMetaObject::invokeMethod(window.get(), "updateRealTimeChart", Qt::DirectConnection));
    // Three ticks send three series requests and nothing else, and the bounds from the load stay
    // drawn.
    QCOMPARE(device->requests().size(), 3);
    QCOMPARE(device->count(kSeriesPath), 3);
    QCOMPARE(dashedLevels(plot), (QList<double>{20, 80}));

    // The next load asks again.
    widget<QPushButton>("realTimeButtonStatistic")->click();
    // The log was cleared after the first load, so this count of 1 is the new load's own list
    // request.
    QCOMPARE(device->count(kSensorsPath), 1);
}

// The operator picks another sensor while the first one's list is still on its way: the
// late answer must not put the first sensor's bounds on the second one's chart.
void TestChartLimits::staleBoundsAreDropped()
{
    buildWindow();
    Reply late = Reply::json(sensorfixtures::sensorsReply({sensor("z", true, 20, 80, "A")}));
    late.delayMs = 400;
    // Enqueued replies answer the list requests in order: the first, for group A, is held 400 ms,
    // and the second, for B, comes at once.
    device->enqueue("POST", kSensorsPath, late);
    device->enqueue("POST", kSensorsPath,
                    Reply::json(sensorfixtures::sensorsReply({sensor("x", true, 0, 90, "B")})));
    bool switched = false;
    // Fires 100 ms into the first load, while the list for A is still pending.
    QTimer::singleShot(100, this, [&] {
        widget<QComboBox>("sensorSelectStatistic")->setCurrentIndex(1); // B/x, reloads
        switched = true;
    });
    widget<QPushButton>("realTimeButtonStatistic")->click();
    // switched is already true when click() returns, so the load waits for its replies in an event
    // loop where the timer can fire.
    QVERIFY(switched);
    QCOMPARE(device->requestsTo(kSensorsPath).size(), 2);
    QCOMPARE(device->requestsTo(kSensorsPath).last().json(), (QJsonObject{{"group", "B"}}));
    // Only the bounds 0 and 90 of B/x may be drawn, though the answer for A arrives last.
    QCOMPARE(dashedLevels(widget<QCustomPlot>("statisticChart")), (QList<double>{0, 90}));
}

// Captions are listed in sorted order, as itemTexts returns them. An empty end means the incident
// is still open, and the second mark is "Сейчас".
void TestChartLimits::incidentSpanMarks_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("ended") << QStringLiteral("05.03.2024 14:07")
                           << QStringLiteral("05.03.2024 14:20") << QStringList{"Конец", "Начало"};
    QTest::newRow("still open: now")
        << QStringLiteral("05.03.2024 14:07") << QString() << QStringList{"Начало", "Сейчас"};
    QTest::newRow("unreadable start: no start mark")
        << QStringLiteral("вчера") << QStringLiteral("05.03.2024 14:20") << QStringList{"Конец"};
}

void TestChartLimits::incidentSpanMarks()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, captions);
    client = std::make_unique<HttpClient>();
    service = std::make_unique<SensorService>(client.get());
    // before and after bracket the construction, so the "Сейчас" mark can be checked without
    // knowing its exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    dialog = std::make_unique<alarmdialog>(nullptr, QStringLiteral("z"), QStringLiteral("Зет"),
                                           QStringLiteral("A"), start, end, service.get());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCustomPlot *plot = dialog->findChild<QCustomPlot *>(QStringLiteral("chart"));

    QCOMPARE(itemTexts(plot), captions);
    // The end mark at kEnd (kStart + 780) lies past the samples. The final range check requires
    // the key axis to stay at kStart..kStart + 120, so marks outside it do not widen the view.
    const QList<double> keys = verticalKeys(plot);
    QCOMPARE(keys.size(), captions.size());
    if (captions.contains(QStringLiteral("Начало")))
        QCOMPARE(keys.first(), double(kStart));
    if (captions.contains(QStringLiteral("Конец")))
        QCOMPARE(keys.last(), double(kEnd));
    if (captions.contains(QStringLiteral("Сейчас")))
        QVERIFY(keys.last() >= before && keys.last() <= after);
    // Thin and solid: not to be taken for a bound.
    for (int i = 0; i < plot->itemCount(); ++i) {
        auto *line = qobject_cast<QCPItemStraightLine *>(plot->item(i));
        if (line)
            QVERIFY(line->pen().style() == Qt::SolidLine && line->pen().widthF() <= 1.0);
    }
    // The key axis still spans the samples, as before the marks.
    QCOMPARE(plot->xAxis->range(), QCPRange(kStart, kStart + 120));
}

QTEST_MAIN(TestChartLimits)
#include "tst_chartlimits.moc"
