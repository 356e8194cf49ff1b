#include "api/linkmonitor.h"
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/apitest.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/sensorfixtures.h"
#include "tests/support/testpaths.h"
#include "views/sensors/sensordialog.h"
#include "views/sensors/sensorwidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <qcustomplot.h>

#include <memory>

using namespace sensorfixtures;
using Reply = FakeDevice::Reply;

// The window against a device that goes away and comes back: the status bar says so,
// the cards and the live chart show that their data stopped, and the error boxes stay
// what they were.
class TestLinkState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cardsGreyWhileLinkLost();
    void liveChartNotesLostLink();
    void replyUnderDialogKeepsItsTime();
    void statusUnderDialogOnceDeviceGone();
    void noFalseNoAnswerAfterTheComputerSlept();

private:
    template <typename T> T *find(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QString statusText() const { return find<QLabel>("linkStatus")->text(); }
    QList<SensorWidget *> cards() const
    {
        return find<QWidget>("widgetContainer")->findChildren<SensorWidget *>();
    }
    void saveScreenshot(const QString &name);

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

namespace {
const QString kTimePattern = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");
// The tick on the sensors tab reads the cards and the names: two specified requests.
constexpr int kRequestsPerTick = 2;
} // namespace

void TestLinkState::init()
{
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    utils::API_URL = device->baseUrl();
    scriptDevice(*device, treeReply({{"g1", "Двигатель"}}),
                 sensorsReply(QList<SensorSpec>{
                     {"t1", "Температура двигателя", 131.5, true, false, false, "°C", 0, 110},
                     {"p1", "Давление масла", 2.5, false, false, false, "бар", 1, 6},
                     {"d1", "Дверь открыта", 1.0, false, false, true, ""},
                 }));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<qint64> keys;
    QList<int> values;
    for (int i = 0; i < 120; ++i) {
        keys.append(now - 600 + i * 5);
        values.append(60 + (i * 7) % 23);
    }
    device->setReply("POST", "/data/getDeviceSensorData",
                     Reply::json(apitest::seriesReply(keys, values)));
    window = std::make_unique<MainWindow>();
    stopSensorTimers(window.get());
    window->resize(1580, 750);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(boxes->boxes().isEmpty());
}

void TestLinkState::cleanup()
{
    window.reset();
    boxes.reset();
    device.reset();
}

void TestLinkState::saveScreenshot(const QString &name)
{
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(window->grab().save(dir + QLatin1Char('/') + name));
}

void TestLinkState::cardsGreyWhileLinkLost()
{
    find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>("sensorsTab"));
    auto *timer = find<QTimer>("sensorsRefreshTimer");
    fire(timer);
    QVERIFY(statusText().startsWith(QStringLiteral("На связи · обновлено ")));
    QCOMPARE(find<QLabel>("deviceAddress")->text(),
             QStringLiteral("Устройство: 127.0.0.1:%1").arg(device->port()));
    QCOMPARE(cards().size(), 3);
    const auto shown = [this] {
        int n = 0;
        for (SensorWidget *card : cards())
            n += card->isVisible();
        return n;
    };
    QCOMPARE(shown(), 3);
    const QString liveValueStyle = cards().first()->findChild<QLabel *>("valueLabel")->styleSheet();
    saveScreenshot(QStringLiteral("sensors-out-of-range.png"));

    device->setRefusing(true);
    fire(timer);
    fire(timer);
    const QRegularExpression lost(QStringLiteral("^Нет связи с (%1) · прошло ").arg(kTimePattern));
    const QRegularExpressionMatch match = lost.match(statusText());
    QVERIFY2(match.hasMatch(), qPrintable(statusText()));
    for (SensorWidget *card : cards()) {
        QCOMPARE(card->toolTip(), QStringLiteral("Нет данных с ") + match.captured(1));
        for (QLabel *label : card->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (label->objectName() != QLatin1String("boundMark"))
                QVERIFY2(label->styleSheet().contains("color: #a6a6a6;"),
                         qPrintable(label->styleSheet()));
    }
    // The cards and their values stay.
    QCOMPARE(shown(), 3);
    QCOMPARE(cards().first()->findChild<QLabel *>("valueLabel")->text(),
             SensorWidget::numberText(cards().first()->getSensor().lastValue,
                                      cards().first()->getSensor().unitName));
    // One box per failed request of the ticks, as without the status bar: the new
    // incidents are not asked for while the device is away.
    QCOMPARE(boxes->boxes().size(), 2 * kRequestsPerTick);
    for (const QString &text : boxes->texts())
        QVERIFY2(text.startsWith(QStringLiteral("Ошибка при запросе: ")), qPrintable(text));
    saveScreenshot(QStringLiteral("sensors-link-lost.png"));

    device->setRefusing(false);
    boxes->clear();
    fire(timer);
    QVERIFY2(statusText().startsWith(QStringLiteral("На связи · обновлено ")),
             qPrintable(statusText()));
    QVERIFY(statusText().contains(QStringLiteral("связь восстановлена, перерыв ")));
    for (SensorWidget *card : cards()) {
        QVERIFY(card->toolTip().isEmpty());
        QVERIFY(!card->findChild<QLabel *>("titleLabel")->styleSheet().contains("#a6a6a6"));
    }
    QCOMPARE(cards().first()->findChild<QLabel *>("valueLabel")->styleSheet(), liveValueStyle);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestLinkState::liveChartNotesLostLink()
{
    find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>("statisticsTab"));
    find<QPushButton>("realTimeButtonStatistic")->click();
    auto *chart = find<QCustomPlot>("statisticChart");
    auto *timer = find<QTimer>("realTimeChartTimer");
    timer->stop();
    const auto note = [chart]() -> QCPItemText * {
        for (int i = 0; i < chart->itemCount(); ++i)
            if (chart->item(i)->objectName() == QLatin1String("chartLinkNote"))
                return qobject_cast<QCPItemText *>(chart->item(i));
        return nullptr;
    };
    QVERIFY(note());
    QVERIFY(!note()->visible());

    device->setRefusing(true);
    fire(timer);
    fire(timer);
    QVERIFY(statusText().startsWith(QStringLiteral("Нет связи с ")));
    QVERIFY(note()->visible());
    QCOMPARE(note()->text(), statusText().section(QStringLiteral(" · "), 0, 0));
    // Inside the plot's corner.
    QVERIFY(chart->axisRect()->rect().contains(note()->position->pixelPosition().toPoint()));
    saveScreenshot(QStringLiteral("live-chart-link-lost.png"));

    device->setRefusing(false);
    fire(timer);
    QVERIFY(statusText().startsWith(QStringLiteral("На связи")));
    QVERIFY(!note()->visible());
}

// A card's dialog opened while a tick waits: the tick's reply arrives under the dialog, then
// the device goes silent. The status tells from the replies' own times, not from when the
// waits under the dialog return.
void TestLinkState::replyUnderDialogKeepsItsTime()
{
    auto *monitor = window->findChild<LinkMonitor *>();
    QDateTime clock(QDate(2026, 3, 5), QTime(10, 0, 0));
    monitor->setClock([&clock] { return clock; });
    find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>("sensorsTab"));
    auto *timer = find<QTimer>("sensorsRefreshTimer");
    fire(timer);
    QCOMPARE(statusText(), QStringLiteral("На связи · обновлено 10:00:00"));

    Reply held = Reply::json(sensorsReply(QList<SensorSpec>{{"t1", "Температура", 20.0}}));
    held.held = true;
    device->setReply("POST", "/data/getDeviceSensors", held);
    Reply silent;
    silent.hang = true;

    QString underDialog;
    bool dialogRan = false;
    boxes->setDialogHandler([&](QWidget *dialog) {
        if (!qobject_cast<SensorDialog *>(dialog))
            return false;
        QTimer::singleShot(0, dialog, [&, dialog] {
            dialogRan = true;
            // The waiting tick's reply arrives while the dialog is open.
            clock = clock.addSecs(5);
            device->releaseHeld();
            QTest::qWait(300);
            // Then the device stops answering.
            device->setReply("POST", "/data/getDeviceSensors", silent);
            device->setReply("GET", "/data/getDeviceSensorsTree", silent);
            device->setFallback(silent);
            clock = clock.addSecs(5);
            QTimer::singleShot(0, dialog, [&] {
                // Inside that tick's wait: three refresh intervals after the last reply,
                // the next tick is held back.
                clock = clock.addSecs(10);
                fire(timer);
                underDialog = statusText();
                device->setRefusing(true);
            });
            fire(timer);
            qobject_cast<QDialog *>(dialog)->reject();
        });
        return true;
    });
    QTimer::singleShot(50, window.get(),
                       [this] { QTest::mouseClick(cards().first(), Qt::LeftButton); });
    fire(timer);

    QVERIFY(dialogRan);
    QVERIFY2(underDialog.startsWith(QStringLiteral("Нет ответа с 10:00:05")),
             qPrintable(underDialog));
    // Closed: lost since the last reply before the device went, not since the dialog closed.
    QVERIFY2(statusText().startsWith(QStringLiteral("Нет связи с 10:00:05")),
             qPrintable(statusText()));
    for (const QString &text : boxes->texts())
        QVERIFY2(text.startsWith(QStringLiteral("Ошибка при запросе: ")), qPrintable(text));
}

// As an operator meets it, with the refresh timer running for real (at a 25th of the
// console's times): the device answers the refresh in 3 s, a card is pressed while the
// refresh waits (its dialog opens), the reply arrives under the dialog, and 4 s later the
// device is gone. Nothing under that dialog asks the device anything (the refresh's timer
// does not fire while its handler is on the stack), yet once no reply has come for two
// intervals the status stops claiming the link: no answer since the last reply.
void TestLinkState::statusUnderDialogOnceDeviceGone()
{
    constexpr int kScale = 25;
    constexpr int kIntervalMs = 5000 / kScale;
    constexpr int kAnswerMs = 3000 / kScale;
    constexpr int kGoneMs = 4000 / kScale;
    constexpr int kDialogOpenMs = 40000 / kScale; // as long as the operator kept it open
    auto *monitor = window->findChild<LinkMonitor *>();
    monitor->setRefreshInterval(kIntervalMs);
    find<QTabWidget>("tabWidget")->setCurrentWidget(find<QWidget>("sensorsTab"));
    auto *timer = find<QTimer>("sensorsRefreshTimer");
    fire(timer);
    QVERIFY2(statusText().startsWith(QStringLiteral("На связи")), qPrintable(statusText()));

    const QByteArray sensors =
        sensorsReply(QList<SensorSpec>{{"t1", "Температура двигателя", 131.5}});
    Reply held = Reply::json(sensors);
    held.held = true;
    // Only the next refresh waits.
    device->setReply("POST", "/data/getDeviceSensors", held);
    device->enqueue("POST", "/data/getDeviceSensors", Reply::json(sensors));
    QElapsedTimer sinceRequest;
    const QMetaObject::Connection pressCard = connect(
        device.get(), &FakeDevice::requestReceived, this, [&](const FakeDevice::Request &r) {
            if (r.path != QLatin1String("/data/getDeviceSensors") || sinceRequest.isValid())
                return;
            sinceRequest.start();
            // The operator presses a card while the refresh waits.
            QTimer::singleShot(0, window.get(),
                               [this] { QTest::mouseClick(cards().first(), Qt::LeftButton); });
        });

    QDateTime lastReply;
    QString afterReply;
    QString underDialog;
    qint64 silentMs = -1;
    bool dialogRan = false;
    bool replied = false;
    boxes->setDialogHandler([&](QWidget *dialog) {
        if (!qobject_cast<SensorDialog *>(dialog))
            return false;
        QTimer::singleShot(0, dialog, [&, dialog] {
            dialogRan = true;
            // The refresh's reply, 3 s after its request, arrives under the dialog.
            QTest::qWait(int(std::max<qint64>(0, kAnswerMs - sinceRequest.elapsed())));
            const QDateTime released = QDateTime::currentDateTime();
            device->releaseHeld();
            replied = QTest::qWaitFor([&] { return monitor->lastSuccess() >= released; }, 5000);
            lastReply = monitor->lastSuccess();
            afterReply = statusText();
            // 4 s later the device is gone.
            QTest::qWait(kGoneMs);
            device->setRefusing(true);
            const bool changed = QTest::qWaitFor(
                [&] { return !statusText().startsWith(QStringLiteral("На связи")); },
                kDialogOpenMs);
            underDialog = statusText() + (changed ? QString() : QStringLiteral(" (unchanged)"));
            silentMs = lastReply.msecsTo(QDateTime::currentDateTime());
            qobject_cast<QDialog *>(dialog)->reject();
        });
        return true;
    });
    timer->start(kIntervalMs);
    QVERIFY(QTest::qWaitFor([&] { return dialogRan && !underDialog.isEmpty(); }, 10000));
    timer->stop();
    disconnect(pressCard);

    QVERIFY(replied);
    const QString at = lastReply.toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(afterReply, QStringLiteral("На связи · обновлено ") + at);
    QVERIFY2(underDialog.startsWith(QStringLiteral("Нет ответа с ") + at + QStringLiteral(" · ")),
             qPrintable(underDialog + QStringLiteral(" (last reply ") + at + QLatin1Char(')')));
    // Not before two intervals of silence.
    QVERIFY2(silentMs > 2 * kIntervalMs, qPrintable(QString::number(silentMs)));
    for (const QString &text : boxes->texts())
        QVERIFY2(text.startsWith(QStringLiteral("Ошибка при запросе: ")), qPrintable(text));
}

// The computer sleeps with the console on screen, the device answering all along: on
// waking, the clock has moved on by hours while the console asked nothing. That is no
// silence of the device; only silence while the console runs is. Once it has run two
// intervals without a reply, the status says so, from the last reply; the next reply
// brings the link back.
void TestLinkState::noFalseNoAnswerAfterTheComputerSlept()
{
    constexpr int kIntervalMs = 200;
    auto *monitor = window->findChild<LinkMonitor *>();
    qint64 slept = 0;
    monitor->setClock([&slept] { return QDateTime::currentDateTime().addSecs(slept); });
    monitor->setRefreshInterval(kIntervalMs);
    auto *timer = find<QTimer>("sensorsRefreshTimer");
    fire(timer);
    const QDateTime lastReply = monitor->lastSuccess();
    const QString connected = QStringLiteral("На связи · обновлено ");
    QCOMPARE(statusText(), connected + lastReply.toString(QStringLiteral("HH:mm:ss")));

    slept = 8 * 3600;
    // Several looks at the silence, well within two intervals of the console running.
    QTest::qWait(kIntervalMs / 2);
    QVERIFY2(statusText().startsWith(connected), qPrintable(statusText()));

    // Nothing asked or answered since: after two intervals awake, no answer.
    QVERIFY2(QTest::qWaitFor([&] { return !statusText().startsWith(connected); }, 5000),
             qPrintable(statusText()));
    QVERIFY2(statusText().startsWith(QStringLiteral("Нет ответа с ") +
                                     lastReply.toString(QStringLiteral("HH:mm:ss"))),
             qPrintable(statusText()));
    fire(timer);
    QVERIFY2(statusText().startsWith(connected), qPrintable(statusText()));
    QVERIFY(boxes->boxes().isEmpty());
}

QTEST_MAIN(TestLinkState)
#include "tst_linkstate.moc"

