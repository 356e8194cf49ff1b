/*
 * Checks the window's keyboard shortcuts by the requests they send to a scripted fake device. init
 * scripts one group g1 holding one sensor s1 and a two-point series, builds the window with its
 * sensor timers stopped, waits until it is active so key events reach it, and clears the startup
 * requests. showTab and pressF5 both clear the request log first, so each comparison sees only
 * what one tab switch, click or key press sent. cleanup destroys the window, the recorder and the
 * device in that order.
 */
#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/sensorfixtures.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using Reply = FakeDevice::Reply;

namespace {
// "METHOD path" of each request, in order.
QStringList describe(const QList<FakeDevice::Request> &requests)
{
    QStringList out;
    // Each entry looks like the strings in f5_data, e.g. a GET of the settings path becomes "GET
    // /settings/deviceSettings", so key and button logs compare directly with the expected lists.
    for (const FakeDevice::Request &r : requests)
        out.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
    return out;
}
} // namespace

// Ctrl+1 … Ctrl+5 pick the tabs in order; F5 refreshes the current tab the way its own
// controls do.
class TestShortcuts : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before and cleanup after every test function and every data row, so each
    // row starts from a new device, recorder and window.
    void init();
    void cleanup();

    // Each _data function adds the rows for the test of the same name, which reads the current
    // row's columns with QFETCH.
    void ctrlDigitPicksTab_data();
    void ctrlDigitPicksTab();
    void f5_data();
    void f5();
    void f5OnSettingsDropsTypedText();
    void f5OnSensorsWithoutGroupsAsksForThem();
    void f5HeldInRealTimeLoadsTheHistoryOnce();

private:
    // Looked up by object name on every call; findChild returns null if the window has no such tab
    // widget.
    QTabWidget *tabs() const { return window->findChild<QTabWidget *>("tabWidget"); }
    QPushButton *button(const QString &name) const
    {
        return window->findChild<QPushButton *>(name);
    }
    // Makes `index` current and forgets the requests that caused.
    void showTab(int index)
    {
        tabs()->setCurrentIndex(index);
        device->clearRequests();
    }
    // The log is cleared first so the returned list holds only F5's requests. The key goes to
    // whatever has focus, or to the window when nothing does, so the shortcut must work from
    // wherever the operator is typing.
    QStringList pressF5()
    {
        device->clearRequests();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_F5);
        return describe(device->requests());
    }

    // init recreates all three for every test; cleanup drops the window first so it is gone before
    // the device and recorder it ran against.
    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

void TestShortcuts::init()
{
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    // Set before the window is built, so requests sent while it is being constructed already go to
    // the fake device.
    utils::API_URL = device->baseUrl();
    sensorfixtures::SensorSpec s1;
    s1.id = QStringLiteral("s1");
    s1.name = QStringLiteral("Датчик");
    sensorfixtures::scriptDevice(*device, sensorfixtures::treeReply({{"g1", "Группа"}}),
                                 sensorfixtures::sensorsReply({s1}));
    device->setReply("POST", "/data/getDeviceSensorData",
                     Reply::json(apitest::seriesReply({1709640000, 1709640060}, {1, 2})));
    window = std::make_unique<MainWindow>();
    // Keeps the periodic sensor refresh out of the request logs that the tests compare.
    sensorfixtures::stopSensorTimers(window.get());
    window->show();
    // Key clicks only trigger the window's shortcuts once it is the active window; if activation
    // fails, QVERIFY fails the test from inside init.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    device->clearRequests();
}

void TestShortcuts::cleanup()
{
    window.reset();
    boxes.reset();
    device.reset();
}

void TestShortcuts::ctrlDigitPicksTab_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    const QStringList titles{"Датчики", "Инциденты", "Статистика", "Журнал", "Настройки"};
    // Qt's digit key codes are consecutive, so Key_1 + i walks Key_1 to Key_5; for instance row
    // "Ctrl+3" sends Key_3 and expects index 2 titled "Статистика".
    for (int i = 0; i < 5; ++i)
        QTest::addRow("Ctrl+%d", i + 1) << int(Qt::Key_1) + i << i << titles.at(i);
}

void TestShortcuts::ctrlDigitPicksTab()
{
    QFETCH(int, key);
    QFETCH(int, index);
    QFETCH(QString, title);
    // From a tab that is not the target, with the typing focus in a text field.
    showTab(index == 0 ? 3 : 0);
    // Tab 3 is the starting page only when the target is tab 0; whichever page is used must hold a
    // line edit, or the QVERIFY below ends the row.
    auto *field = tabs()->currentWidget()->findChild<QLineEdit *>();
    QVERIFY(field);
    field->setFocus();
    // Focus changes are delivered through the event loop, so this waits for them instead of
    // checking at once.
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // The key goes to the text field itself, so the shortcut has to win over a field that could
    // otherwise take the digit as typed text.
    QTest::keyClick(field, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), index);
    QCOMPARE(tabs()->tabText(index), title);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestShortcuts::f5_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("mode");   // statistics: how the chart was last loaded
    QTest::addColumn<QString>("button"); // the control whose refresh F5 repeats; empty: none
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("sensors: the cards now")
        << 0 << QString() << QString() << QStringList{"POST /data/getDeviceSensors"};
    QTest::newRow("incidents: Поиск")
        << 1 << QString() << QStringLiteral("searchIncidents")
        << QStringList{"POST /alarms/getAlarmsAmount", "POST /alarms/getAlarms"};
    QTest::newRow("statistics, archive shown: the series again")
        << 2 << QStringLiteral("archive") << QStringLiteral("showStatisticButton")
        << QStringList{"POST /data/getDeviceSensorData", "POST /data/getDeviceSensors"};
    QTest::newRow("statistics, real-time: the history again")
        << 2 << QStringLiteral("real-time") << QStringLiteral("realTimeButtonStatistic")
        << QStringList{"POST /data/getDeviceSensorData", "POST /data/getDeviceSensors"};
    QTest::newRow("statistics, nothing shown yet: nothing")
        << 2 << QString() << QString() << QStringList{};
    QTest::newRow("journal: Поиск")
        << 3 << QString() << QStringLiteral("searchLogs")
        << QStringList{"POST /logs/getLogsAmount", "POST /logs/getLogs"};
    QTest::newRow("settings: Отмена") << 4 << QString() << QStringLiteral("cancelButtonSettings")
                                      << QStringList{"GET /settings/deviceSettings"};
}

void TestShortcuts::f5()
{
    QFETCH(int, tab);
    QFETCH(QString, mode);
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    showTab(tab);
    if (mode == QLatin1String("archive"))
        this->button("showStatisticButton")->click();
    else if (mode == QLatin1String("real-time"))
        this->button("realTimeButtonStatistic")->click();

    // Rows without a button keep byButton equal to expected, so the second comparison then adds
    // nothing to the first.
    QStringList byButton = expected;
    if (!button.isEmpty()) {
        device->clearRequests();
        this->button(button)->click();
        byButton = describe(device->requests());
    }
    // Holds the button's full requests, bodies included, because pressF5 clears the log before
    // sending the key.
    const QList<FakeDevice::Request> before = device->requests();
    const QStringList byKey = pressF5();

    QCOMPARE(byKey, expected);
    QCOMPARE(byKey, byButton);
    if (tab == 0) {
        // g1 is the only group scripted in init, so the cards refresh must name it.
        QCOMPARE(device->requests().first().json(), (QJsonObject{{"group", "g1"}}));
    } else if (!button.isEmpty() && tab != 2) {
        // Same query as the button's. The span ends "now", read again at the key press, so
        // only the end may move on, and never past the clock.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Indexes line up because byKey has just been compared equal to byButton, so both logs
        // hold the same requests in the same order.
        for (int i = 0; i < before.size(); ++i) {
            if (!before.at(i).json().contains("end_time")) {
                QCOMPARE(device->requests().at(i).body, before.at(i).body);
                continue;
            }
            QJsonObject byF5 = device->requests().at(i).json();
            QJsonObject byClick = before.at(i).json();
            // take removes end_time so the rest of the body can be compared exactly. The default
            // -1 makes a missing or non-integer value fail the check below: a click at 1000 and F5
            // at 1001 with now 1001 passes, while F5 reporting 999 fails.
            const qint64 endByF5 = byF5.take("end_time").toInteger(-1);
            const qint64 endByClick = byClick.take("end_time").toInteger(-1);
            QVERIFY2(
                endByClick > 0 && endByClick <= endByF5 && endByF5 <= now,
                qPrintable(
                    QStringLiteral("%1 then %2, now %3").arg(endByClick).arg(endByF5).arg(now)));
            QCOMPARE(byF5, byClick);
        }
    }
    QCOMPARE(tabs()->currentIndex(), tab);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestShortcuts::f5OnSettingsDropsTypedText()
{
    showTab(4);
    auto *serial = window->findChild<QLineEdit *>("serialLineEdit");
    // The value the device loaded; F5 is expected to reload the settings and replace what was
    // typed over it.
    const QString deviceValue = serial->text();
    serial->setFocus();
    QTest::keyClicks(serial, "typed");
    QCOMPARE(serial->text(), deviceValue + "typed");
    QCOMPARE(pressF5(), QStringList{"GET /settings/deviceSettings"});
    QCOMPARE(serial->text(), deviceValue);
}

// While the device has reported no groups, the tab has no group to refresh: F5 asks for
// the groups at once instead of waiting for the next retry.
void TestShortcuts::f5OnSensorsWithoutGroupsAsksForThem()
{
    // The tree reply must be set before a window is built, and the one built by init has already
    // received the g1 tree, so it is replaced.
    window.reset();
    device->setReply("GET", "/data/getDeviceSensorsTree", Reply::json(R"({"groups": {}})"));
    window = std::make_unique<MainWindow>();
    sensorfixtures::stopSensorTimers(window.get());
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    showTab(0);
    // With no group to refresh, the only request is for the tree, with no sensor request after it.
    QCOMPARE(pressF5(), QStringList{"GET /data/getDeviceSensorsTree"});
    auto *retry = window->findChild<QTimer *>("groupRetryTimer");
    QVERIFY(retry && retry->isActive()); // still none: keeps retrying
}

// A held F5 repeats many times a second. In real-time mode, against a device slower than
// that, the repeats and a fresh press during the wait start no second whole-history load.
void TestShortcuts::f5HeldInRealTimeLoadsTheHistoryOnce()
{
    showTab(2);
    button("realTimeButtonStatistic")->click();
    // Real-time mode is started first with the fast reply from init; only then are replies slowed
    // and the log cleared, so the count covers only loads caused by F5.
    Reply slow = Reply::json(apitest::seriesReply({1709640000, 1709640060}, {1, 2}));
    slow.delayMs = 500;
    device->setReply("POST", "/data/getDeviceSensorData", slow);
    device->clearRequests();

    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    int repeats = 0;
    QTimer repeat;
    // sendEvent delivers the first press synchronously and the timer stops right after it, so the
    // timer fires only while that press is still being handled. Reaching ten repeats at 30 ms
    // shows the handling waited on the 500 ms reply with the event loop running.
    repeat.setInterval(30);
    connect(&repeat, &QTimer::timeout, this, [&] {
        // A fresh press halfway, as from an operator pressing again.
        const bool again = ++repeats == 8;
        // Every repeat is flagged as auto-repeat except the eighth, which is sent as a new press
        // and released straight away.
        QTest::simulateEvent(target, true, Qt::Key_F5, Qt::NoModifier, QString(), !again);
        if (again)
            QTest::simulateEvent(target, false, Qt::Key_F5, Qt::NoModifier, QString(), false);
    });
    repeat.start();
    QTest::simulateEvent(target, true, Qt::Key_F5, Qt::NoModifier, QString(), false);
    repeat.stop();
    QTest::simulateEvent(target, false, Qt::Key_F5, Qt::NoModifier, QString(), false);

    QVERIFY2(repeats >= 10, qPrintable(QString::number(repeats)));
    // One series request in total, and it starts from 1, the way loading the whole history asks.
    const QList<FakeDevice::Request> loads = device->requestsTo("/data/getDeviceSensorData");
    QCOMPARE(loads.size(), 1);
    QCOMPARE(loads.first().json().value("start").toInteger(), 1);
    QVERIFY(boxes->boxes().isEmpty());

    // The key works again once the load is done.
    QCOMPARE(pressF5().count("POST /data/getDeviceSensorData"), 1);
}

QTEST_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"
