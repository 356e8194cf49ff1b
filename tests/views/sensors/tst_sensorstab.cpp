/*
 * Tests the sensors tab of MainWindow end to end against a scripted FakeDevice. Each test builds a
 * Fixture, which points the API base URL at the device, scripts the group-tree and sensor-list
 * replies, builds the window and calls stopSensorTimers. Tests then drive the tab through widgets
 * found by object name: the group and hidden-filter combo boxes, the search field, and the refresh
 * and retry timers. shownIds reads back the visible grid in layout order. A slow reply set with
 * delayMs, followed by an enqueued reply, lets a test act while a refresh waits. The test reads
 * shown boxes from BoxRecorder and can hand dialogs to it.
 */
#include "api/httpclient.h"
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/sensorfixtures.h"
#include "tests/support/testpaths.h"
#include "views/sensors/flowlayout.h"
#include "views/sensors/sensordialog.h"
#include "views/sensors/sensorwidget.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace sensorfixtures;

namespace {
// Request paths counted on the fake device: the sensor list of one group, and the group tree.
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");
const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");

// Names mix Cyrillic and Latin and upper and lower case for the search rows. p1 is the card the
// hidden filter removes in hiddenFilterHidesAndReshows.
QList<SensorSpec> threeSensors()
{
    return {
        {"t1", "ТЕМПЕРАТУРА двигателя", 87.25, true, false, false, "°C", 0, 110},
        {"p1", "Давление масла", 2.5, false, true, false, "бар", 1, 6},
        {"f1", "Fuel LEVEL", 1.0, false, false, true, ""},
    };
}

// Members are destroyed in reverse declaration order, so the window goes first, while the device
// and the box recorder it talks to still exist.
class Fixture
{
public:
    explicit Fixture(const QByteArray &tree, const QByteArray &sensors)
    {
        // The URL and the script must be in place before MainWindow is built, because building it
        // already sends tree and sensor-list requests; groupsSortedByDisplayName checks those
        // start-up requests.
        utils::API_URL = device.baseUrl();
        scriptDevice(device, tree, sensors);
        window = std::make_unique<MainWindow>();
        stopSensorTimers(window.get());
    }

    // Looks the widget up by object name anywhere under the window and yields nullptr when there
    // is none.
    template <typename T> T *find(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QWidget *container() const { return find<QWidget>("widgetContainer"); }
    // qobject_cast gives nullptr if the container's layout is not a FlowLayout.
    FlowLayout *layout() const { return qobject_cast<FlowLayout *>(container()->layout()); }
    // Includes hidden cards and follows child order, not grid order; use shownIds for what the
    // grid shows.
    QList<SensorWidget *> cards() const { return container()->findChildren<SensorWidget *>(); }
    // Linear search by sensor id, returning nullptr when no card has it; the *NAME checks rely on
    // that.
    SensorWidget *card(const QString &id) const
    {
        for (SensorWidget *c : cards())
            if (c->getSensor().id == id)
                return c;
        return nullptr;
    }
    // Keys of the cards in the grid, in grid order.
    QStringList shownIds() const
    {
        QStringList ids;
        for (int i = 0; i < layout()->count(); ++i) {
            auto *c = qobject_cast<SensorWidget *>(layout()->itemAt(i)->widget());
            // Hidden cards are skipped, so cards taken out by the filter or by a missing sensor
            // drop out here while still counted by cards().
            if (c && !c->isHidden())
                ids.append(c->getSensor().id);
        }
        return ids;
    }
    void showSensorsTab()
    {
        // The refresh timer asks for the sensor list only while this tab is current, so tests that
        // count sensor requests call this first.
        find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>("sensorsTab"));
    }

    FakeDevice device;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> window;
};

QByteArray oneGroupTree()
{
    return treeReply({{"g1", "Двигатель"}});
}

// QTest::keyClicks takes Latin-1 only; these are key presses carrying any character.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        // Key_unknown with the character as event text makes the line edit insert that text. Each
        // character is its own edit, so typing n characters changes the text n times.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(widget, &release);
    }
}

// Counts Hide events on every object it filters and returns false so each event still reaches its
// target.
class HideCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The bool adds 1 for a Hide event and 0 for any other event.
        count += event->type() == QEvent::Hide;
        return false;
    }
};

void saveScreenshot(QWidget *widget, const QString &name)
{
    // Built under the test binary directory, and the directory is created first because save does
    // not create folders.
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // On failure QVERIFY returns from this helper only and marks the test failed; the caller's
    // remaining checks still run.
    QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name));
}
} // namespace

class TestSensorsTab : public QObject
{
    Q_OBJECT

private slots:
    void nameEntryGetsNoCard();
    void hiddenFilterHidesAndReshows();
    void searchByName_data();
    void searchByName();
    void groupsSortedByDisplayName();
    void refreshOnlyOnCurrentTab();
    void cardsReplacedWhileRefreshWaits();
    void olderRefreshDropsItsReply_data();
    void olderRefreshDropsItsReply();
    void refreshGoesOnUnderDialogOpenedDuringWait();
    void failedRefreshKeepsCards();
    void systemOnlyKeepsRetrying();
};

void TestSensorsTab::nameEntryGetsNoCard()
{
    QJsonArray sensors;
    // A *NAME entry is placed ahead of the three real sensors; it must get no card either at
    // start-up or after a refresh tick.
    sensors.append(sensorJson({"*NAME", "Двигатель"}));
    for (const SensorSpec &s : threeSensors())
        sensors.append(sensorJson(s));
    Fixture f(oneGroupTree(), sensorsReply(sensors));

    QCOMPARE(f.cards().size(), 3);
    QVERIFY(!f.card("*NAME"));
    f.showSensorsTab();
    fire(f.find<QTimer>("sensorsRefreshTimer"));
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    QVERIFY(!f.card("*NAME"));
    // Skipping the entry must not raise any message box.
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestSensorsTab::hiddenFilterHidesAndReshows()
{
    Fixture f(oneGroupTree(), sensorsReply(threeSensors()));
    f.showSensorsTab();
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto *showHidden = f.find<QComboBox>("showHiddenSelect");
    QCOMPARE(showHidden->count(), 2);
    QCOMPARE(showHidden->itemText(0), QStringLiteral("Да"));
    QCOMPARE(showHidden->itemText(1), QStringLiteral("Нет"));
    // Index 0 is the default and shows hidden sensors too.
    QCOMPARE(showHidden->currentIndex(), 0);
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    SensorWidget *hidden = f.card("p1");

    // Index 1 takes p1 out of the grid by hiding the same card object rather than deleting it; the
    // pointer checks below show it is reused.
    showHidden->setCurrentIndex(1);
    QCOMPARE(f.shownIds(), QStringList({"t1", "f1"}));
    QCOMPARE(f.card("p1"), hidden);
    QVERIFY(hidden->isHidden());

    showHidden->setCurrentIndex(0);
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    QCOMPARE(f.card("p1"), hidden);
    QVERIFY(hidden->isVisible());

    // A tick that changes nothing on screen neither hides nor re-shows a card.
    HideCounter hides;
    // Filters go on every card, hidden ones included, so a hide-then-show cycle on any card would
    // be counted.
    for (SensorWidget *c : f.cards())
        c->installEventFilter(&hides);
    auto *timer = f.find<QTimer>("sensorsRefreshTimer");
    fire(timer);
    QCOMPARE(hides.count, 0);
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));

    // Review picture: the alert card (t1) next to normal ones.
    QCoreApplication::processEvents();
    saveScreenshot(f.window.get(), QStringLiteral("sensors_tab.png"));

    // A sensor the device stops reporting keeps a hidden card.
    QList<SensorSpec> two = threeSensors();
    // Drops p1 from the device's reply while its card stays in the window.
    two.removeAt(1);
    f.device.setReply("POST", kSensorsPath, FakeDevice::Reply::json(sensorsReply(two)));
    fire(timer);
    QCOMPARE(f.shownIds(), QStringList({"t1", "f1"}));
    QCOMPARE(f.card("p1"), hidden);
    QVERIFY(hidden->isHidden());
}

// clang-format off
void TestSensorsTab::searchByName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");

    // Matching is by substring anywhere in the name, ignoring case for Cyrillic as well as Latin
    // letters.
    QTest::newRow("latin lower case") << "fuel" << QStringList{"f1"};
    QTest::newRow("cyrillic lower case in capitals") << "температура" << QStringList{"t1"};
    QTest::newRow("middle piece") << "ление" << QStringList{"p1"};
    QTest::newRow("mixed case cyrillic") << "дАвЛ" << QStringList{"p1"};
    QTest::newRow("piece of two names") << "а" << QStringList{"t1", "p1"};
    QTest::newRow("no match") << "xyz" << QStringList{};
}
// clang-format on

void TestSensorsTab::searchByName()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);

    Fixture f(oneGroupTree(), sensorsReply(threeSensors()));
    auto *search = f.find<QLineEdit>("search");
    // Captured before typing so the end of the test can check that clearing restores the exact
    // empty-field style.
    const QString emptyStyle = search->styleSheet();
    QVERIFY(emptyStyle.contains(QStringLiteral("color: #a6a6a6;")));
    QCOMPARE(search->placeholderText(), QStringLiteral("Поиск..."));
    // Start-up requests are cleared so the count below covers only the typed characters.
    f.device.clearRequests();

    typeText(search, typed);
    QCOMPARE(f.shownIds(), shown);
    // One sensor-list request per change of the text.
    QCOMPARE(f.device.count(kSensorsPath), int(typed.size()));
    QVERIFY(search->styleSheet().contains(QStringLiteral("color: #13385F;")));

    // An empty search shows every card again.
    search->clear();
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    QCOMPARE(search->styleSheet(), emptyStyle);
}

void TestSensorsTab::groupsSortedByDisplayName()
{
    // The *SYSTEM entry is left out of the combo box, and the remaining groups are ordered by
    // display name, not by key.
    const QByteArray tree =
        treeReply({{"g1", "Б"}, {"g2", "А"}, {"a0", "*SYSTEM"}, {"g3", "Вода"}});
    Fixture f(tree, sensorsReply(threeSensors()));

    auto *groups = f.find<QComboBox>("groupSelect");
    QCOMPARE(groups->count(), 3);
    QStringList texts;
    QStringList keys;
    for (int i = 0; i < groups->count(); ++i) {
        texts.append(groups->itemText(i));
        // Each item's group key sits in Qt::UserRole; a sensor-list request sends this key.
        keys.append(groups->itemData(i, Qt::UserRole).toString());
    }
    QCOMPARE(texts, QStringList({"А", "Б", "Вода"}));
    QCOMPARE(keys, QStringList({"g2", "g1", "g3"}));

    // Every sensor-list request of the start-up is for the first group, "А".
    const QList<FakeDevice::Request> requests = f.device.requestsTo(kSensorsPath);
    // Guards the loop below, which would pass trivially on an empty list.
    QVERIFY(!requests.isEmpty());
    for (const FakeDevice::Request &r : requests)
        QCOMPARE(r.json(), QJsonObject({{"group", "g2"}}));

    f.device.clearRequests();
    // Index 1 is "Б", whose key is g1, so the newest request must name g1.
    groups->setCurrentIndex(1);
    QVERIFY(f.device.count(kSensorsPath) >= 1);
    QCOMPARE(f.device.requestsTo(kSensorsPath).last().json(), QJsonObject({{"group", "g1"}}));
}

void TestSensorsTab::refreshOnlyOnCurrentTab()
{
    // A bare MainWindow is built instead of a Fixture so the timer is still running when
    // inspected.
    FakeDevice device;
    utils::API_URL = device.baseUrl();
    scriptDevice(device, oneGroupTree(), sensorsReply(threeSensors()));
    MainWindow window;
    auto *timer = window.findChild<QTimer *>(QStringLiteral("sensorsRefreshTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    QCOMPARE(timer->interval(), 5000);
    // Stopped so only the explicit fire calls below cause ticks.
    timer->stop();

    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->currentIndex(), 4);
    device.clearRequests();
    fire(timer);
    QCOMPARE(device.count(kSensorsPath), 0);
    // On another tab a tick still asks for the group tree but never for the sensor list.
    QCOMPARE(device.count(kTreePath), 1);

    tabs->setCurrentWidget(window.findChild<QWidget *>(QStringLiteral("sensorsTab")));
    device.clearRequests();
    fire(timer);
    QCOMPARE(device.count(kSensorsPath), 1);
    QCOMPARE(device.count(kTreePath), 1);
}

void TestSensorsTab::cardsReplacedWhileRefreshWaits()
{
    const QByteArray tree = treeReply({{"g1", "А"}, {"g2", "Б"}});
    Fixture f(tree, sensorsReply(threeSensors()));
    f.showSensorsTab();
    QList<QPointer<SensorWidget>> before;
    for (SensorWidget *c : f.cards())
        before.append(c);

    // The refresh waits for a slow reply; meanwhile the operator picks the other group,
    // which throws away every card the refresh saw before it asked.
    FakeDevice::Reply slow = FakeDevice::Reply::json(sensorsReply(threeSensors()));
    // The group change at 20 ms lands inside the 200 ms wait of this reply.
    slow.delayMs = 200;
    f.device.setReply("POST", kSensorsPath, slow);
    // The reply queued after the slow one answers the request made for the newly picked group.
    f.device.enqueue("POST", kSensorsPath, FakeDevice::Reply::json(sensorsReply(threeSensors())));
    QTimer::singleShot(20, f.window.get(),
                       [&f] { f.find<QComboBox>("groupSelect")->setCurrentIndex(1); });
    fire(f.find<QTimer>("sensorsRefreshTimer"));

    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    QCOMPARE(f.cards().size(), 3);
    // Every card must be a new object, so no card left over from before the group change survives.
    for (SensorWidget *c : f.cards())
        QVERIFY(!before.contains(c));
    // The old cards may be destroyed only later in the event loop, so QTRY_VERIFY keeps processing
    // events until every QPointer turns null.
    QTRY_VERIFY(std::all_of(before.cbegin(), before.cend(), [](const auto &p) { return !p; }));
}

void TestSensorsTab::olderRefreshDropsItsReply_data()
{
    QTest::addColumn<bool>("groupChange");
    QTest::newRow("group changed during the wait") << true;
    QTest::newRow("search typed during the wait") << false;
}

// The operator changes the group or types while a refresh waits for a slow device: the
// grid ends up showing what the drop-down and the search field say, not what the
// refresh read before it asked.
void TestSensorsTab::olderRefreshDropsItsReply()
{
    QFETCH(bool, groupChange);
    const QList<SensorSpec> first{{"a", "a", 1.0}, {"a1", "a1", 2.0}, {"a2", "a2", 3.0}};
    // Second-group sensors carry g2, so a grid that still shows a, a1 or a2 means the slow
    // first-group reply was applied.
    const QList<SensorSpec> second{{"b1", "b1", 4.0, false, false, false, "°C", 0, 100, 30, "g2"},
                                   {"b2", "b2", 5.0, false, false, false, "°C", 0, 100, 30, "g2"}};
    Fixture f(treeReply({{"g1", "А"}, {"g2", "Б"}}), sensorsReply(first));
    f.showSensorsTab();
    auto *groups = f.find<QComboBox>("groupSelect");
    auto *search = f.find<QLineEdit>("search");
    // In the search case the field starts as "a", which matches all three first-group names.
    if (!groupChange)
        typeText(search, QStringLiteral("a"));
    QCOMPARE(f.shownIds(), QStringList({"a", "a1", "a2"}));

    FakeDevice::Reply slow = FakeDevice::Reply::json(sensorsReply(first));
    // The action at 50 ms falls inside this 400 ms wait.
    slow.delayMs = 400;
    f.device.setReply("POST", kSensorsPath, slow);
    f.device.enqueue("POST", kSensorsPath,
                     FakeDevice::Reply::json(sensorsReply(groupChange ? second : first)));
    QTimer::singleShot(50, f.window.get(), [&] {
        if (groupChange)
            groups->setCurrentIndex(1);
        else
            typeText(search, QStringLiteral("1"));
    });
    fire(f.find<QTimer>("sensorsRefreshTimer"));

    if (groupChange) {
        QCOMPARE(groups->currentData().toString(), QStringLiteral("g2"));
        QCOMPARE(f.shownIds(), QStringList({"b1", "b2"}));
    } else {
        // Typing "1" after "a" gives "a1", which leaves exactly one match.
        QCOMPARE(search->text(), QStringLiteral("a1"));
        QCOMPARE(f.shownIds(), QStringList({"a1"}));
    }
    // A dropped reply must not surface as an error box.
    QVERIFY(f.boxes.boxes().isEmpty());
}

// A card pressed while a refresh waits opens its dialog inside that wait. Over the dialog
// the pointer is normal, and the refresh goes on meanwhile instead of waiting for the
// dialog to close.
void TestSensorsTab::refreshGoesOnUnderDialogOpenedDuringWait()
{
    Fixture f(oneGroupTree(), sensorsReply(threeSensors()));
    f.showSensorsTab();
    auto *timer = f.find<QTimer>("sensorsRefreshTimer");
    FakeDevice::Reply slow = FakeDevice::Reply::json(sensorsReply(threeSensors()));
    // The click at 50 ms opens the dialog, and the handler's timer fires 500 ms later, so the
    // dialog check runs inside this 900 ms wait.
    slow.delayMs = 900;
    f.device.setReply("POST", kSensorsPath, slow);
    f.device.enqueue("POST", kSensorsPath, FakeDevice::Reply::json(sensorsReply(threeSensors())));

    // -1 and true are the values left when the handler never ran, so either one left unchanged
    // fails the checks below.
    int refreshesUnderDialog = -1;
    bool busyOverDialog = true;
    f.boxes.setDialogHandler([&](QWidget *dialog) {
        // Returning false leaves every other dialog to the recorder's normal handling.
        if (!qobject_cast<SensorDialog *>(dialog))
            return false;
        QTimer::singleShot(500, dialog, [&, dialog] {
            // Any override cursor still set while the dialog is open counts as a busy pointer over
            // it.
            busyOverDialog = QGuiApplication::overrideCursor() != nullptr;
            const int before = f.device.count(kSensorsPath);
            fire(timer);
            // A tick under the dialog must send exactly one new sensor-list request instead of
            // being held back until the dialog closes.
            refreshesUnderDialog = f.device.count(kSensorsPath) - before;
            // Rejecting closes the dialog so the outer refresh can finish.
            qobject_cast<QDialog *>(dialog)->reject();
        });
        return true;
    });
    QTimer::singleShot(50, f.window.get(),
                       [&f] { QTest::mouseClick(f.card(QStringLiteral("p1")), Qt::LeftButton); });
    fire(timer);

    QCOMPARE(refreshesUnderDialog, 1);
    QVERIFY(!busyOverDialog);
    QCOMPARE(f.shownIds(), QStringList({"t1", "p1", "f1"}));
    QVERIFY(!QGuiApplication::overrideCursor());
}

// Whatever way a refresh fails, the cards stay as the last good reply left them; the error
// box is the one the client shows.
void TestSensorsTab::failedRefreshKeepsCards()
{
    Fixture f(oneGroupTree(), sensorsReply(threeSensors()));
    f.showSensorsTab();
    // A short inactivity timeout makes the hanging reply fail in 300 ms rather than after the
    // client's usual wait.
    f.window->findChild<HttpClient *>()->setInactivityTimeout(300);
    auto *timer = f.find<QTimer>("sensorsRefreshTimer");
    const QStringList all{"t1", "p1", "f1"};
    fire(timer);
    QCOMPARE(f.shownIds(), all);

    // Status 200 with JSON cut off mid-array, so the reply fails only when it is parsed.
    FakeDevice::Reply garbled = FakeDevice::Reply::json("{\"sensors\": [");
    FakeDevice::Reply silent;
    silent.hang = true;
    const QList<QPair<QString, FakeDevice::Reply>> failures{
        {"500", FakeDevice::Reply::json("{}", 500, "Internal Server Error")},
        {"garbled 200", garbled},
        {"time-out", silent},
    };
    QStringList kept;
    for (const auto &[name, reply] : failures) {
        f.device.setReply("POST", kSensorsPath, reply);
        // Cleared before each tick so value(0) is this failure's box. An empty list gives a
        // default box whose empty title fails the compare.
        f.boxes.clear();
        fire(timer);
        // Name and ids are gathered into one list so a mismatch shows which failure changed the
        // grid.
        kept.append(name + QLatin1Char(':') + f.shownIds().join(QLatin1Char(',')));
        QCOMPARE(f.boxes.boxes().value(0).title, QStringLiteral("Ошибка"));
    }
    QCOMPARE(kept, (QStringList{"500:t1,p1,f1", "garbled 200:t1,p1,f1", "time-out:t1,p1,f1"}));
    QCOMPARE(f.cards().size(), 3);

    // A good reply after the failures must refresh the same three cards.
    f.device.setReply("POST", kSensorsPath, FakeDevice::Reply::json(sensorsReply(threeSensors())));
    fire(timer);
    QCOMPARE(f.shownIds(), all);
}

void TestSensorsTab::systemOnlyKeepsRetrying()
{
    // A tree holding only *SYSTEM leaves no selectable group, so no sensors are requested and no
    // cards are built.
    Fixture f(treeReply({{"g0", "*SYSTEM"}}), sensorsReply(threeSensors()));
    auto *groups = f.find<QComboBox>("groupSelect");
    auto *retry = f.find<QTimer>("groupRetryTimer");
    QCOMPARE(groups->count(), 0);
    QVERIFY(f.cards().isEmpty());
    QVERIFY(retry->isActive());
    QVERIFY(retry->isSingleShot());
    QCOMPARE(retry->interval(), 5000);

    // Each retry sends one tree request and re-arms the single-shot timer at 5000 ms while no
    // group is found.
    for (int i = 0; i < 2; ++i) {
        f.device.clearRequests();
        fire(retry);
        QCOMPARE(f.device.count(kTreePath), 1);
        QCOMPARE(groups->count(), 0);
        QVERIFY(retry->isActive());
        QCOMPARE(retry->interval(), 5000);
    }

    f.device.setReply("GET", kTreePath, FakeDevice::Reply::json(oneGroupTree()));
    // Once a real group arrives, the retry timer stops and the first group's cards load.
    fire(retry);
    QCOMPARE(groups->count(), 1);
    QVERIFY(!retry->isActive());
    QCOMPARE(f.cards().size(), 3);
}

QTEST_MAIN(TestSensorsTab)
#include "tst_sensorstab.moc"
