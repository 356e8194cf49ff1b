/*
 * Tests comparing several sensors on the statistics chart against a fake device. A dialog chooses
 * the sensors, the window asks the device for each sensor's series, and live ticks keep the series
 * current. Each test calls build() first. init() gives every test a fresh device, box recorder and
 * controlled clock, and cleanup() tears them down in reverse order. Time moves only when a test
 * raises clockNow and calls tick(). deviceAhead and heldOnly shape what serveSeries() answers, so
 * tests can move the device's clock or starve one sensor. compare() drives the modal dialog
 * through the BoxRecorder's dialog handler.
 */
#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/sensorfixtures.h"
#include "tests/support/testpaths.h"
#include "views/chart/chartextras.h"
#include "views/chart/comparedialog.h"
#include "views/chart/livewindow.h"
#include "views/chart/seriesset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <qcustomplot.h>

#include <limits>
#include <memory>

namespace {

// The tree is fetched by GET (reply set in build), while series and per-group sensor lists come by
// POST (replies set by serveSeries for each request).
const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");

// Groups A (sensor z) and B (sensors a, x) and C (sensors c1..c5).
const QByteArray kTree = R"({"groups": {
    "B": {"name": "Beta", "sensors": {"x": "Икс", "a": "А"}},
    "A": {"name": "Alpha", "sensors": {"z": "Зет"}},
    "C": {"name": "Gamma", "sensors": {"c1": "1", "c2": "2", "c3": "3", "c4": "4", "c5": "5"}}}})";

} // namespace

// Comparing sensors on the statistics chart, against the fake device.
class TestStatisticsCompare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each slot below is one test, run between init() and cleanup(). A slot ending in _data
    // supplies rows to the test of the same name, which reads them with QFETCH.
    void dialogOffersTheDropDownsSensorsAndCapsAtSix();
    void addInArchiveSendsOneRequestForTheSameSpan();
    void addInRealTimeLoadsHistoryThenTicksAskEverySeries();
    void failingTickShowsOneBoxAndOthersKeepTheirData();
    void setSurvivesModeSwitchAndJump();
    void dialogShowsTheChartAfterDropDownMovedInArchive();
    void deviceClockBackRestartsEverySeries_data();
    void deviceClockBackRestartsEverySeries();
    void deviceClockBackShowsTheRestartBesideAQuietSeries();
    void threeSensorsOfTwoUnitsPinned();
    void deviceClockBackFollowedAfterwards_data();
    void deviceClockBackFollowedAfterwards();

private:
    // Every test must call this first. window stays null until then, so widget(), chart() and
    // tick() dereference a null pointer before it.
    void build();
    // Looks up a child of the window by object name. The result is null when no child matches, and
    // callers use it without checking.
    template <typename T> T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QCustomPlot *chart() const { return widget<QCustomPlot>("statisticChart"); }
    // Only the requests recorded since the last device->clearRequests(), which tests call just
    // before the step they want to count.
    QList<FakeDevice::Request> seriesRequests() const { return device->requestsTo(kSeriesPath); }
    // Opens "Сравнить…", runs `inDialog` on it, then presses "Показать" (or "Отмена").
    void compare(const std::function<void(CompareDialog *)> &inDialog, bool show = true);
    // Checks the sensors `ids` in the open dialog.
    static void check(CompareDialog *dialog, const QStringList &ids)
    {
        // Only ever checks items and never unchecks them. ids are matched against each item's
        // Qt::UserRole data, in the "group/sensor" form such as "B/a"; ids not in the tree are
        // ignored.
        auto *tree = dialog->findChild<QTreeWidget *>("sensorTree");
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i) {
                QTreeWidgetItem *item = tree->topLevelItem(g)->child(i);
                if (ids.contains(item->data(0, Qt::UserRole).toString()))
                    item->setCheckState(0, Qt::Checked);
            }
    }
    // Calls the window's slot by name, as a live timer would. If the slot is not found, QVERIFY
    // fails here, but that only returns from tick(), so the caller's test goes on.
    void tick()
    {
        QVERIFY(
            QMetaObject::invokeMethod(window.get(), "updateRealTimeChart", Qt::DirectConnection));
    }
    // Every series request is answered with one sample a second over the span asked for
    // (at most the last 900 seconds up to the device's clock), the value naming the sensor.
    void serveSeries()
    {
        // Connected once per test in build() and kept until the device is destroyed. The handler
        // sets the device's reply for the very request it was given, so each answer can depend on
        // the request body.
        connect(
            device.get(), &FakeDevice::requestReceived, this, [this](const FakeDevice::Request &r) {
                // Group A lists z with limits 5 and 40, and group B lists a in "В" and x in "°C".
                // Any other group, such as C, gets a reply built from an empty list.
                if (r.path == kSensorsPath) {
                    const QString group = r.json().value("group").toString();
                    using sensorfixtures::SensorSpec;
                    QList<SensorSpec> specs;
                    SensorSpec z{"z", "Зет", 0, true};
                    z.group = "A";
                    z.low = 5;
                    z.up = 40;
                    SensorSpec a{"a", "А"};
                    a.group = "B";
                    a.unit = "В";
                    SensorSpec x{"x", "Икс"};
                    x.group = "B";
                    x.unit = "°C";
                    if (group == "A")
                        specs = {z};
                    else if (group == "B")
                        specs = {a, x};
                    device->setReply("POST", kSensorsPath,
                                     FakeDevice::Reply::json(sensorfixtures::sensorsReply(specs)));
                    return;
                }
                // Tree requests and anything else are left to the replies set in build() and the
                // "{}" fallback.
                if (r.path != kSeriesPath)
                    return;
                const QJsonObject q = r.json();
                // The device's own time. For example, deviceAhead = -3600 makes every answer end
                // an hour before our clock.
                const qint64 deviceNow = clockNow + deviceAhead;
                const QString sensor = q.value("sensor").toString();
                // The clamp is what gives the history counts the tests expect. A live history asks
                // from start 1; with deviceNow = 1709640600 the start becomes 1709639700, and the
                // inclusive loop yields 901 samples.
                qint64 end = std::min(q.value("end").toInteger(), deviceNow);
                qint64 start = std::max(q.value("start").toInteger(), deviceNow - 900);
                // heldOnly narrows the answer further. When its window lies wholly outside the one
                // asked for, start exceeds end and the reply holds no samples.
                if (const auto only = heldOnly.constFind(sensor); only != heldOnly.cend()) {
                    start = std::max(start, only->first);
                    end = std::min(end, only->second);
                }
                // A base value per sensor: 20 for A/z, 12 for B/a and 60 for every other id. Each
                // sample then swings by up to 10 around that base.
                const int base = sensor == "A/z" ? 20 : sensor == "B/a" ? 12 : 60;
                QList<qint64> k;
                QList<int> v;
                // Both ends are included, so a tick asking [t-4, t] receives five samples.
                for (qint64 t = start; t <= end; ++t) {
                    k.append(t);
                    v.append(base + int(10 * std::sin(double(t) / 40.0 + base)));
                }
                device->setReply("POST", kSeriesPath,
                                 FakeDevice::Reply::json(apitest::seriesReply(k, v)));
            });
    }
    int dataCount(int graph) const { return chart()->graph(graph)->dataCount(); }
    // The sensors on the chart, first to last.
    QStringList statisticsSeriesIds() const
    {
        QStringList ids;
        // Empty when the chart holds no SeriesSet child yet.
        auto *set = chart()->findChild<SeriesSet *>();
        for (int i = 0; set && i < set->count(); ++i)
            ids.append(set->at(i).id);
        return ids;
    }
    QList<double> keys(int graph) const
    {
        QList<double> out;
        for (const QCPGraphData &d : *chart()->graph(graph)->data())
            out.append(d.key);
        return out;
    }
    // Inclusive on both ends, to match the keys serveSeries produces: range(t, t) is one element,
    // and last < first gives an empty list.
    static QList<double> range(qint64 first, qint64 last)
    {
        QList<double> out;
        for (qint64 t = first; t <= last; ++t)
            out.append(double(t));
        return out;
    }

    // cleanup() resets these explicitly, window first, so the window is gone before the device and
    // recorder it may still use.
    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
    // Seconds since the epoch, returned by the clock installed in init(). Tests advance it in
    // steps of 5 before each tick().
    qint64 clockNow = 1709640600;
    // Added to clockNow in serveSeries. Tests set it negative to step the device's clock back.
    qint64 deviceAhead = 0; // the device's clock less ours
    // Sensors that hold samples only within these seconds of the device's clock.
    QMap<QString, QPair<qint64, qint64>> heldOnly;
};

void TestStatisticsCompare::initTestCase()
{
    // Done once for the whole run, before any window exists, so every test shows and edits
    // date-times in the same local zone.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
}

void TestStatisticsCompare::init()
{
    // Replaces the previous test's device, so recorded requests and reply overrides never carry
    // over.
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    // Points the application at this test's fake device. The device's base URL changes with every
    // new device, which is why this runs per test.
    utils::API_URL = device->baseUrl();
    // Any request without a specific reply gets an empty JSON object.
    device->setFallback(FakeDevice::Reply::json("{}"));
    // Resets the state shared with serveSeries, because earlier tests change all three.
    clockNow = 1709640600;
    deviceAhead = 0;
    heldOnly.clear();
    // The lambda captures this, so cleanup() removes it before the next test can run.
    livewindow::setClock([this] { return clockNow; });
}

void TestStatisticsCompare::cleanup()
{
    // Cleared first, so nothing torn down afterwards calls the lambda.
    livewindow::setClock({});
    window.reset();
    boxes.reset();
    device.reset();
}

void TestStatisticsCompare::build()
{
    // Must be set before the window is constructed, since the window fetches the tree then.
    device->setReply("GET", kTreePath, FakeDevice::Reply::json(kTree));
    // Serves any series request made before serveSeries() is connected: one sample at 1000 with
    // value 5.
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json(apitest::seriesReply({1000}, {5})));
    window = std::make_unique<MainWindow>();
    // From here on, live updates happen only when a test calls tick().
    sensorfixtures::stopSensorTimers(window.get());
    serveSeries();
    // Drops whatever the window requested while starting up, so each test counts only its own
    // requests.
    device->clearRequests();
}

// The dialog is shown modally from the button click, so the handler must be installed before
// click() and runs while the dialog is open.
void TestStatisticsCompare::compare(const std::function<void(CompareDialog *)> &inDialog, bool show)
{
    bool seen = false;
    QString title;
    // Widgets other than a CompareDialog get false and are left to the recorder.
    boxes->setDialogHandler([&](QWidget *w) {
        auto *dialog = qobject_cast<CompareDialog *>(w);
        if (!dialog)
            return false;
        seen = true;
        title = dialog->windowTitle();
        inDialog(dialog);
        auto *button = dialog->findChild<QPushButton *>(show ? QStringLiteral("showButton")
                                                             : QStringLiteral("cancelButton"));
        // The press is queued rather than made at once. It then happens after the handler has
        // returned true and the dialog's own event loop is running.
        QTimer::singleShot(0, button, &QPushButton::click);
        return true;
    });
    widget<QPushButton>("compareButtonStatistic")->click();
    // Removed at once, because the lambda captures seen, title and inDialog by reference, and
    // those are gone when compare() returns.
    boxes->setDialogHandler({});
    QVERIFY(seen);
    QCOMPARE(title, QStringLiteral("Датчики на графике"));
}

void TestStatisticsCompare::dialogOffersTheDropDownsSensorsAndCapsAtSix()
{
    build();
    auto *button = widget<QPushButton>("compareButtonStatistic");
    QCOMPARE(button->text(), QStringLiteral("Сравнить…"));
    // The dialog must then show B/a checked and disabled, and every other sensor unchecked and
    // enabled.
    widget<QComboBox>("sensorSelectStatistic")->setCurrentIndex(1); // Beta/А
    compare(
        [](CompareDialog *dialog) {
            auto *tree = dialog->findChild<QTreeWidget *>("sensorTree");
            QStringList groups;
            QStringList shown;
            for (int g = 0; g < tree->topLevelItemCount(); ++g) {
                groups.append(tree->topLevelItem(g)->text(0));
                for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i) {
                    QTreeWidgetItem *item = tree->topLevelItem(g)->child(i);
                    shown.append(item->text(0));
                    const bool first = item->data(0, Qt::UserRole).toString() == "B/a";
                    QCOMPARE(item->checkState(0), first ? Qt::Checked : Qt::Unchecked);
                    // The drop-down's sensor cannot be unchecked here.
                    QCOMPARE(item->flags().testFlag(Qt::ItemIsEnabled), !first);
                }
            }
            // The tree lists groups and sensors in id order (A, B, C; a before x), not in the
            // order kTree is written.
            QCOMPARE(groups, (QStringList{"Alpha", "Beta", "Gamma"}));
            QCOMPARE(shown, (QStringList{"Зет", "А", "Икс", "1", "2", "3", "4", "5"}));
            auto *note = dialog->findChild<QLabel *>("limitNote");
            QVERIFY(note->isHidden());
            // B/a is already checked, so these four make five and the limit note stays hidden.
            check(dialog, {"A/z", "B/x", "C/c1", "C/c2"});
            QVERIFY(note->isHidden());
            // The sixth check reaches the cap. The note appears, and every still-unchecked sensor
            // is disabled: in Gamma c1 to c3 stay enabled, c4 and c5 do not.
            check(dialog, {"C/c3"}); // six in all
            QVERIFY(!note->isHidden());
            QVERIFY(!note->text().isEmpty());
            for (int i = 0; i < 5; ++i) {
                QTreeWidgetItem *item = tree->topLevelItem(2)->child(i);
                QCOMPARE(item->flags().testFlag(Qt::ItemIsEnabled), i < 3);
            }
            // The search narrows the tree.
            dialog->findChild<QLineEdit *>("searchSensors")->setText("ик");
            QVERIFY(tree->topLevelItem(0)->isHidden());
            QVERIFY(!tree->topLevelItem(1)->isHidden());
            QVERIFY(tree->topLevelItem(1)->child(0)->isHidden());
            QVERIFY(!tree->topLevelItem(1)->child(1)->isHidden());
        },
        false);
    // "Отмена" changes nothing.
    QCOMPARE(chart()->graphCount(), 1);
    // Cancelling sent no series request.
    QVERIFY(seriesRequests().isEmpty());
}

void TestStatisticsCompare::addInArchiveSendsOneRequestForTheSameSpan()
{
    build();
    // A 600-second span: each series over it holds 601 samples, both ends included.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(clockNow - 600);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(clockNow);
    widget<QDateTimeEdit>("startSelectStatistic")->setDateTime(start);
    widget<QDateTimeEdit>("endSelectStatistic")->setDateTime(end);
    widget<QPushButton>("showStatisticButton")->click();
    // Only the drop-down's sensor is fetched. The count is then cleared so the next step's request
    // stands alone.
    QCOMPARE(seriesRequests().size(), 1);
    device->clearRequests();

    // Adding B/a fetches that sensor alone, over the same start and end. The chart's first series
    // is not fetched again.
    compare([](CompareDialog *dialog) { check(dialog, {"B/a"}); });
    QCOMPARE(seriesRequests().size(), 1);
    const QJsonObject body = seriesRequests().first().json();
    QCOMPARE(body.value("sensor").toString(), QStringLiteral("B/a"));
    QCOMPARE(body.value("start").toInteger(), start.toSecsSinceEpoch());
    QCOMPARE(body.value("end").toInteger(), end.toSecsSinceEpoch());
    QCOMPARE(chart()->graphCount(), 2);
    QCOMPARE(dataCount(1), 601);
    QVERIFY(boxes->boxes().isEmpty());
    // Its own unit, its own axis on the right, labelled in its colour.
    QCOMPARE(chart()->graph(1)->valueAxis(), chart()->yAxis2);
    QCOMPARE(chart()->yAxis2->label(), QStringLiteral("В"));
    QCOMPARE(chart()->yAxis2->tickLabelColor(), QColor(0xE6, 0x9F, 0x00));
    QCOMPARE(chart()->yAxis->label(), QStringLiteral("°C"));
    QCOMPARE(chart()->yAxis->tickLabelColor(), QColor(19, 58, 97));

    // Taken off again: its samples go, and the chart is a chart of one sensor.
    compare([](CompareDialog *dialog) {
        auto *tree = dialog->findChild<QTreeWidget *>("sensorTree");
        QTreeWidgetItem *x = tree->topLevelItem(1)->child(0);
        QCOMPARE(x->data(0, Qt::UserRole).toString(), QStringLiteral("B/a"));
        QCOMPARE(x->checkState(0), Qt::Checked);
        x->setCheckState(0, Qt::Unchecked);
    });
    QCOMPARE(chart()->graphCount(), 1);
    // Still the single request from adding B/a: removing a sensor asks the device for nothing.
    QCOMPARE(seriesRequests().size(), 1);
    // Back to one sensor, the left axis loses its label and the right axis its tick labels.
    QVERIFY(chart()->yAxis->label().isEmpty());
    QVERIFY(!chart()->yAxis2->tickLabels());
}

void TestStatisticsCompare::addInRealTimeLoadsHistoryThenTicksAskEverySeries()
{
    build();
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QCOMPARE(seriesRequests().size(), 1);
    device->clearRequests();

    // The sensors are checked as x then a, yet their histories are requested in tree order, a then
    // x.
    compare([](CompareDialog *dialog) { check(dialog, {"B/x", "B/a"}); });
    // The added sensors' histories, in the tree's order.
    QCOMPARE(seriesRequests().size(), 2);
    QCOMPARE(seriesRequests().at(0).json().value("sensor").toString(), QStringLiteral("B/a"));
    QCOMPARE(seriesRequests().at(1).json().value("sensor").toString(), QStringLiteral("B/x"));
    for (const FakeDevice::Request &r : seriesRequests())
        QCOMPARE(r.json().value("start").toInteger(), 1);
    QCOMPARE(dataCount(1), 901);
    QCOMPARE(dataCount(2), 901);
    // One more unit, on the right; x shares z's.
    QCOMPARE(chart()->axisRect()->axes(QCPAxis::atRight).size(), 1);
    QCOMPARE(chart()->graph(1)->valueAxis(), chart()->yAxis2);
    QCOMPARE(chart()->graph(2)->valueAxis(), chart()->yAxis);

    device->clearRequests();
    // One tick five seconds on. Each series is asked from just after its newest sample, clockNow -
    // 4, up to clockNow, which adds five samples: 901 + 5 = 906.
    clockNow += 5;
    tick();
    QStringList asked;
    for (const FakeDevice::Request &r : seriesRequests()) {
        asked.append(r.json().value("sensor").toString());
        QCOMPARE(r.json().value("start").toInteger(), clockNow - 4);
        QCOMPARE(r.json().value("end").toInteger(), clockNow);
    }
    QCOMPARE(asked, (QStringList{"A/z", "B/a", "B/x"}));
    for (int g = 0; g < 3; ++g)
        QCOMPARE(dataCount(g), 906);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestStatisticsCompare::failingTickShowsOneBoxAndOthersKeepTheirData()
{
    build();
    widget<QPushButton>("realTimeButtonStatistic")->click();
    compare([](CompareDialog *dialog) { check(dialog, {"B/x", "B/a"}); });
    QCOMPARE(dataCount(2), 901);
    device->clearRequests();
    // The device goes away.
    device->setRefusing(true);
    clockNow += 5;
    tick();
    QCOMPARE(boxes->boxes().size(), 1);
    QCOMPARE(seriesRequests().size(), 0); // refused before a request was read
    for (int g = 0; g < 3; ++g)
        QCOMPARE(dataCount(g), 901);
    device->setRefusing(false);

    // A device that fails the second series' request: that tick stops there.
    boxes->clear();
    // Connected after serveSeries' handler, so for the same request Qt runs it second. On the
    // second series request of this tick it replaces the normal reply with a 500. The connection
    // ends when cleanup() destroys the device.
    int served = 0;
    connect(device.get(), &FakeDevice::requestReceived, this,
            [this, &served](const FakeDevice::Request &r) {
                if (r.path == kSeriesPath && ++served == 2)
                    device->setReply("POST", kSeriesPath,
                                     FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
            });
    clockNow += 5;
    tick();
    QCOMPARE(boxes->boxes().size(), 1);
    QCOMPARE(seriesRequests().size(), 2);
    // The refused tick added nothing, so z's newest sample is still at t0, and this tick asks t0 +
    // 1 to t0 + 10: 901 + 10 = 911. B/a's request fails, and B/x is not asked at all.
    QCOMPARE(dataCount(0), 911); // its samples came before the failure
    QCOMPARE(dataCount(1), 901);
    QCOMPARE(dataCount(2), 901);
}

void TestStatisticsCompare::setSurvivesModeSwitchAndJump()
{
    build();
    widget<QPushButton>("realTimeButtonStatistic")->click();
    // Added while live, the extra sensor must still be on the chart after switching to archive
    // below.
    compare([](CompareDialog *dialog) { check(dialog, {"C/c2"}); });
    widget<QPushButton>("archiveButtonStatistic")->click();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(clockNow - 100);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(clockNow);
    widget<QDateTimeEdit>("startSelectStatistic")->setDateTime(start);
    widget<QDateTimeEdit>("endSelectStatistic")->setDateTime(end);
    device->clearRequests();
    // Every series is fetched over the 100-second span, so the added one holds 101 samples, and
    // the legend shows because two series are on the chart.
    widget<QPushButton>("showStatisticButton")->click();
    // Every series over the span, the first one first.
    QStringList asked;
    for (const FakeDevice::Request &r : seriesRequests()) {
        asked.append(r.json().value("sensor").toString());
        QCOMPARE(r.json().value("start").toInteger(), start.toSecsSinceEpoch());
    }
    QCOMPARE(asked, (QStringList{"A/z", "C/c2"}));
    QCOMPARE(dataCount(1), 101);
    QVERIFY(!widget<QWidget>("seriesLegend")->isHidden());

    // The jump from an incident makes its sensor the first series; the added one stays.
    device->clearRequests();
    // Calls the window's slot by name with a sensor and span, as the incident view would. B/x
    // replaces A/z as the first series, and C/c2 is fetched again after it.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "ondialogClosedFromWidget",
                                      Qt::DirectConnection, Q_ARG(QString, QStringLiteral("B/x")),
                                      Q_ARG(QDateTime, start), Q_ARG(QDateTime, end)));
    asked.clear();
    for (const FakeDevice::Request &r : seriesRequests())
        asked.append(r.json().value("sensor").toString());
    QCOMPARE(asked, (QStringList{"B/x", "C/c2"}));
    QCOMPARE(chart()->graphCount(), 2);
    // A jump to the added sensor makes it the first: it is on the chart once.
    device->clearRequests();
    // Jumping to the added sensor leaves one series, fetched once, and the legend is hidden again.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "ondialogClosedFromWidget",
                                      Qt::DirectConnection, Q_ARG(QString, QStringLiteral("C/c2")),
                                      Q_ARG(QDateTime, start), Q_ARG(QDateTime, end)));
    QCOMPARE(chart()->graphCount(), 1);
    QCOMPARE(seriesRequests().size(), 1);
    QVERIFY(widget<QWidget>("seriesLegend")->isHidden());
}

// In archive mode a drop-down change waits for "Отобразить данные": the chart still shows
// its sensors, and the dialog shows those. What the operator confirms is what the chart
// holds then.
void TestStatisticsCompare::dialogShowsTheChartAfterDropDownMovedInArchive()
{
    build();
    widget<QDateTimeEdit>("startSelectStatistic")
        ->setDateTime(QDateTime::fromSecsSinceEpoch(clockNow - 600));
    widget<QDateTimeEdit>("endSelectStatistic")
        ->setDateTime(QDateTime::fromSecsSinceEpoch(clockNow));
    // The drop-down is still at index 0, so this shows Alpha/Зет.
    widget<QPushButton>("showStatisticButton")->click(); // Alpha/Зет
    compare([](CompareDialog *dialog) { check(dialog, {"B/a"}); });
    // Lists each graph as "index:sample count", to check both which graphs exist and how full they
    // are.
    const auto onChart = [this] {
        QStringList ids;
        for (int g = 0; g < chart()->graphCount(); ++g)
            ids.append(QStringLiteral("%1:%2").arg(g).arg(chart()->graph(g)->dataCount()));
        return ids;
    };
    QCOMPARE(onChart(), (QStringList{"0:601", "1:601"}));
    // Moved without pressing the show button, so the chart keeps A/z as its first series.
    widget<QComboBox>("sensorSelectStatistic")->setCurrentIndex(1); // Beta/А
    device->clearRequests();

    // Lists the checked ids in tree order, with " fixed" on any item that is disabled.
    const auto states = [](CompareDialog *dialog) {
        QStringList out;
        auto *tree = dialog->findChild<QTreeWidget *>("sensorTree");
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i) {
                QTreeWidgetItem *item = tree->topLevelItem(g)->child(i);
                if (item->checkState(0) == Qt::Checked)
                    out.append(item->data(0, Qt::UserRole).toString() +
                               (item->flags().testFlag(Qt::ItemIsEnabled) ? "" : " fixed"));
            }
        return out;
    };
    // "Показать" with nothing changed changes nothing.
    QStringList seen;
    compare([&](CompareDialog *dialog) { seen = states(dialog); });
    // The fixed sensor is the chart's first series, A/z, not the drop-down's current B/a.
    QCOMPARE(seen, (QStringList{"A/z fixed", "B/a"}));
    QCOMPARE(onChart(), (QStringList{"0:601", "1:601"}));
    QCOMPARE(statisticsSeriesIds(), (QStringList{"A/z", "B/a"}));
    QVERIFY(seriesRequests().isEmpty());

    // One more checked, one unchecked: the chart holds exactly the confirmed ones.
    compare([](CompareDialog *dialog) {
        check(dialog, {"B/x"});
        auto *tree = dialog->findChild<QTreeWidget *>("sensorTree");
        tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked); // Beta/А
    });
    QCOMPARE(statisticsSeriesIds(), (QStringList{"A/z", "B/x"}));
    // Only the newly checked B/x is fetched. A/z keeps its samples, and B/a's graph is replaced.
    QCOMPARE(seriesRequests().size(), 1);
    QCOMPARE(seriesRequests().first().json().value("sensor").toString(), QStringLiteral("B/x"));
    QCOMPARE(onChart(), (QStringList{"0:601", "1:601"}));
    compare([&](CompareDialog *dialog) { seen = states(dialog); }, false);
    QCOMPARE(seen, (QStringList{"A/z fixed", "B/x"}));
    QVERIFY(boxes->boxes().isEmpty());
}

void TestStatisticsCompare::deviceClockBackRestartsEverySeries_data()
{
    QTest::addColumn<qint64>("deviceStep");
    QTest::addColumn<int>("ticks");
    // deviceStep is how far the device's clock jumps. ticks is how many ticks run after the jump.
    QTest::newRow("an hour back, six ticks") << qint64(-3600) << 6;
    QTest::newRow("five minutes back, two ticks") << qint64(-300) << 2;
}

// Live with two sensors, the device's clock steps back: its clock is one for all its
// sensors, so every series restarts at the earlier times and goes on from there; none
// keeps asking after its old, now future, newest sample.
void TestStatisticsCompare::deviceClockBackRestartsEverySeries()
{
    QFETCH(qint64, deviceStep);
    QFETCH(int, ticks);
    build();
    // t0 is the moment the live view loads. Every time checked below is taken relative to it.
    const qint64 t0 = clockNow;
    widget<QPushButton>("realTimeButtonStatistic")->click();
    compare([](CompareDialog *dialog) { check(dialog, {"B/a"}); });
    QCOMPARE(chart()->graphCount(), 2);
    for (int g = 0; g < 2; ++g)
        QCOMPARE(keys(g).last(), double(t0));

    // The step takes effect at the first tick below. Requests are cleared before each tick, so
    // only the last tick's requests remain to check.
    deviceAhead = deviceStep;
    for (int i = 0; i < ticks; ++i) {
        device->clearRequests();
        clockNow += 5;
        tick();
    }
    const qint64 deviceNow = clockNow + deviceStep;
    // The last tick asked each series from its own newest sample up to now.
    QStringList asked;
    for (const FakeDevice::Request &r : seriesRequests()) {
        const QJsonObject q = r.json();
        asked.append(QStringLiteral("%1 [%2, %3]")
                         .arg(q.value("sensor").toString())
                         .arg(q.value("start").toInteger() - t0)
                         .arg(q.value("end").toInteger() - t0));
    }
    // Worked for the five-minute row: after two ticks clockNow = t0 + 10 and deviceNow = t0 - 290.
    // Each series is asked [t0 - 294, t0 + 10], and serveSeries cuts the end to deviceNow.
    const QString span = QStringLiteral(" [%1, %2]").arg(deviceNow - 4 - t0).arg(clockNow - t0);
    QCOMPARE(asked, (QStringList{QStringLiteral("A/z") + span, QStringLiteral("B/a") + span}));
    // Both show the device's last ten minutes before the step and what came since.
    for (int g = 0; g < 2; ++g)
        QCOMPARE(keys(g), range(t0 + 5 + deviceStep - 600, deviceNow));
    // Counts visible text items carrying the restart note. One note stands for the whole chart,
    // not one per series.
    int notes = 0;
    for (int i = 0; i < chart()->itemCount(); ++i)
        if (auto *text = qobject_cast<QCPItemText *>(chart()->item(i)))
            notes += text->text() == livewindow::kRestartNote && text->visible();
    QCOMPARE(notes, 1);
    // The view moved to where the samples restarted.
    QVERIFY(chart()->xAxis->range().contains(double(t0 + 5 + deviceStep)));
    QVERIFY(boxes->boxes().isEmpty());
}

// A sensor that reports on change only last did so shortly before the device's clock
// stepped back: it holds nothing at the earlier times, so it does not restart by itself.
// Its samples now lie ahead of the device's clock; once the other series restarted it asks
// by the device's time as well, so what it reports next shows at the next tick, as the
// corner note says. The view goes where the restarted series are, not to the quiet one's
// older newest sample.
void TestStatisticsCompare::deviceClockBackShowsTheRestartBesideAQuietSeries()
{
    build();
    const qint64 t0 = clockNow;
    // B/a's samples end at t0 - 100, well before the clock step.
    heldOnly.insert(QStringLiteral("B/a"), {t0 - 900, t0 - 100});
    widget<QPushButton>("realTimeButtonStatistic")->click();
    compare([](CompareDialog *dialog) { check(dialog, {"B/a"}); });
    QCOMPARE(keys(1).last(), double(t0 - 100));

    deviceAhead = -3600;
    clockNow += 5;
    tick();
    // Taken after the tick, so stepped = t0 + 5 - 3600 = t0 - 3595, the device's time at the
    // restart.
    const qint64 stepped = clockNow + deviceAhead;
    // z restarted at the device's earlier time. B/a's request for that time returns nothing, so
    // B/a is left as it was.
    QCOMPARE(keys(0).last(), double(stepped));
    const QCPRange shown = chart()->xAxis->range();
    QVERIFY2(shown.contains(double(stepped)),
             qPrintable(QStringLiteral("view [%1, %2], restarted at %3")
                            .arg(shown.lower - t0)
                            .arg(shown.upper - t0)
                            .arg(stepped - t0)));

    // The quiet sensor reports again, two seconds after the step by the device's clock.
    heldOnly.insert(QStringLiteral("B/a"), {stepped + 2, std::numeric_limits<qint64>::max()});
    for (int i = 0; i < 2; ++i) {
        clockNow += 5;
        tick();
    }
    const qint64 deviceNow = clockNow + deviceAhead;
    // Two more ticks put the device at t0 + 15 - 3600 = t0 - 3585. z holds the 600 seconds before
    // the step plus everything since.
    QCOMPARE(keys(0), range(stepped - 600, deviceNow));
    const QList<double> quiet = keys(1);
    // B/a now holds exactly its new samples: none of its pre-step samples remain, and none are
    // missing up to the device's time.
    QVERIFY2(quiet == range(stepped + 2, deviceNow),
             qPrintable(QStringLiteral("B holds %1 samples, [%2, %3]; the device is at %4")
                            .arg(quiet.size())
                            .arg(quiet.isEmpty() ? 0 : quiet.first() - t0)
                            .arg(quiet.isEmpty() ? 0 : quiet.last() - t0)
                            .arg(deviceNow - t0)));
    int notes = 0;
    for (int i = 0; i < chart()->itemCount(); ++i)
        if (auto *text = qobject_cast<QCPItemText *>(chart()->item(i)))
            notes += text->text() == livewindow::kRestartNote && text->visible();
    QCOMPARE(notes, 1);
    QVERIFY(boxes->boxes().isEmpty());
}

// Review picture: three sensors of two units, the cursor pinned.
void TestStatisticsCompare::threeSensorsOfTwoUnitsPinned()
{
    build();
    // The size and tab fix the picture. The window must be exposed before pixel coordinates and
    // mouse events mean anything.
    window->resize(1580, 750);
    widget<QTabWidget>("tabWidget")->setCurrentIndex(2);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    widget<QPushButton>("realTimeButtonStatistic")->click();
    compare([](CompareDialog *dialog) { check(dialog, {"B/x", "B/a"}); });
    // z is in °C like x: two units.
    QCOMPARE(chart()->graph(2)->valueAxis(), chart()->yAxis);
    QCOMPARE(chart()->graph(1)->valueAxis(), chart()->yAxis2);
    QCOMPARE(chart()->yAxis2->label(), QStringLiteral("В"));
    auto *extras = chart()->findChild<ChartExtras *>();
    QVERIFY(extras);
    // A point 300 seconds back in the middle of the plot. Moving there and clicking pins the
    // cursor.
    const QPoint at(int(chart()->xAxis->coordToPixel(double(clockNow - 300))),
                    chart()->axisRect()->center().y());
    QTest::mouseMove(chart(), at);
    QTest::mouseClick(chart(), Qt::LeftButton, {}, at);
    QVERIFY(extras->cursorPinned());
    const QStringList lines = extras->readoutText().split('\n');
    // Four readout lines. The lines after the first follow the chart's series order, each
    // "group/sensor: value unit".
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(1).startsWith(QStringLiteral("Alpha/Зет: ")));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" °C")));
    QVERIFY(lines.at(2).startsWith(QStringLiteral("Beta/А: ")));
    QVERIFY(lines.at(2).endsWith(QStringLiteral(" В")));
    QVERIFY(lines.at(3).startsWith(QStringLiteral("Beta/Икс: ")));
    // mkpath creates the screenshots folder if needed, and the picture is overwritten on every
    // run.
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(window->grab().save(dir + QStringLiteral("/statistics_compare.png")));
}

// What the operator or the device does after the first restart, one table row each.
enum class AfterRestart { AddSeries, ReloadLive, ArchiveThenLive, StepBackAgain, ClockRight };

void TestStatisticsCompare::deviceClockBackFollowedAfterwards_data()
{
    // Stored as int and cast back with AfterRestart(after) in the test.
    QTest::addColumn<int>("after");
    QTest::newRow("a series added") << int(AfterRestart::AddSeries);
    QTest::newRow("live loaded again") << int(AfterRestart::ReloadLive);
    QTest::newRow("archive, then live") << int(AfterRestart::ArchiveThenLive);
    QTest::newRow("the clock back once more") << int(AfterRestart::StepBackAgain);
    QTest::newRow("the clock set right") << int(AfterRestart::ClockRight);
}

// Once the display restarted after the device's clock stepped back, the device's clock is
// known to run behind ours: whatever the operator does next, every series on the chart keeps
// up with the device's newest samples.
void TestStatisticsCompare::deviceClockBackFollowedAfterwards()
{
    QFETCH(int, after);
    build();
    const qint64 t0 = clockNow;
    widget<QPushButton>("realTimeButtonStatistic")->click();
    compare([](CompareDialog *dialog) { check(dialog, {"B/a"}); });
    // The device falls an hour behind, and the next tick restarts every series.
    deviceAhead = -3600;
    clockNow += 5;
    tick();
    switch (AfterRestart(after)) {
    case AfterRestart::AddSeries:
        compare([](CompareDialog *dialog) { check(dialog, {"B/x"}); });
        break;
    case AfterRestart::ReloadLive:
        widget<QPushButton>("realTimeButtonStatistic")->click();
        break;
    case AfterRestart::ArchiveThenLive:
        widget<QPushButton>("archiveButtonStatistic")->click();
        widget<QPushButton>("realTimeButtonStatistic")->click();
        break;
    // Both cases tick once more at the restarted offset before the device's clock changes: to
    // -5000, or back to matching ours.
    case AfterRestart::StepBackAgain:
    case AfterRestart::ClockRight:
        clockNow += 5;
        tick();
        deviceAhead = AfterRestart(after) == AfterRestart::ClockRight ? 0 : -5000;
        break;
    }
    // Three more ticks, so the check sees the steady state after whatever the row did.
    for (int i = 0; i < 3; ++i) {
        clockNow += 5;
        tick();
    }
    const qint64 deviceNow = clockNow + deviceAhead;
    QStringList lasts;
    for (int g = 0; g < chart()->graphCount(); ++g)
        lasts << QString::number(keys(g).last() - t0);
    // Every graph, including one added after the restart, must end exactly at the device's current
    // time.
    QCOMPARE(lasts, QStringList(chart()->graphCount(), QString::number(deviceNow - t0)));
    QVERIFY(boxes->boxes().isEmpty());
}

QTEST_MAIN(TestStatisticsCompare)
#include "tst_statisticscompare.moc"
