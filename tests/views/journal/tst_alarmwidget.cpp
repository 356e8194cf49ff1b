/*
 * Tests the incident row widget in two ways: the fixed sizes and order of its labels and info
 * button, and what a click on that button does. The click opens a dialog, which asks the fake
 * device for the sensor's data. The box recorder's handler then leaves the dialog by a chosen
 * button. Depending on that button, the row emits dialogClosedFromWidget with the sensor key and a
 * time range. Each test gets a fresh device fixture and service from init(), and cleanup() drops
 * them.
 */
#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "views/journal/alarmwidget.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The local moments that the row strings "05.03.2024" with "14:07", and "05.03.2024 14:20", are
// expected to turn into.
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 7));
const QDateTime kEnd(QDate(2024, 3, 5), QTime(14, 20));

} // namespace

class TestAlarmWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layout();
    void jump_data();
    void jump();

private:
    // The translate map gives display names only for b_engine/temp, the one sensor every row is
    // built for; the service must already exist, so this runs only after init().
    std::unique_ptr<AlarmWidget> makeRow(const QString &date, const QString &time,
                                         const QString &timeEnd)
    {
        const TranslateMap translate{
            {"b_engine", {{"temp", {QStringLiteral("Двигатель"), QStringLiteral("Температура")}}}}};
        return std::make_unique<AlarmWidget>(translate, QStringLiteral("temp"),
                                             QStringLiteral("b_engine"), date, time, timeEnd,
                                             service.get());
    }

    // The service is built on fx->client, so cleanup() resets the service before the fixture that
    // owns the client.
    std::unique_ptr<apitest::DeviceFixture> fx;
    std::unique_ptr<SensorService> service;
};

void TestAlarmWidget::initTestCase()
{
    // Not UTC, so that a local/UTC mix-up shows.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestAlarmWidget::init()
{
    fx = std::make_unique<apitest::DeviceFixture>();
    service = std::make_unique<SensorService>(&fx->client);
    // Every request without a reply of its own, such as the sensor-data request the dialog sends,
    // is answered with an empty JSON object.
    fx->device.setFallback(FakeDevice::Reply::json("{}"));
}

void TestAlarmWidget::cleanup()
{
    service.reset();
    fx.reset();
}

void TestAlarmWidget::layout()
{
    auto row = makeRow("05.03.2024", "14:07", "");
    QVERIFY(row->testAttribute(Qt::WA_StyledBackground));
    const QList<QLabel *> labels = row->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 4);
    // Minimum and maximum width of each label, in the same order as the labels' positions in the
    // row's layout.
    const QList<QPair<int, int>> widths{{100, 250}, {100, 350}, {100, 150}, {100, 100}};
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(labels[i]->minimumWidth(), widths[i].first);
        QCOMPARE(labels[i]->maximumWidth(), widths[i].second);
        // As tall as the lines a long name wraps to.
        QCOMPARE(labels[i]->maximumHeight(), 200);
        QVERIFY(labels[i]->sizePolicy().hasHeightForWidth());
        QVERIFY(labels[i]->wordWrap());
        QCOMPARE(row->layout()->indexOf(labels[i]), i);
    }
    auto *button = row->findChild<QPushButton *>("infoButton");
    QCOMPARE(button->text(), QStringLiteral("Подробнее"));
    QCOMPARE(button->minimumSize(), QSize(140, 40));
    QCOMPARE(button->maximumSize(), QSize(140, 40));
    // The button comes right after the four labels.
    QCOMPARE(row->layout()->indexOf(button), 4);
    QCOMPARE(row->layout()->spacing(), 70);
    QCOMPARE(row->layout()->contentsMargins(), QMargins(25, 5, 25, 5));
}

void TestAlarmWidget::jump_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("timeEnd");
    QTest::addColumn<QString>("leave"); // the dialog's button
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QDateTime>("start");
    // A null end means the expected end is the moment of the click, checked against the clock
    // readings taken around it.
    QTest::addColumn<QDateTime>("end"); // null: the moment of the jump

    QTest::newRow("closed incident") << "05.03.2024"
                                     << "14:07"
                                     << "05.03.2024 14:20"
                                     << "statisticButton" << true << kStart << kEnd;
    QTest::newRow("open incident ends now") << "05.03.2024"
                                            << "14:07"
                                            << ""
                                            << "statisticButton" << true << kStart << QDateTime();
    // Empty date and time give an invalid start, while the end is still read from timeEnd.
    QTest::newRow("no start time") << ""
                                   << ""
                                   << "05.03.2024 14:20"
                                   << "statisticButton" << true << QDateTime() << kEnd;
    // Leaving by the cancel button ends the dialog without the signal.
    QTest::newRow("Отмена") << "05.03.2024"
                            << "14:07"
                            << "05.03.2024 14:20"
                            << "cancelButton" << false << QDateTime() << QDateTime();
}

void TestAlarmWidget::jump()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, timeEnd);
    QFETCH(QString, leave);
    QFETCH(bool, emitted);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);

    auto row = makeRow(date, time, timeEnd);
    row->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.get()));
    QSignalSpy spy(row.get(), &AlarmWidget::dialogClosedFromWidget);
    int shown = 0;
    // Returning true marks the dialog as handled; `shown` proves that exactly one dialog appeared
    // per click.
    fx->boxes.setDialogHandler([&](QWidget *dialog) {
        ++shown;
        dialog->findChild<QPushButton *>(leave)->click();
        return true;
    });

    // The whole dialog round runs inside mouseClick, so the "now" end that the row takes lies
    // between these two readings.
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(row->findChild<QPushButton *>("infoButton"), Qt::LeftButton);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(shown, 1);
    // The data request names the sensor by its keys, not by the translated names.
    QCOMPARE(fx->device.requestsTo("/data/getDeviceSensorData").constFirst().json().value("sensor"),
             QJsonValue("b_engine/temp"));
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    if (!emitted)
        return;
    // Keys, never display names.
    QCOMPARE(spy[0][0].toString(), QStringLiteral("b_engine/temp"));
    QCOMPARE(spy[0][1].toDateTime(), start);
    QCOMPARE(spy[0][1].toDateTime().isValid(), start.isValid());
    if (end.isNull()) {
        QVERIFY(spy[0][2].toDateTime() >= before);
        QVERIFY(spy[0][2].toDateTime() <= after);
    } else {
        QCOMPARE(spy[0][2].toDateTime(), end);
    }
}

QTEST_MAIN(TestAlarmWidget)
#include "tst_alarmwidget.moc"
