/*
 * Drives MainWindow's statistics tab against a FakeDevice that records the HTTP requests it
 * receives and answers them from configured replies, then checks the requests sent and the
 * QCustomPlot chart's data, ranges and widget visibility. init() creates the device and points
 * utils::API_URL at it, and build() then sets the tree and series replies before constructing the
 * window, because construction already reads the tree. Tests press buttons or call the window's
 * slots by name through QMetaObject, so a live-chart tick runs at once instead of after its 5 s
 * timer. Several tests pin the live chart's clock to clockNow. serveHistory() then answers series
 * requests from that clock plus deviceAhead, which lets a test step either clock without waiting
 * in real time.
 */
#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/testpaths.h"
#include "views/chart/livewindow.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

namespace {

// Answered by build() with the tree JSON, set for GET.
const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
// Series requests are POSTed with a JSON body holding sensor, start and end, which the tests read
// back through lastSeriesRequest().
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");

// Groups B (sensors x, a) and A (sensor z); display names sort as the keys do.
const QByteArray kTree = R"({"groups": {
    "B": {"name": "Beta", "sensors": {"x": "Икс", "a": "А"}},
    "A": {"name": "Alpha", "sensors": {"z": "Зет"}}}})";

// Review pictures go to a screenshots folder under the build directory; mkpath leaves an existing
// folder alone.
QString screenshotPath(const QString &name)
{
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

} // namespace

// QtTest runs the private slots in declaration order. It calls init() before each test and
// cleanup() after it, and a slot with a _data twin runs once per row, reading that row through
// QFETCH.
class TestStatisticsTab : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test.
    void initTestCase();
    void init();
    void cleanup();

    void dropDownOrder_data();
    void dropDownOrder();
    void afterStartUp();
    void noSensorsSendsNothing();

    void realTimeEntry();
    void realTimeHistoryOf100MiB();
    void realTimePressedDuringItsLoadIsRefused();
    void realTimeRefreshAppends();
    void lateTickLeavesNoGap();
    void sameSecondTwice_data();
    void sameSecondTwice();
    void clockStepsBack_data();
    void clockStepsBack();
    void failedTickAddsNothing();
    void failedTickThenDeviceClockBack();
    void realTimePressedTwiceRestarts();
    void sensorChange_data();
    void sensorChange();
    void archiveDuringRealTimeLoadStaysArchive();

    void archiveStartZeroSentAsOne();
    void archiveUnsetEndSentInMilliseconds();
    void archiveConstantValues();
    void archiveFailedRequestShowsPlaceholder();
    void jumpFromIncident_data();
    void jumpFromIncident();

private:
    // Tests that do not pass a tree get kTree, so the combo's entries are A/z, B/a, B/x at indexes
    // 0, 1, 2.
    void build(const QByteArray &tree = kTree);
    // findChild searches every descendant of the window by objectName and yields null when no
    // match exists, so a renamed widget fails as a null dereference.
    template <typename T> T *widget(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QCustomPlot *chart() const { return widget<QCustomPlot>("statisticChart"); }
    QTimer *timer() const { return widget<QTimer>("realTimeChartTimer"); }
    // Holds only series requests, in arrival order, since the last clearRequests().
    QList<FakeDevice::Request> seriesRequests() const { return device->requestsTo(kSeriesPath); }
    // Needs at least one recorded series request, since last() on an empty list is not allowed.
    QJsonObject lastSeriesRequest() const { return seriesRequests().last().json(); }
    // QVERIFY fails if the window has no invokable of that name and signature. DirectConnection
    // runs the slot before jump() returns.
    void jump(const QString &sensor, const QDateTime &start, const QDateTime &end)
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "ondialogClosedFromWidget",
                                          Qt::DirectConnection, Q_ARG(QString, sensor),
                                          Q_ARG(QDateTime, start), Q_ARG(QDateTime, end)));
    }
    // The device holds one sample a second from `first` up to the test's clock and
    // answers a series request with the samples of the span asked for, or, when
    // `lastFiveOnly`, with its last five seconds whatever was asked.
    void serveHistory(qint64 first, bool lastFiveOnly = false)
    {
        // The reply is set as each request arrives, so every series request is answered with
        // samples cut to its own span. The connection lasts until the device is destroyed in
        // cleanup().
        connect(device.get(), &FakeDevice::requestReceived, this,
                [this, first, lastFiveOnly](const FakeDevice::Request &r) {
                    if (r.path != kSeriesPath)
                        return;
                    const QJsonObject q = r.json();
                    // The device never sends past its own clock. With clockNow = t0+10 and
                    // deviceAhead = -3600, the end is t0+10-3600, whatever end was asked for.
                    const qint64 end = std::min(q.value("end").toInteger(), clockNow + deviceAhead);
                    const qint64 start =
                        lastFiveOnly ? end - 4 : std::max(q.value("start").toInteger(), first);
                    QList<qint64> k;
                    QList<int> v;
                    for (qint64 t = start; t <= end; ++t) {
                        k.append(t);
                        // Values cycle from 0 to 49, so a long history has a known value range.
                        v.append(int(t % 50));
                    }
                    device->setReply("POST", kSeriesPath,
                                     FakeDevice::Reply::json(apitest::seriesReply(k, v)));
                });
    }
    // Calls the timer's slot directly, so a test needs no 5 s wait and decides the clock at each
    // tick.
    void tick()
    {
        QVERIFY(
            QMetaObject::invokeMethod(window.get(), "updateRealTimeChart", Qt::DirectConnection));
    }
    // Inclusive at both ends; range(5, 7) gives 5, 6, 7, and a first past last gives an empty
    // list.
    static QList<double> range(qint64 first, qint64 last)
    {
        QList<double> out;
        for (qint64 t = first; t <= last; ++t)
            out.append(double(t));
        return out;
    }
    // QCustomPlot keeps graph data sorted by key, so the list is ascending whatever order the
    // reply used.
    QList<double> keys() const
    {
        QList<double> out;
        for (const QCPGraphData &d : *chart()->graph(0)->data())
            out.append(d.key);
        return out;
    }
    // Archive mode shows the two date edits, the show button and both labels, and gives only the
    // archive button a background-color style.
    bool archiveLook() const
    {
        return !widget<QDateTimeEdit>("startSelectStatistic")->isHidden() &&
               !widget<QDateTimeEdit>("endSelectStatistic")->isHidden() &&
               !widget<QPushButton>("showStatisticButton")->isHidden() &&
               !widget<QLabel>("label_14")->isHidden() && !widget<QLabel>("label_16")->isHidden() &&
               widget<QPushButton>("archiveButtonStatistic")
                   ->styleSheet()
                   .contains("background-color") &&
               !widget<QPushButton>("realTimeButtonStatistic")
                    ->styleSheet()
                    .contains("background-color");
    }

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
    qint64 clockNow = 0;    // the live chart's "now" while a test pins it
    qint64 deviceAhead = 0; // how far the device's clock runs ahead of clockNow
};

void TestStatisticsTab::initTestCase()
{
    // Not UTC, so that a local/UTC mix-up shows.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
}

// Each test gets a new device and recorder. The URL must point at the device before build()
// constructs the window, because construction sends requests.
void TestStatisticsTab::init()
{
    device = std::make_unique<FakeDevice>();
    // Tests count its boxes() after failed requests and compare the first box's title.
    boxes = std::make_unique<BoxRecorder>();
    utils::API_URL = device->baseUrl();
    // Every other request of the window's construction gets an empty answer.
    device->setFallback(FakeDevice::Reply::json("{}"));
}

// The pinned clock is reset first, because its lambda captures this. The window is destroyed
// before the device it sends requests to.
void TestStatisticsTab::cleanup()
{
    livewindow::setClock({});
    window.reset();
    boxes.reset();
    device.reset();
}

// Both replies are set before construction. The default series reply is a single sample, key 1000
// and value 5.
void TestStatisticsTab::build(const QByteArray &tree)
{
    device->setReply("GET", kTreePath, FakeDevice::Reply::json(tree));
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json(apitest::seriesReply({1000}, {5})));
    window = std::make_unique<MainWindow>();
    // Requests sent during startup are cleared, so counts in the tests start at zero.
    device->clearRequests();
}

void TestStatisticsTab::dropDownOrder_data()
{
    // A row gives a tree, the expected entry texts, and the group/sensor key that each entry
    // stores as item data.
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QStringList>("texts");   // display texts by index
    QTest::addColumn<QStringList>("sensors"); // groupWithSensor texts by index
    // Alpha comes before Beta by group name. Within Beta, key a comes before key x, so the entry
    // of a comes first whatever its display text is.
    QTest::newRow("groups by name, sensors by key")
        << kTree << QStringList{"Alpha/Зет", "Beta/А", "Beta/Икс"}
        << QStringList{"A/z", "B/a", "B/x"};
    // Group Z, named Alpha, comes before group A, named Zulu.
    QTest::newRow("display name decides, not the key")
        << QByteArray(R"({"groups": {
               "A": {"name": "Zulu", "sensors": {"s": "S"}},
               "Z": {"name": "Alpha", "sensors": {"t": "T"}}}})")
        << QStringList{"Alpha/T", "Zulu/S"} << QStringList{"Z/t", "A/s"};
    // Code-unit order puts Beta before beta and both Latin names before the Cyrillic ones.
    QTest::newRow("ordinal, case-sensitive comparison")
        << QByteArray(R"({"groups": {
               "g1": {"name": "beta", "sensors": {"s": "1"}},
               "g2": {"name": "Beta", "sensors": {"s": "2"}},
               "g3": {"name": "Ёж", "sensors": {"s": "3"}},
               "g4": {"name": "Яма", "sensors": {"s": "4"}}}})")
        << QStringList{"Beta/2", "beta/1", "Ёж/3", "Яма/4"}
        << QStringList{"g2/s", "g1/s", "g3/s", "g4/s"};
    // Only K remains, and only its sensor k, since the value of n is a number, not a text.
    QTest::newRow("groups without sensors or name, and *SYSTEM, give no entry")
        << QByteArray(R"({"groups": {
               "E": {"name": "Empty", "sensors": {}},
               "N": {"name": "NoSensors"},
               "U": {"sensors": {"u": "Unnamed"}},
               "S": {"name": "*SYSTEM", "sensors": {"v": "Vigil"}},
               "K": {"name": "Kept", "sensors": {"k": "K", "n": 5}}}})")
        << QStringList{"Kept/K"} << QStringList{"K/k"};
}

void TestStatisticsTab::dropDownOrder()
{
    QFETCH(QByteArray, tree);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, sensors);
    build(tree);
    auto *combo = widget<QComboBox>("sensorSelectStatistic");
    QCOMPARE(combo->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(combo->itemText(i), texts.at(i));
        QCOMPARE(combo->itemData(i).toString(), sensors.at(i));
    }
    QVERIFY(seriesRequests().isEmpty()); // filling the list fetches nothing

    // The index map leads each sensor text back to its entry; the request names it.
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7));
    const QDateTime end(QDate(2024, 3, 5), QTime(14, 20));
    // Walks from the last entry down, so each jump selects an entry other than the one selected
    // before.
    for (int i = sensors.size() - 1; i >= 0; --i) {
        jump(sensors.at(i), start, end);
        QCOMPARE(combo->currentIndex(), i);
        // The request names the stored key, such as B/a, not the display text.
        QCOMPARE(lastSeriesRequest().value("sensor").toString(), sensors.at(i));
    }
}

void TestStatisticsTab::afterStartUp()
{
    build();
    QVERIFY(archiveLook());
    QVERIFY(chart()->isHidden());
    QVERIFY(!widget<QWidget>("pseudoChart")->isHidden());
    // It takes the room the page has, preferring 1210 x 650 (the window test checks the fit).
    QCOMPARE(static_cast<QWidget *>(chart())->sizeHint(), QSize(1210, 650));
    QCOMPARE(chart()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(chart()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(chart()->graphCount(), 1);
    QCOMPARE(chart()->graph(0)->pen().color(), QColor(19, 58, 97));
    QCOMPARE(chart()->graph(0)->pen().width(), 2);
    QVERIFY(chart()->plottingHints().testFlag(QCP::phFastPolylines));
    auto ticker = chart()->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    QVERIFY(ticker);
    // Keys are seconds since the epoch, shown by this ticker as local date and time.
    QCOMPARE(ticker->dateTimeFormat(), QStringLiteral("HH:mm:ss dd.MM.yyyy"));
    QVERIFY(chart()->xAxis2->visible() && chart()->yAxis2->visible());
    QVERIFY(chart()->interactions().testFlag(QCP::iRangeDrag));
    QVERIFY(chart()->interactions().testFlag(QCP::iRangeZoom));
    QVERIFY(!timer()->isActive());
    for (const char *name : {"startSelectStatistic", "endSelectStatistic"}) {
        auto *edit = widget<QDateTimeEdit>(name);
        QCOMPARE(edit->displayFormat(), QStringLiteral("dd/MM/yyyy HH:mm"));
        // Neither edit has been set yet, so both show the default value that QDateTimeEdit starts
        // with.
        QCOMPARE(edit->text(), QStringLiteral("01/01/2000 00:00"));
    }
}

// A device without sensors: every fetch handler has nothing to name and does nothing.
void TestStatisticsTab::noSensorsSendsNothing()
{
    build(R"({"groups": {}})");
    QCOMPARE(widget<QComboBox>("sensorSelectStatistic")->count(), 0);
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QVERIFY(!timer()->isActive());
    widget<QPushButton>("showStatisticButton")->click();
    // A tick while no timer runs has no sensor to ask for either.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateRealTimeChart", Qt::DirectConnection));
    // The sensor is not in the empty combo, so the jump has nothing to load.
    jump(QStringLiteral("A/z"), QDateTime::currentDateTime().addSecs(-60),
         QDateTime::currentDateTime());
    QVERIFY(seriesRequests().isEmpty());
    QVERIFY(archiveLook());
    // Having nothing to name raises no message box.
    QVERIFY(boxes->boxes().isEmpty());
}

void TestStatisticsTab::realTimeEntry()
{
    build();
    // The reply is deliberately out of order: its last key, 1709640900, is not its largest.
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json(apitest::seriesReply(
                         {1709640000, 1709640600, 1709641200, 1709640900}, {7, -3, 12, 4})));
    window->resize(1920, 1000);
    // Index 2 is the statistics tab; jumpFromIncident expects the window to switch to it.
    widget<QTabWidget>("tabWidget")->setCurrentIndex(2);

    // The two readings bracket the click, so the sent end must be the click's current second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    widget<QPushButton>("realTimeButtonStatistic")->click();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QCOMPARE(seriesRequests().size(), 1);
    const QJsonObject body = lastSeriesRequest();
    QCOMPARE(body.value("sensor").toString(), QStringLiteral("A/z"));
    // Start 1 asks for the whole history.
    QCOMPARE(body.value("start").toInteger(), 1);
    QVERIFY(body.value("end").toInteger() >= before && body.value("end").toInteger() <= after);

    // The key range follows the last key in reply order, not the largest.
    QCOMPARE(chart()->xAxis->range().lower, 1709640900.0 - 600);
    QCOMPARE(chart()->xAxis->range().upper, 1709640900.0);
    // The live chart pads the value range by 10 on each side: values from -3 to 12 give -13 to 22.
    QCOMPARE(chart()->yAxis->range().lower, -13.0);
    QCOMPARE(chart()->yAxis->range().upper, 22.0);
    QCOMPARE(chart()->graph(0)->dataCount(), 4);
    QCOMPARE(keys(), (QList<double>{1709640000, 1709640600, 1709640900, 1709641200}));

    QVERIFY(timer()->isActive());
    // Ticks every 5000 ms.
    QCOMPARE(timer()->interval(), 5000);
    QVERIFY(!chart()->isHidden());
    QVERIFY(widget<QWidget>("pseudoChart")->isHidden());
    for (const char *name : {"startSelectStatistic", "endSelectStatistic", "showStatisticButton",
                             "label_14", "label_16"})
        QVERIFY2(widget<QWidget>(name)->isHidden(), name);
    QVERIFY(
        widget<QPushButton>("realTimeButtonStatistic")->styleSheet().contains("background-color"));
    QVERIFY(
        !widget<QPushButton>("archiveButtonStatistic")->styleSheet().contains("background-color"));

    // Real-time review picture: a live-looking minute of samples.
    QList<qint64> k;
    QList<int> v;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < 120; ++i) {
        k.append(now - 600 + i * 5);
        v.append(int(40 + 15 * std::sin(i / 9.0) + (i % 7)));
    }
    device->setReply("POST", kSeriesPath, FakeDevice::Reply::json(apitest::seriesReply(k, v)));
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QVERIFY(window->grab().save(screenshotPath("statistics_realtime.png")));
}

// A few months of 1 Hz history are longer than the 64 MiB that bounds other replies. The
// reply here is 100 MiB, blanks but for the samples, which the device writes as read.
void TestStatisticsTab::realTimeHistoryOf100MiB()
{
    build();
    constexpr qint64 kSize = 100 * 1024 * 1024;
    constexpr int kSamples = 20000;
    const qint64 first = QDateTime::currentSecsSinceEpoch() - kSamples;
    QList<qint64> k;
    QList<int> v;
    for (int i = 0; i < kSamples; ++i) {
        k.append(first + i);
        v.append(i % 50);
    }
    // The JSON ends with its closing brace, which is chopped off here and sent after the filler.
    QByteArray json = apitest::seriesReply(k, v);
    json.chop(1); // the closing brace comes after the blanks
    FakeDevice::Reply r = FakeDevice::Reply::rawBytes(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(kSize) + "\r\n\r\n" + json,
        true);
    // The body is the chopped JSON, then kSize - json.size() - 1 spaces, then one brace: exactly
    // kSize bytes, as Content-Length says. Spaces are JSON whitespace, so the body still parses.
    r.fillerBytes = kSize - json.size() - 1;
    r.fillerByte = ' ';
    r.afterFiller = "}";
    device->setReply("POST", kSeriesPath, r);

    widget<QPushButton>("realTimeButtonStatistic")->click();
    // No message box, so the 100 MiB reply was accepted whole.
    QVERIFY(boxes->boxes().isEmpty());
    QCOMPARE(chart()->graph(0)->dataCount(), kSamples);
    const double last = double(first + kSamples - 1);
    QCOMPARE(chart()->xAxis->range().upper, last);
    QCOMPARE(chart()->xAxis->range().lower, last - 600);
    // Values 0 to 49 with the live padding of 10 give -10 to 59.
    QCOMPARE(chart()->yAxis->range().lower, -10.0);
    QCOMPARE(chart()->yAxis->range().upper, 59.0);
}

// Pressed again while the whole history is still on its way, the button starts no second
// load: each would pin its body until both waits end.
void TestStatisticsTab::realTimePressedDuringItsLoadIsRefused()
{
    build();
    FakeDevice::Reply slow = FakeDevice::Reply::json(apitest::seriesReply({1709640000}, {1}));
    slow.delayMs = 300;
    device->setReply("POST", kSeriesPath, slow);
    auto *button = widget<QPushButton>("realTimeButtonStatistic");
    // The clicks at 50 and 100 ms fall inside the 300 ms delayed reply to the direct click below.
    QTimer::singleShot(50, button, &QPushButton::click);
    QTimer::singleShot(100, button, &QPushButton::click);
    button->click();
    // Only the direct click reached the device.
    QCOMPARE(seriesRequests().size(), 1);
    QVERIFY(timer()->isActive());
    // Once the load is done, the button loads again.
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json(apitest::seriesReply({1709640000}, {1})));
    button->click();
    QCOMPARE(seriesRequests().size(), 2);
}

void TestStatisticsTab::realTimeRefreshAppends()
{
    const qint64 t0 = 1709640600;
    clockNow = t0;
    // The chart reads time from this lambda until cleanup() or a test resets it.
    livewindow::setClock([this] { return clockNow; });
    build();
    // The first load brings t0-600..t0, which is 601 samples.
    serveHistory(t0 - 600);
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QCOMPARE(keys(), range(t0 - 600, t0));
    const QCPRange keyRange = chart()->xAxis->range();
    const QCPRange valueRange = chart()->yAxis->range();

    clockNow = t0 + 5;
    tick();
    QCOMPARE(seriesRequests().size(), 2);
    const QJsonObject body = lastSeriesRequest();
    QCOMPARE(body.value("sensor").toString(), QStringLiteral("A/z"));
    // A tick asks from the second after the newest key, t0+1, up to the clock's t0+5.
    QCOMPARE(body.value("start").toInteger(), t0 + 1);
    QCOMPARE(body.value("end").toInteger(), t0 + 5);
    QCOMPARE(keys(), range(t0 - 600, t0 + 5));
    // The view stays where it was.
    QCOMPARE(chart()->xAxis->range(), keyRange);
    QCOMPARE(chart()->yAxis->range(), valueRange);
}

// A tick that comes late asks from the second after the newest sample: no gap.
void TestStatisticsTab::lateTickLeavesNoGap()
{
    const qint64 t0 = 1709640600;
    clockNow = t0;
    livewindow::setClock([this] { return clockNow; });
    build();
    serveHistory(t0 - 600);
    widget<QPushButton>("realTimeButtonStatistic")->click();
    clockNow += 5;
    tick();
    clockNow += 12;
    tick();
    // The newest key after the first tick is t0+5, so the late tick asks t0+6..t0+17.
    QCOMPARE(lastSeriesRequest().value("start").toInteger(), t0 + 6);
    QCOMPARE(lastSeriesRequest().value("end").toInteger(), t0 + 17);
    QCOMPARE(keys(), range(t0 - 600, t0 + 17));
}

void TestStatisticsTab::sameSecondTwice_data()
{
    QTest::addColumn<bool>("lastFiveOnly");
    QTest::newRow("device answers the span asked for") << false;
    QTest::newRow("device answers its last five seconds") << true;
}

// Two ticks within one second, or a device that sends more than was asked: no key twice.
void TestStatisticsTab::sameSecondTwice()
{
    QFETCH(bool, lastFiveOnly);
    const qint64 t0 = 1709640600;
    clockNow = t0;
    livewindow::setClock([this] { return clockNow; });
    build();
    serveHistory(t0 - 600, lastFiveOnly);
    widget<QPushButton>("realTimeButtonStatistic")->click();
    clockNow += 5;
    tick();
    tick();
    // With nothing newer than t0+5 to ask for, the request is t0+5..t0+5, and the sample it brings
    // again must not be added twice.
    QCOMPARE(lastSeriesRequest().value("start").toInteger(), t0 + 5);
    QCOMPARE(lastSeriesRequest().value("end").toInteger(), t0 + 5);
    clockNow += 3;
    tick();
    const QList<double> k = keys();
    QCOMPARE(k.last(), double(t0 + 8));
    QCOMPARE(QSet<double>(k.cbegin(), k.cend()).size(), k.size());
    // In five-second mode the first load brings only t0-4..t0, so the check starts from the first
    // key, not from t0-600.
    QCOMPARE(k, range(k.first(), t0 + 8));
}

void TestStatisticsTab::clockStepsBack_data()
{
    QTest::addColumn<qint64>("ourStep");
    QTest::addColumn<qint64>("deviceStep");
    QTest::newRow("our clock back an hour") << qint64(-3600) << qint64(0);
    QTest::newRow("device clock back an hour") << qint64(0) << qint64(-3600);
    QTest::newRow("device clock back five minutes") << qint64(0) << qint64(-300);
}

// Right after the live chart loaded, one clock steps back. Our clock: the ticks go on
// asking from the chart's newest key and append the device's new samples. The device's:
// its samples restart at earlier times, and the chart shows them from then on, with a
// note, instead of waiting for them to pass its old newest key.
void TestStatisticsTab::clockStepsBack()
{
    QFETCH(qint64, ourStep);
    QFETCH(qint64, deviceStep);
    const qint64 t0 = 1709640600;
    clockNow = t0;
    deviceAhead = 0;
    livewindow::setClock([this] { return clockNow; });
    build();
    serveHistory(t0 - 7200);
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QCOMPARE(keys().last(), double(t0));
    // Counts visible text items carrying the restart note.
    const auto notes = [this] {
        QStringList texts;
        for (int i = 0; i < chart()->itemCount(); ++i)
            if (auto *text = qobject_cast<QCPItemText *>(chart()->item(i)))
                if (text->text() == livewindow::kRestartNote && text->visible())
                    texts.append(text->text());
        return texts.size();
    };

    // The true time goes on five seconds a tick; the clocks read it with their steps.
    deviceAhead = deviceStep - ourStep;
    for (const qint64 t : {t0 + 5, t0 + 10}) {
        clockNow = t + ourStep;
        tick();
    }
    const qint64 deviceNow = t0 + 10 + deviceStep;
    if (deviceStep == 0) {
        // Our clock stepping back leaves the history unbroken, from t0-7200 to t0+10.
        QCOMPARE(keys(), range(t0 - 7200, deviceNow));
        QCOMPARE(notes(), 0);
    } else {
        // The old keys are gone, and the chart holds 600 s before the device's first stepped
        // reading, up to its latest. For a -300 step that is t0-895..t0-290, inside the old span,
        // so plain appending could not have shown it.
        QCOMPARE(keys(), range(t0 + 5 + deviceStep - 600, deviceNow));
        QCOMPARE(notes(), 1);
        const QCPRange shown = chart()->xAxis->range();
        // The view must cover the first stepped reading, t0+5+deviceStep; a failure prints the
        // view's upper end.
        QVERIFY2(shown.contains(double(deviceNow - 5)), qPrintable(QString::number(shown.upper)));
        if (deviceStep == -3600) {
            widget<QTabWidget>("tabWidget")->setCurrentWidget(widget<QWidget>("statisticsTab"));
            // The window is shown and exposed so the grab paints the chart as seen.
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QVERIFY(window->grab().save(screenshotPath("statistics_device_clock_back.png")));
        }
        // A new load is a new live window.
        widget<QPushButton>("realTimeButtonStatistic")->click();
        QCOMPARE(notes(), 0);
    }
    QVERIFY(boxes->boxes().isEmpty());
    livewindow::setClock({});
}

// A tick whose request fails brings no placeholder point into the live chart.
void TestStatisticsTab::failedTickAddsNothing()
{
    build();
    device->setReply(
        "POST", kSeriesPath,
        FakeDevice::Reply::json(apitest::seriesReply({1709640000, 1709640600}, {1, 2})));
    widget<QPushButton>("realTimeButtonStatistic")->click();
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
    tick();
    QCOMPARE(boxes->boxes().size(), 1);
    // Unlike the archive, which plots a placeholder point after a failure, the live chart keeps
    // only its real samples.
    QCOMPARE(keys(), (QList<double>{1709640000, 1709640600}));
}

// A tick whose request fails learns nothing about the device's clock: it does not use up
// the look back that a later step back of that clock needs.
void TestStatisticsTab::failedTickThenDeviceClockBack()
{
    const qint64 t0 = 1709640600;
    clockNow = t0;
    deviceAhead = 0;
    livewindow::setClock([this] { return clockNow; });
    build();
    serveHistory(t0 - 7200);
    int failing = 0;
    const QMetaObject::Connection failNext = connect(
        device.get(), &FakeDevice::requestReceived, this,
            [this, &failing](const FakeDevice::Request &r) {
                // Connected after serveHistory(), so this slot runs second on the same request and
                // its 500 reply wins. failing is decremented only while positive, so exactly the
                // set number of requests fail. The next request gets serveHistory's reply again.
                if (r.path == kSeriesPath && failing > 0 && failing--)
                    device->setReply("POST", kSeriesPath,
                                     FakeDevice::Reply::json("{}", 500, "Internal Server Error"));
            });
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QCOMPARE(keys().last(), double(t0));

    failing = 1;
    clockNow = t0 + 5;
    tick();
    QCOMPARE(boxes->boxes().size(), 1);
    // The failed tick at t0+5 leaves the newest key at t0.
    QCOMPARE(keys().last(), double(t0));

    deviceAhead = -3600;
    // The device now reads an hour behind: t0+10-3600, then t0+15-3600.
    for (const qint64 t : {t0 + 10, t0 + 15}) {
        clockNow = t;
        tick();
    }
    const qint64 deviceNow = t0 + 15 - 3600;
    int notes = 0;
    for (int i = 0; i < chart()->itemCount(); ++i)
        if (auto *text = qobject_cast<QCPItemText *>(chart()->item(i)))
            notes += text->text() == livewindow::kRestartNote && text->visible();
    QCOMPARE(notes, 1);
    QCOMPARE(keys().last(), double(deviceNow));
    // The step back raises no box; the only box is from the failed tick.
    QCOMPARE(boxes->boxes().size(), 1);
    // Disconnected before failing goes out of scope, because the lambda holds a reference to it.
    disconnect(failNext);
}

void TestStatisticsTab::realTimePressedTwiceRestarts()
{
    build();
    auto *button = widget<QPushButton>("realTimeButtonStatistic");
    button->click();
    QVERIFY(timer()->isActive());
    // Far more than a coarse timer's slack (5 %), so a restart is plain to see.
    QTest::qWait(1500);
    const int remaining = timer()->remainingTime();
    button->click();
    QVERIFY(timer()->isActive());
    QVERIFY(timer()->remainingTime() > remaining);
    // Both presses load the whole history from start 1.
    QCOMPARE(seriesRequests().size(), 2);
    for (const FakeDevice::Request &r : seriesRequests())
        QCOMPARE(r.json().value("start").toInteger(), 1);
}

void TestStatisticsTab::sensorChange_data()
{
    QTest::addColumn<bool>("realTime");
    QTest::newRow("real-time reloads") << true;
    QTest::newRow("archive waits for the button") << false;
}

void TestStatisticsTab::sensorChange()
{
    QFETCH(bool, realTime);
    build();
    if (realTime)
        widget<QPushButton>("realTimeButtonStatistic")->click();
    device->clearRequests();

    // Index 2 is B/x in kTree's order.
    widget<QComboBox>("sensorSelectStatistic")->setCurrentIndex(2);
    if (realTime) {
        QCOMPARE(seriesRequests().size(), 1);
        QCOMPARE(lastSeriesRequest().value("sensor").toString(), QStringLiteral("B/x"));
        QCOMPARE(lastSeriesRequest().value("start").toInteger(), 1);
        QVERIFY(timer()->isActive());
    } else {
        QVERIFY(seriesRequests().isEmpty());
        QVERIFY(chart()->isHidden());
    }
}

// The operator switches to archive while the whole history is still on its way: the late
// series must not bring real-time mode back.
void TestStatisticsTab::archiveDuringRealTimeLoadStaysArchive()
{
    build();
    FakeDevice::Reply slow = FakeDevice::Reply::json(apitest::seriesReply({1709640000}, {1}));
    slow.delayMs = 300;
    device->setReply("POST", kSeriesPath, slow);
    // Fires at 50 ms, inside the 300 ms reply to the click below, and switches to archive before
    // that reply lands.
    QTimer::singleShot(50, this, [this] {
        widget<QPushButton>("archiveButtonStatistic")->click();
        // A tick arriving meanwhile is dropped as well.
        QMetaObject::invokeMethod(window.get(), "updateRealTimeChart", Qt::DirectConnection);
    });
    widget<QPushButton>("realTimeButtonStatistic")->click();
    QVERIFY(!timer()->isActive());
    QVERIFY(archiveLook());
    QVERIFY(chart()->isHidden());
}

void TestStatisticsTab::archiveStartZeroSentAsOne()
{
    build();
    // Start at epoch 0 is sent as 1, the same start the whole-history load uses.
    widget<QDateTimeEdit>("startSelectStatistic")->setDateTime(QDateTime::fromSecsSinceEpoch(0));
    const QDateTime end(QDate(2024, 3, 5), QTime(14, 20));
    widget<QDateTimeEdit>("endSelectStatistic")->setDateTime(end);
    widget<QPushButton>("showStatisticButton")->click();
    QCOMPARE(seriesRequests().size(), 1);
    QCOMPARE(lastSeriesRequest().value("start").toInteger(), 1);
    // End is sent in seconds.
    QCOMPARE(lastSeriesRequest().value("end").toInteger(), end.toSecsSinceEpoch());
    QCOMPARE(lastSeriesRequest().value("sensor").toString(), QStringLiteral("A/z"));
    QVERIFY(!chart()->isHidden());
    QVERIFY(widget<QWidget>("pseudoChart")->isHidden());
}

void TestStatisticsTab::archiveUnsetEndSentInMilliseconds()
{
    build();
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7));
    widget<QDateTimeEdit>("startSelectStatistic")->setDateTime(start);
    // An end at epoch 0 counts as unset and is replaced by the current time.
    widget<QDateTimeEdit>("endSelectStatistic")->setDateTime(QDateTime::fromSecsSinceEpoch(0));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    widget<QPushButton>("showStatisticButton")->click();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(lastSeriesRequest().value("start").toInteger(), start.toSecsSinceEpoch());
    const qint64 end = lastSeriesRequest().value("end").toInteger();
    // Compared with millisecond clock readings, since the unset end goes out in milliseconds while
    // start stays in seconds.
    QVERIFY(end >= before && end <= after);
}

void TestStatisticsTab::archiveConstantValues()
{
    build();
    window->resize(1920, 1000);
    widget<QTabWidget>("tabWidget")->setCurrentIndex(2);
    const qint64 start = QDateTime(QDate(2024, 3, 5), QTime(14, 0)).toSecsSinceEpoch();
    widget<QDateTimeEdit>("startSelectStatistic")
        ->setDateTime(QDateTime::fromSecsSinceEpoch(start));
    widget<QDateTimeEdit>("endSelectStatistic")
        ->setDateTime(QDateTime::fromSecsSinceEpoch(start + 3600));
    device->setReply("POST", kSeriesPath,
                     FakeDevice::Reply::json(
                         apitest::seriesReply({start, start + 1800, start + 3600}, {42, 42, 42})));
    widget<QPushButton>("showStatisticButton")->click();
    // All values equal 42, so the archive pads by 10 each side, giving 32 to 52.
    QCOMPARE(chart()->yAxis->range().lower, 32.0);
    QCOMPARE(chart()->yAxis->range().upper, 52.0);
    // The key range is exactly the span of the samples.
    QCOMPARE(chart()->xAxis->range().lower, double(start));
    QCOMPARE(chart()->xAxis->range().upper, double(start + 3600));

    // Archive review picture: an hour with a rise and a fall.
    QList<qint64> k;
    QList<int> v;
    for (int i = 0; i <= 60; ++i) {
        k.append(start + i * 60);
        // Rises 20..49 over the first half hour, then falls from 50 to 20.
        v.append(i < 30 ? 20 + i : 80 - i);
    }
    device->setReply("POST", kSeriesPath, FakeDevice::Reply::json(apitest::seriesReply(k, v)));
    widget<QPushButton>("showStatisticButton")->click();
    // With values that differ, the archive range is exactly 20 to 50, with no padding.
    QCOMPARE(chart()->yAxis->range().lower, 20.0);
    QCOMPARE(chart()->yAxis->range().upper, 50.0);
    QVERIFY(window->grab().save(screenshotPath("statistics_archive.png")));
}

void TestStatisticsTab::archiveFailedRequestShowsPlaceholder()
{
    build();
    // Status 404 makes the request fail.
    device->setReply("POST", kSeriesPath, FakeDevice::Reply::json("{}", 404, "Not Found"));
    widget<QPushButton>("showStatisticButton")->click();
    QCOMPARE(boxes->boxes().size(), 1);
    QCOMPARE(boxes->boxes().first().title, QStringLiteral("Ошибка"));
    // One point of value 0, which gives the constant-value padding of 10: -10 to 10.
    QCOMPARE(chart()->graph(0)->dataCount(), 1);
    const QCPGraphData point = *chart()->graph(0)->data()->constBegin();
    QCOMPARE(point.value, 0.0);
    QVERIFY(point.key >= 0 && point.key < 86400000.0); // milliseconds since local midnight
    QCOMPARE(chart()->yAxis->range().lower, -10.0);
    QCOMPARE(chart()->yAxis->range().upper, 10.0);
    QVERIFY(!chart()->isHidden());
}

void TestStatisticsTab::jumpFromIncident_data()
{
    QTest::addColumn<bool>("fromRealTime");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<int>("index");
    // Rows use kTree's indexes: B/a at 1, B/x at 2. An unknown key falls back to index 0.
    QTest::newRow("from archive") << false << QStringLiteral("B/a") << 1;
    QTest::newRow("from real-time") << true << QStringLiteral("B/x") << 2;
    QTest::newRow("unknown sensor selects the first entry") << false << QStringLiteral("Q/q") << 0;
}

void TestStatisticsTab::jumpFromIncident()
{
    QFETCH(bool, fromRealTime);
    QFETCH(QString, sensor);
    QFETCH(int, index);
    build();
    // Starts from tab 1, so the switch to the statistics tab shows.
    widget<QTabWidget>("tabWidget")->setCurrentIndex(1);
    if (fromRealTime)
        widget<QPushButton>("realTimeButtonStatistic")->click();
    device->setReply(
        "POST", kSeriesPath,
        FakeDevice::Reply::json(apitest::seriesReply({1709644020, 1709644500}, {3, 9})));

    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7));
    const QDateTime end(QDate(2024, 3, 5), QTime(14, 20));
    device->clearRequests();
    jump(sensor, start, end);
    // Only the incident's span: from real-time mode, no whole history (and no bounds) of
    // the new sensor first.
    QCOMPARE(seriesRequests().size(), 1);
    // The first request of any path is the series one, so the jump fetched no tree or other data
    // first.
    QCOMPARE(device->requests().first().path, kSeriesPath);

    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 2);
    auto *combo = widget<QComboBox>("sensorSelectStatistic");
    QCOMPARE(combo->currentIndex(), index);
    QCOMPARE(widget<QDateTimeEdit>("startSelectStatistic")->dateTime(), start);
    QCOMPARE(widget<QDateTimeEdit>("endSelectStatistic")->dateTime(), end);
    // A jump leaves real-time mode, stopping the timer.
    QVERIFY(!timer()->isActive());
    QVERIFY(archiveLook());
    QVERIFY(!chart()->isHidden());
    QVERIFY(widget<QWidget>("pseudoChart")->isHidden());

    const QJsonObject body = lastSeriesRequest();
    QCOMPARE(body.value("sensor").toString(), combo->itemData(index).toString());
    QCOMPARE(body.value("start").toInteger(), start.toSecsSinceEpoch());
    QCOMPARE(body.value("end").toInteger(), end.toSecsSinceEpoch());
    QCOMPARE(keys(), (QList<double>{1709644020, 1709644500}));
    // The key range runs from the first to the last key of the reply.
    QCOMPARE(chart()->xAxis->range().lower, 1709644020.0);
    QCOMPARE(chart()->xAxis->range().upper, 1709644500.0);
}

// QTEST_MAIN creates the application object and runs the slots. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestStatisticsTab)
#include "tst_statisticstab.moc"
