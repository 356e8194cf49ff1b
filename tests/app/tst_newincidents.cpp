#include "api/newincidents.h"
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/apitest.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/sensorfixtures.h"
#include "tests/support/testpaths.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace sensorfixtures;
using Reply = FakeDevice::Reply;

// New incidents counted on the refresh tick, on any tab, against a device whose list of
// incidents grows while the console runs and whose clock is two minutes behind.
class TestNewIncidents : public QObject
{
    Q_OBJECT

private slots:
    void countedUntilAcknowledged_data();
    void countedUntilAcknowledged();
};

namespace {
const QString kPagePath = QStringLiteral("/alarms/getAlarms");
const QString kAmountPath = QStringLiteral("/alarms/getAlarmsAmount");
const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
constexpr qint64 kDeviceBehindSecs = 120;
constexpr int kTabPageSize = 24;

qint64 deviceNow()
{
    return QDateTime::currentSecsSinceEpoch() - kDeviceBehindSecs;
}

// The device's incidents: it answers every page with all of them, newest first, whatever
// the interval asked for, which a count must survive as well as an exact filter.
class IncidentList
{
public:
    explicit IncidentList(FakeDevice &device)
        : device(device)
    {
        publish();
    }

    void add(qint64 start, const QString &group, const QString &sensor, bool ongoing = false)
    {
        QJsonObject incident{{"start_time", start},
                             {"sensor_group", group},
                             {"sensor_id", sensor},
                             {"mark", "m"},
                             {"serial", QString::number(incidents.size())}};
        if (!ongoing)
            incident.insert("end_time", start + 30);
        incidents.prepend(incident);
        std::stable_sort(incidents.begin(), incidents.end(), [](const auto &a, const auto &b) {
            return a.value("start_time").toInteger() > b.value("start_time").toInteger();
        });
        publish();
    }

private:
    void publish()
    {
        QJsonArray alarms;
        for (const QJsonObject &incident : incidents)
            alarms.append(incident);
        device.setReply("POST", kPagePath,
                        Reply::json(apitest::compact(QJsonObject{{"alarms", alarms}})));
        device.setReply("POST", kAmountPath,
                        Reply::json(apitest::compact(QJsonObject{{"amount", alarms.size()}})));
    }

    FakeDevice &device;
    QList<QJsonObject> incidents;
};

// Requests of the incidents tab's own search (its pages are 24 long).
int searches(const FakeDevice &device)
{
    int n = 0;
    for (const FakeDevice::Request &r : device.requestsTo(kPagePath))
        n += r.json().value("page_size").toInt() == kTabPageSize;
    return n;
}
} // namespace

void TestNewIncidents::countedUntilAcknowledged_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("incidents before connecting") << 3;
    QTest::newRow("a device with no incidents at all") << 0;
}

void TestNewIncidents::countedUntilAcknowledged()
{
    QFETCH(int, before);

    FakeDevice device;
    BoxRecorder boxes;
    utils::API_URL = device.baseUrl();
    scriptDevice(device, treeReply({{"g1", "Двигатель"}, {"g2", "Ходовая"}}),
                 sensorsReply(QList<SensorSpec>{{"s1", "Температура", 20.0}}));
    IncidentList list(device);
    const qint64 connected = deviceNow();
    for (int i = 0; i < before; ++i)
        list.add(connected - 3600 + i * 60, "g1", "s1");
    if (before > 0)
        list.add(connected - 7200, "g2", "s1", true); // still going on

    MainWindow window;
    stopSensorTimers(&window);
    window.resize(1580, 750);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    auto *timer = window.findChild<QTimer *>("sensorsRefreshTimer");
    auto *status = window.findChild<QPushButton *>("newIncidents");
    QWidget *incidentsTab = window.findChild<QWidget *>("incidentsTab");
    const int index = tabs->indexOf(incidentsTab);
    const auto tabText = [&] { return tabs->tabText(index); };

    // The first tick learns what the device has; nothing is new yet.
    device.clearRequests();
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты"));
    QVERIFY(status->isHidden());
    // After the tick's own request (the names), on the settings tab.
    QCOMPARE(device.requests().size(), 2);
    QCOMPARE(device.requests().at(0).path, kTreePath);
    const QJsonObject query = device.requests().at(1).json();
    QCOMPARE(device.requests().at(1).path, kPagePath);
    QCOMPARE(query.value("sensors").toObject().keys(), (QStringList{"g1", "g2"}));
    QCOMPARE(query.value("page_number").toInt(), 1);
    QCOMPARE(query.value("page_size").toInt(), 100);
    QCOMPARE(query.value("start_time").toInteger(), 1);

    // Two incidents begin, by the device's clock, two minutes before the console's now.
    list.add(deviceNow(), "g1", "s1");
    list.add(deviceNow(), "g2", "s1");
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты (2)"));
    QCOMPARE(tabs->tabBar()->tabTextColor(index), QColor("#FF453A"));
    QVERIFY(!status->isHidden());
    QCOMPARE(status->text(), QStringLiteral("Новые инциденты: 2"));
    if (before > 0)
        QCOMPARE(device.requestsTo(kPagePath).last().json().value("start_time").toInteger(),
                 connected - 3600 + (before - 1) * 60 - NewIncidents::kLookBackSecs);
    // Told once: the next tick with the same incidents changes nothing.
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты (2)"));
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    if (before > 0)
        QVERIFY(window.grab().save(dir + QStringLiteral("/incidents-badge.png")));

    // Looking at the tab is the acknowledgement: one search, and the count is gone.
    device.clearRequests();
    tabs->setCurrentWidget(incidentsTab);
    QCOMPARE(tabText(), QStringLiteral("Инциденты"));
    QVERIFY(status->isHidden());
    QCOMPARE(device.count(kAmountPath), 1);
    QCOMPARE(searches(device), 1);
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты"));

    // A second increase counts only the newer incident; clicking the status item then
    // leads to the tab and acknowledges it.
    tabs->setCurrentIndex(0);
    list.add(deviceNow() + 1, "g1", "s1");
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты (1)"));
    QCOMPARE(status->text(), QStringLiteral("Новые инциденты: 1"));
    device.clearRequests();
    QTest::mouseClick(status, Qt::LeftButton);
    QCOMPARE(tabs->currentWidget(), incidentsTab);
    QCOMPARE(tabText(), QStringLiteral("Инциденты"));
    QVERIFY(status->isHidden());
    QCOMPARE(searches(device), 1);

    // More than a page says so. Already on the tab: the status item acknowledges.
    for (int i = 0; i < 120; ++i)
        list.add(deviceNow() + 2, "g1", QStringLiteral("s%1").arg(i));
    fire(timer);
    QCOMPARE(tabText(), QStringLiteral("Инциденты (99+)"));
    QCOMPARE(status->text(), QStringLiteral("Новые инциденты: 99+"));
    device.clearRequests();
    QTest::mouseClick(status, Qt::LeftButton);
    QCOMPARE(tabText(), QStringLiteral("Инциденты"));
    QCOMPARE(searches(device), 1);
    QVERIFY(boxes.boxes().isEmpty());
}

QTEST_MAIN(TestNewIncidents)
#include "tst_newincidents.moc"
