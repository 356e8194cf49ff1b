/*
 * Exercises SensorDialog against a FakeDevice: Tab points utils::API_URL at the fake device,
 * scripts its sensor tree, sensor list and settings replies, then shows a MainWindow whose card
 * opens the dialog. Tab::openDialog registers a BoxRecorder handler that runs a test's action once
 * the dialog appears, then clicks the card; the action must close the dialog. The tests count GETs
 * and POSTs per path to see how many reads, saves and tab reloads each action causes, compare the
 * posted settings document with an expected one, and check the boxes the recorder caught.
 * numberTyping builds the dialog on its own.
 */
#include "api/httpclient.h"
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/sensorfixtures.h"
#include "tests/support/testpaths.h"
#include "views/sensors/sensordialog.h"
#include "views/sensors/sensorwidget.h"

#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

using namespace sensorfixtures;

namespace {
// Sensor-list path: each POST here after clearRequests() counts as one reload of the tab.
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
// Device settings path: the dialog's GET reads it, and a save POSTs the whole document back.
const QString kSettingsPath = QStringLiteral("/settings/deviceSettings");

SensorSpec engineTemp()
{
    // Its alarm values 0, 110 and 30 match ALARM_LOWERBOUND, ALARM_UPPERBOUND and ALARM_COOLDOWN
    // in settingsDocument.
    return {"t1", "ТЕМПЕРАТУРА двигателя", 87.25, true, false, false, "°C", 0, 110, 30};
}

// The device's settings document: the card's sensor with a member of its own and a
// third "EXTRA" flag, a neighbour, another group and a block outside "SENSORS".
QJsonObject settingsDocument()
{
    // Besides the fields the dialog shows, t1 carries CUSTOM and a "color" inside EXTRA; a save
    // keeps CUSTOM but rewrites EXTRA with only isBool and isHide. LOG_ERROR and LOG_MANUAL are
    // rich text and are shown as plain text.
    const QJsonObject t1{
        {"NAME", "ТЕМПЕРАТУРА двигателя"},
        {"UNIT_NAME", "°C"},
        {"EXTRA", R"({"isBool":false,"isHide":false,"color":"red"})"},
        {"IS_ALARM_ENABLED", true},
        {"ALARM_UPPERBOUND", 110},
        {"ALARM_LOWERBOUND", 0},
        {"ALARM_COOLDOWN", 30},
        {"LOG_ERROR", "<i>Перегрев</i>"},
        {"LOG_MANUAL", "<b>Остановить</b> двигатель"},
        {"ALARM_SLIPPAGE", 60},
        {"LOG_HUGE_ERROR", "Повторный перегрев"},
        {"CUSTOM", 7},
    };
    const QJsonObject p1{{"NAME", "Давление масла"}, {"LOG_ERROR", "Низкое давление"}};
    // p1, group g2 and VEHICLE must come back unchanged in a saved document.
    return QJsonObject{
        {"SENSORS", QJsonObject{{"g1", QJsonObject{{"t1", t1}, {"p1", p1}}},
                                {"g2", QJsonObject{{"v1", QJsonObject{{"NAME", "Вода"}}}}}}},
        {"VEHICLE", QJsonObject{{"SERIAL", "A-17"}}},
    };
}

QJsonObject savedEntry(const FakeDevice &device)
{
    // Takes the first POST only; if there is none, the empty object makes the caller's isDouble()
    // check fail.
    for (const FakeDevice::Request &r : device.requestsTo(kSettingsPath)) {
        if (r.method != "POST")
            continue;
        const QJsonObject group = r.json().value("SENSORS").toObject().value("g1").toObject();
        return group.value("t1").toObject();
    }
    return {};
}

// Counts requests to one path by method; tests compare these counts to see what an action wrote.
int postsTo(const FakeDevice &device, const QString &path)
{
    int n = 0;
    for (const FakeDevice::Request &r : device.requestsTo(path))
        n += r.method == "POST";
    return n;
}

int getsTo(const FakeDevice &device, const QString &path)
{
    int n = 0;
    for (const FakeDevice::Request &r : device.requestsTo(path))
        n += r.method == "GET";
    return n;
}

template <typename T> T *field(QWidget *dialog, const char *name)
{
    // Looks up a child by object name; gives null when no child has that name or the type differs.
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

// Presses a button from a fresh event, so the modal-box recorder keeps polling while
// the press runs its requests and boxes.
void pressLater(QWidget *dialog, const char *button)
{
    // The QPointer and the button serve as the timer's context, so if the button is gone by then,
    // Qt drops the call.
    QPointer<QPushButton> b = field<QPushButton>(dialog, button);
    QTimer::singleShot(0, b, [b] { b->click(); });
}

class Tab
{
public:
    explicit Tab(const QList<SensorSpec> &sensors = {engineTemp()})
    {
        // Every reply is registered and API_URL is set before MainWindow is built, so whatever the
        // window asks for from the start finds its answer.
        utils::API_URL = device.baseUrl();
        scriptDevice(device, treeReply({{"g1", "Двигатель"}}), sensorsReply(sensors));
        device.setReply("GET", kSettingsPath, FakeDevice::Reply::json(settingsDocument()));
        device.setReply("POST", kSettingsPath, FakeDevice::Reply::json(R"({"message":"OK"})"));
        window = std::make_unique<MainWindow>();
        stopSensorTimers(window.get());
        window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
        window->show();
    }

    // card() returns the first SensorWidget found, which is enough when the tab has one sensor;
    // card(id) searches by sensor id and gives null if none matches.
    SensorWidget *card() const { return window->findChild<SensorWidget *>(); }
    SensorWidget *card(const QString &id) const
    {
        for (SensorWidget *c : window->findChildren<SensorWidget *>())
            if (c->getSensor().id == id)
                return c;
        return nullptr;
    }
    QLabel *cardLabel(const char *name) const
    {
        return card()->findChild<QLabel *>(QString::fromLatin1(name));
    }

    // Presses the card; `act` runs once the dialog is on screen and must close it.
    void openDialog(std::function<void(SensorDialog *)> act)
    {
        // The handler claims only a SensorDialog; any other widget gets false.
        boxes.setDialogHandler([this, act](QWidget *w) {
            auto *dialog = qobject_cast<SensorDialog *>(w);
            if (!dialog)
                return false;
            // opened is a QPointer, so it turns null once the dialog is destroyed; tests wait on
            // that to check that the dialog is released.
            opened = dialog;
            act(dialog);
            return true;
        });
        // By the time the click returns, the action has run and the dialog has closed; the later
        // checks rely on that.
        QTest::mouseClick(card(), Qt::LeftButton);
    }

    FakeDevice device;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> window;
    QPointer<SensorDialog> opened;
};
} // namespace

class TestSensorDialog : public QObject
{
    Q_OBJECT

private slots:
    void openReadsLogsAndCancelReloads();
    void saveSendsDocumentAndReloads();
    void failedSaveKeepsEditsUntilNextTick();
    void secondPressDuringSaveWritesOnce();
    void closingDuringSaveWaitsForIt_data();
    void closingDuringSaveWaitsForIt();
    void secondCardWhileDialogBuildsIsIgnored();
    void numberTyping_data();
    void numberTyping();
};

void TestSensorDialog::openReadsLogsAndCancelReloads()
{
    Tab tab;
    // Only requests made from here on are counted, not those from the window's start.
    tab.device.clearRequests();
    QMap<QString, QString> shown;
    int getsWhenOpen = -1;
    tab.openDialog([&](SensorDialog *d) {
        // This is counted inside the action, so it shows the settings were read before the dialog
        // appeared.
        getsWhenOpen = getsTo(tab.device, kSettingsPath);
        shown["title"] = d->windowTitle();
        shown["nameHeader"] = field<QLabel>(d, "nameHeader")->text();
        for (const char *name :
             {"name", "unitName", "alarmLow", "alarmUp", "alarmCooldown", "alarmSleepage"})
            shown[name] = field<QLineEdit>(d, name)->text();
        for (const char *name : {"isBooled", "isAlarm", "isVisible"})
            shown[name] = field<QComboBox>(d, name)->currentText();
        for (const char *name : {"logError", "logManual", "logHugeError"})
            shown[name] = field<QTextEdit>(d, name)->toPlainText();

        const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        d->grab().save(dir + QStringLiteral("/sensor_dialog.png"));
        pressLater(d, "cancelButton");
    });

    QCOMPARE(getsWhenOpen, 1);
    // isVisible shows "Нет" for EXTRA's isHide false, and the save test's "Да" posts isHide true;
    // the rich LOG_ texts lose their tags, and alarmSleepage shows ALARM_SLIPPAGE.
    const QMap<QString, QString> expected{
        {"title", "Dialog"},
        {"nameHeader", "t1"},
        {"name", "ТЕМПЕРАТУРА двигателя"},
        {"unitName", "°C"},
        {"alarmLow", "0"},
        {"alarmUp", "110"},
        {"alarmCooldown", "30"},
        {"alarmSleepage", "60"},
        {"isBooled", "Нет"},
        {"isAlarm", "Да"},
        {"isVisible", "Нет"},
        {"logError", "Перегрев"},
        {"logManual", "Остановить двигатель"},
        {"logHugeError", "Повторный перегрев"},
    };
    QCOMPARE(shown, expected);

    QCOMPARE(getsTo(tab.device, kSettingsPath), 1);
    QCOMPARE(postsTo(tab.device, kSettingsPath), 0);
    // Cancel writes nothing but still reloads the tab once.
    QCOMPARE(postsTo(tab.device, kSensorsPath), 1); // the tab reloaded
    QVERIFY(tab.boxes.boxes().isEmpty());
    // Destruction comes after the close, so the check retries until the pointer clears.
    QTRY_VERIFY(!tab.opened); // released once closed
}

void TestSensorDialog::saveSendsDocumentAndReloads()
{
    Tab tab;
    tab.device.clearRequests();
    tab.openDialog([&](SensorDialog *d) {
        field<QLineEdit>(d, "name")->setText(QStringLiteral("Температура ОЖ"));
        field<QComboBox>(d, "isAlarm")->setCurrentText(QStringLiteral("Нет"));
        field<QComboBox>(d, "isVisible")->setCurrentText(QStringLiteral("Да"));
        // The operator appends to the rich error text: it is saved as plain text.
        auto *logError = field<QTextEdit>(d, "logError");
        // Typing at the end turns "<i>Перегрев</i>" into plain "Перегрев!", with the tags dropped.
        logError->moveCursor(QTextCursor::End);
        QTest::keyClicks(logError, "!");
        pressLater(d, "saveButton");
    });

    // Only the edited keys change; every other key and group of the fetched document must be
    // posted back as it was, except the color dropped from EXTRA.
    QJsonObject expected = settingsDocument();
    QJsonObject sensors = expected["SENSORS"].toObject();
    QJsonObject g1 = sensors["g1"].toObject();
    QJsonObject t1 = g1["t1"].toObject();
    t1["NAME"] = "Температура ОЖ";
    t1["IS_ALARM_ENABLED"] = false;
    t1["EXTRA"] = R"({"isBool":false,"isHide":true})";
    t1["LOG_ERROR"] = "Перегрев!";
    g1["t1"] = t1;
    sensors["g1"] = g1;
    expected["SENSORS"] = sensors;

    QCOMPARE(postsTo(tab.device, kSettingsPath), 1);
    QJsonObject sent;
    for (const FakeDevice::Request &r : tab.device.requestsTo(kSettingsPath))
        if (r.method == "POST")
            sent = r.json();
    // QJsonObject keeps its keys sorted, so the text comparison does not depend on the order in
    // which the dialog built them.
    QCOMPARE(QJsonDocument(sent).toJson(), QJsonDocument(expected).toJson());
    QVERIFY(tab.boxes.boxes().isEmpty());

    // Reloaded from the device, which still reports its own values.
    QCOMPARE(postsTo(tab.device, kSensorsPath), 1);
    // The fake device still returns the old sensor list, so after the reload the card shows the
    // device's name, not the edit.
    QCOMPARE(tab.card()->getSensor().name, QStringLiteral("ТЕМПЕРАТУРА двигателя"));
    QTRY_VERIFY(!tab.opened);
}

void TestSensorDialog::secondPressDuringSaveWritesOnce()
{
    Tab tab;
    // A slow device: the operator presses "Сохранить" again while the save waits.
    FakeDevice::Reply slow = FakeDevice::Reply::json(settingsDocument());
    // The settings GET now takes 300 ms, so the second press at 100 ms lands while the first save
    // is still running.
    slow.delayMs = 300;
    tab.device.setReply("GET", kSettingsPath, slow);
    tab.device.clearRequests();
    int results = 0;
    tab.openDialog([&](SensorDialog *d) {
        connect(d, &SensorDialog::resultReady, d, [&results] { ++results; });
        field<QLineEdit>(d, "name")->setText(QStringLiteral("Температура ОЖ"));
        QPointer<QPushButton> save = field<QPushButton>(d, "saveButton");
        QTimer::singleShot(0, save, [save] { save->click(); });
        QTimer::singleShot(100, save, [save] { save->click(); });
    });
    QTRY_VERIFY(!tab.opened);
    // One POST and one result: the second press neither wrote nor reported.
    QCOMPARE(postsTo(tab.device, kSettingsPath), 1);
    QCOMPARE(results, 1);
    QVERIFY(tab.boxes.boxes().isEmpty());
}

void TestSensorDialog::closingDuringSaveWaitsForIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Отмена") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

// A slow device: while the save waits, the operator tries to leave the dialog. The dialog
// stays until the save is done and reports the save's own outcome, once.
void TestSensorDialog::closingDuringSaveWaitsForIt()
{
    QFETCH(QString, how);
    Tab tab;
    FakeDevice::Reply slow = FakeDevice::Reply::json(settingsDocument());
    slow.delayMs = 300;
    tab.device.setReply("GET", kSettingsPath, slow);
    tab.device.clearRequests();
    QList<SensorDialog::DialogResult> results;
    bool shownAfterwards = false;
    tab.openDialog([&](SensorDialog *d) {
        connect(d, &SensorDialog::resultReady, d,
                [&results](SensorDialog::DialogResult r) { results.append(r); });
        field<QLineEdit>(d, "name")->setText(QStringLiteral("Температура ОЖ"));
        pressLater(d, "saveButton");
        QPointer<SensorDialog> guard(d);
        // shownAfterwards is set just after the leave attempt, so it records whether the dialog
        // stayed on screen while the save ran.
        QTimer::singleShot(100, d, [guard, how, &shownAfterwards] {
            if (how == "cancel")
                field<QPushButton>(guard, "cancelButton")->click();
            else if (how == "escape")
                QTest::keyClick(guard, Qt::Key_Escape);
            else
                guard->close();
            shownAfterwards = guard && guard->isVisible();
        });
    });

    QTRY_VERIFY(!tab.opened);
    QVERIFY(shownAfterwards);
    // Exactly one result comes out, the save's success; the leave attempt adds no cancel result.
    QCOMPARE(results, QList<SensorDialog::DialogResult>{SensorDialog::SaveSuccess});
    QCOMPARE(postsTo(tab.device, kSettingsPath), 1);
    QCOMPARE(savedEntry(tab.device).value("NAME").toString(), QStringLiteral("Температура ОЖ"));
    // One reload for the save, none for the leave attempt.
    QCOMPARE(postsTo(tab.device, kSensorsPath), 1); // one reload, for the save
    QVERIFY(tab.boxes.boxes().isEmpty());
}

// The dialog reads the sensor's logs before it is shown; a press on another card meanwhile
// opens no second dialog.
void TestSensorDialog::secondCardWhileDialogBuildsIsIgnored()
{
    // A second card, p1, gives the other press something to hit.
    Tab tab({engineTemp(), {"p1", "Давление масла", 2.5}});
    FakeDevice::Reply slow = FakeDevice::Reply::json(settingsDocument());
    slow.delayMs = 300;
    tab.device.setReply("GET", kSettingsPath, slow);
    tab.device.clearRequests();
    QStringList shown;
    tab.boxes.setDialogHandler([&shown](QWidget *w) {
        auto *dialog = qobject_cast<SensorDialog *>(w);
        if (!dialog)
            return false;
        shown.append(field<QLabel>(dialog, "nameHeader")->text());
        pressLater(dialog, "cancelButton");
        return true;
    });
    QPointer<SensorWidget> other = tab.card("p1");
    QVERIFY(other);
    // At 100 ms the t1 dialog is still waiting for its 300 ms settings read, so p1 is pressed
    // before any dialog shows.
    QTimer::singleShot(100, other, [other] { QTest::mouseClick(other, Qt::LeftButton); });
    QTest::mouseClick(tab.card("t1"), Qt::LeftButton);

    QCOMPARE(shown, QStringList{"t1"});
    // Only t1's read reached the device: the press on p1 sent no request.
    QCOMPARE(getsTo(tab.device, kSettingsPath), 1);
    // No dialog is left behind for either card.
    QVERIFY(tab.window->findChildren<SensorDialog *>().isEmpty());
}

void TestSensorDialog::failedSaveKeepsEditsUntilNextTick()
{
    Tab tab;
    // A reply whose message is "ok" rather than "OK" makes the save fail.
    tab.device.setReply("POST", kSettingsPath, FakeDevice::Reply::json(R"({"message":"ok"})"));
    tab.device.clearRequests();
    // The card's look before the edit, compared after the failed save and again after the next
    // tick.
    const QString alertFrame = tab.card()->styleSheet();
    tab.openDialog([&](SensorDialog *d) {
        field<QLineEdit>(d, "name")->setText(QStringLiteral("Новое имя"));
        field<QComboBox>(d, "isAlarm")->setCurrentText(QStringLiteral("Нет"));
        pressLater(d, "saveButton");
    });

    QCOMPARE(tab.boxes.boxes().size(), 1);
    const BoxRecorder::Box box = tab.boxes.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.text, QStringLiteral("Данные не сохранены, попробуйте еще раз"));
    // The error box is shown with no parent.
    QVERIFY(!box.hadParent);

    // No reload: the card shows the edits, in the normal look, until the next tick.
    QCOMPARE(postsTo(tab.device, kSensorsPath), 0);
    QCOMPARE(tab.cardLabel("titleLabel")->text(), QStringLiteral("Новое имя"));
    QVERIFY(tab.card()->styleSheet() != alertFrame);

    // A refresh tick reloads the card from the device, bringing back its name and earlier look.
    fire(tab.window->findChild<QTimer *>(QStringLiteral("sensorsRefreshTimer")));
    QCOMPARE(tab.cardLabel("titleLabel")->text(), QStringLiteral("ТЕМПЕРАТУРА двигателя"));
    QCOMPARE(tab.card()->styleSheet(), alertFrame);
}

// clang-format off
void TestSensorDialog::numberTyping_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("saved");

    // Rows show how each editor's text becomes the saved number: durations drop the fraction
    // toward zero (2.9 gives 2, -2.9 gives -2), clamp to the int range and save 0 for text that is
    // not a number; ALARM_SLIPPAGE takes only whole numbers, so 2.9 saves 0; thresholds keep
    // fractions and exponents but save 0 for a comma decimal or "inf".
    const double intMax = std::numeric_limits<int>::max();
    const double intMin = std::numeric_limits<int>::min();
    QTest::newRow("duration 2.9") << "alarmCooldown" << "2.9" << "ALARM_COOLDOWN" << 2.0;
    QTest::newRow("duration -2.9") << "alarmCooldown" << "-2.9" << "ALARM_COOLDOWN" << -2.0;
    QTest::newRow("duration past int") << "alarmCooldown" << "1e12" << "ALARM_COOLDOWN" << intMax;
    QTest::newRow("duration below int")
        << "alarmCooldown" << "-1e12" << "ALARM_COOLDOWN" << intMin;
    QTest::newRow("duration not a number") << "alarmCooldown" << "abc" << "ALARM_COOLDOWN" << 0.0;
    QTest::newRow("repeat 2.9") << "alarmSleepage" << "2.9" << "ALARM_SLIPPAGE" << 0.0;
    QTest::newRow("repeat 45") << "alarmSleepage" << "45" << "ALARM_SLIPPAGE" << 45.0;
    QTest::newRow("threshold 1e3") << "alarmLow" << "1e3" << "ALARM_LOWERBOUND" << 1000.0;
    QTest::newRow("threshold 1,5") << "alarmUp" << "1,5" << "ALARM_UPPERBOUND" << 0.0;
    QTest::newRow("threshold -2.75") << "alarmUp" << "-2.75" << "ALARM_UPPERBOUND" << -2.75;
    QTest::newRow("threshold inf") << "alarmLow" << "inf" << "ALARM_LOWERBOUND" << 0.0;
}
// clang-format on

void TestSensorDialog::numberTyping()
{
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(double, saved);

    // Built without a MainWindow: only the settings replies are needed, and the dialog gets its
    // card and HttpClient directly.
    FakeDevice device;
    utils::API_URL = device.baseUrl();
    device.setReply("GET", kSettingsPath, FakeDevice::Reply::json(settingsDocument()));
    device.setReply("POST", kSettingsPath, FakeDevice::Reply::json(R"({"message":"OK"})"));
    BoxRecorder boxes;
    HttpClient client;
    Sensor sensor;
    sensor.parseSensor(sensorJson(engineTemp()));
    SensorWidget card(nullptr, sensor);
    SensorDialog dialog(nullptr, &card, &client);
    QSignalSpy results(&dialog, &SensorDialog::resultReady);

    auto *edit = field<QLineEdit>(&dialog, editor.toLatin1().constData());
    QVERIFY(edit);
    // The field is cleared first, so the typed text replaces the value shown from the settings
    // rather than adding to it.
    edit->clear();
    QTest::keyClicks(edit, typed);
    field<QPushButton>(&dialog, "saveButton")->click();

    // Checked as soon as click() returns: the save has finished and reported by then.
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).at(0).value<SensorDialog::DialogResult>(), SensorDialog::SaveSuccess);
    const QJsonValue value = savedEntry(device).value(key);
    // Whatever was typed, the key is saved as a JSON number.
    QVERIFY(value.isDouble());
    QCOMPARE(value.toDouble(), saved);
    QVERIFY(boxes.boxes().isEmpty());
}

QTEST_MAIN(TestSensorDialog)
#include "tst_sensordialog.moc"
