#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/sensorfixtures.h"
#include "views/sensors/sensorwidget.h"

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <qcustomplot.h>

#include <functional>
#include <memory>
#include <utility>

using namespace sensorfixtures;
using Reply = FakeDevice::Reply;

namespace {
const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");

// The operator's minutes, ten times faster: the window's own 5 s timers get a 500 ms
// interval, a device answering after 7 s answers after 700 ms, and so on.
constexpr int kScale = 10;
constexpr int kTickMs = 5000 / kScale;

// Watches the requests of one kind: how many of them were still unanswered, at most,
// when one more arrived (1: never two at once).
class OverlapProbe : public QObject
{
public:
    using Kind = std::function<bool(const FakeDevice::Request &)>;

    OverlapProbe(FakeDevice &device, const Kind &ofKind)
    {
        connect(&device, &FakeDevice::requestReceived, this,
                [this, ofKind](const FakeDevice::Request &r) {
                    if (!ofKind(r))
                        return;
                    ++arrived;
                    maxOpen = std::max(maxOpen, ++open);
                });
        connect(&device, &FakeDevice::requestAnswered, this,
                [this, ofKind](const FakeDevice::Request &r) { open -= ofKind(r); });
    }

    int arrived = 0;
    int open = 0;
    int maxOpen = 0;
};

QList<SensorSpec> sensors()
{
    return {{"t1", "Температура", 87.25}, {"p1", "Давление", 2.5}};
}
} // namespace

// The two periodic refreshes (the sensor cards and the live chart) against a device that
// is slow or gone.
class TestPeriodicWork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowDeviceTicksNeverOverlap_data();
    void slowDeviceTicksNeverOverlap();
    void refusingDeviceShowsOneBoxAtATime_data();
    void refusingDeviceShowsOneBoxAtATime();

private:
    template <typename T> T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    // Shows the sensors tab, or the statistics tab in real-time mode; returns the timer of
    // that view's refresh.
    QTimer *startView(bool liveChart);
    QStringList shownCards() const;
    int chartPoints() const;

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

void TestPeriodicWork::init()
{
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    utils::API_URL = device->baseUrl();
    scriptDevice(*device, treeReply({{"g1", "Двигатель"}, {"g2", "Ходовая"}}),
                 sensorsReply(sensors()));
    device->setReply("POST", kSeriesPath, Reply::json(apitest::seriesReply({1000}, {5})));
    window = std::make_unique<MainWindow>();
    window->show();
}

void TestPeriodicWork::cleanup()
{
    window.reset();
    boxes.reset();
    device.reset();
}

QTimer *TestPeriodicWork::startView(bool liveChart)
{
    auto *tabs = widget<QTabWidget>("tabWidget");
    if (!liveChart) {
        tabs->setCurrentWidget(widget<QWidget>("sensorsTab"));
        return widget<QTimer>("sensorsRefreshTimer");
    }
    tabs->setCurrentWidget(widget<QWidget>("statisticsTab"));
    widget<QPushButton>("realTimeButtonStatistic")->click();
    return widget<QTimer>("realTimeChartTimer");
}

QStringList TestPeriodicWork::shownCards() const
{
    QStringList ids;
    for (SensorWidget *card : widget<QWidget>("widgetContainer")->findChildren<SensorWidget *>())
        if (card->isVisible())
            ids.append(card->sensorId());
    ids.sort();
    return ids;
}

int TestPeriodicWork::chartPoints() const
{
    return widget<QCustomPlot>("statisticChart")->graph(0)->dataCount();
}

void TestPeriodicWork::slowDeviceTicksNeverOverlap_data()
{
    QTest::addColumn<bool>("liveChart");
    QTest::addColumn<bool>("sensorChanged");
    QTest::newRow("sensors tab") << false << false;
    QTest::newRow("live chart") << true << false;
    // A sensor change during a tick's wait loads the new sensor (fast, this time) and
    // starts the timer afresh, so its next tick comes while the old one still waits.
    QTest::newRow("live chart, sensor changed during a tick") << true << true;
}

// The device answers each refresh after 7 s, the timer ticks every 5 s, for 30 s: no
// request of a tick goes out before the previous tick's requests are answered.
void TestPeriodicWork::slowDeviceTicksNeverOverlap()
{
    QFETCH(bool, liveChart);
    QFETCH(bool, sensorChanged);
    QTimer *timer = startView(liveChart);
    Reply slow =
        Reply::json(liveChart ? apitest::seriesReply({2000}, {6}) : sensorsReply(sensors()));
    slow.delayMs = 7000 / kScale;
    const QString slowPath = liveChart ? kSeriesPath : kSensorsPath;
    device->setReply("POST", slowPath, slow);
    if (sensorChanged) {
        device->enqueue("POST", slowPath, Reply::json(apitest::seriesReply({1500}, {8})));
        device->enqueue("POST", slowPath, slow);
    }

    // The sensors tick also refreshes the names. The live chart's ticks ask for the last
    // new seconds; loading a sensor asks from 1, and the sensors timer goes on beside them.
    OverlapProbe probe(*device, [liveChart](const FakeDevice::Request &r) {
        if (liveChart)
            return r.path == kSeriesPath && r.json().value("start").toInteger() != 1;
        return r.path == kSensorsPath || r.path == kTreePath;
    });
    bool changed = false;
    if (sensorChanged) {
        auto *select = widget<QComboBox>("sensorSelectStatistic");
        connect(device.get(), &FakeDevice::requestReceived, &probe,
                [select, timer, &changed](const FakeDevice::Request &r) {
                    if (r.path != kSeriesPath || std::exchange(changed, true))
                        return;
                    QTimer::singleShot(100, select, [select, timer] {
                        select->setCurrentIndex(1); // restarts the 5 s timer
                        timer->setInterval(kTickMs);
                    });
                });
    }
    for (auto *t : {widget<QTimer>("sensorsRefreshTimer"), timer})
        t->setInterval(kTickMs);
    QTest::qWait(30000 / kScale);
    stopSensorTimers(window.get());
    timer->stop();
    QTRY_COMPARE(probe.open, 0);

    QCOMPARE(probe.maxOpen, 1);
    QVERIFY2(probe.arrived >= 3, qPrintable(QString::number(probe.arrived)));
    if (sensorChanged)
        QCOMPARE(widget<QComboBox>("sensorSelectStatistic")->currentIndex(), 1);
    if (liveChart)
        QVERIFY(chartPoints() > 1);
    else
        QCOMPARE(shownCards(), (QStringList{"p1", "t1"}));
    QVERIFY(boxes->boxes().isEmpty());
}

void TestPeriodicWork::refusingDeviceShowsOneBoxAtATime_data()
{
    QTest::addColumn<bool>("liveChart");
    QTest::newRow("sensors tab") << false;
    QTest::newRow("live chart") << true;
}

// The device is unplugged for 27 s while nobody is at the console; both timers keep
// ticking. At most one error box is on screen at any moment, and once the device answers
// again the next tick loads as usual, by itself.
void TestPeriodicWork::refusingDeviceShowsOneBoxAtATime()
{
    QFETCH(bool, liveChart);
    QTimer *timer = startView(liveChart);
    const int pointsBefore = liveChart ? chartPoints() : 0;
    device->setReply("POST", kSeriesPath, Reply::json(apitest::seriesReply({3000}, {7})));

    boxes->setHoldOpen(true);
    device->setRefusing(true);
    // The two timers were started at different moments, so they tick out of step.
    widget<QTimer>("sensorsRefreshTimer")->setInterval(kTickMs);
    QTimer::singleShot(kTickMs / 2, timer, [timer] { timer->setInterval(kTickMs); });
    bool back = false;
    QTimer::singleShot(27000 / kScale, this, [&] {
        device->setRefusing(false);
        boxes->setHoldOpen(false);
        back = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(back, 30000);
    const int sensorRequestsWhenBack = device->count(kSensorsPath);

    if (liveChart) {
        QTRY_VERIFY_WITH_TIMEOUT(chartPoints() > pointsBefore, 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(device->count(kSensorsPath) > sensorRequestsWhenBack, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(shownCards(), (QStringList{"p1", "t1"}), 5000);
    }
    QCOMPARE(boxes->maxOpenAtOnce(), 1);
    QVERIFY(!boxes->boxes().isEmpty());
    for (const QString &text : boxes->texts())
        QVERIFY2(text.startsWith(QStringLiteral("Ошибка при запросе: ")), qPrintable(text));
}

QTEST_MAIN(TestPeriodicWork)
#include "tst_periodicwork.moc"
