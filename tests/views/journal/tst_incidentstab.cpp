/*
 * Drives the main window's incidents tab against a fake device. Incidents registers replies for
 * the alarm count, alarm page, sensor series and geo points, so building the window and opening an
 * incident's dialog need no further setup. The tests cover the start-up requests, a search with
 * every sensor unchecked, row labels, the jump from an incident's dialog to the statistics tab,
 * rows deleted while their dialog still loads, and a screenshot for review. Moments are built in
 * the local time of a fixed non-UTC zone set once in initTestCase, so expected dates depend on
 * that zone.
 */
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/testpaths.h"
#include "tests/views/journal/journalfixture.h"
#include "views/journal/alarmwidget.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

using namespace journalfixture;

namespace {

const QString kAlarmsAmountPath = QStringLiteral("/alarms/getAlarmsAmount");
const QString kAlarmsPath = QStringLiteral("/alarms/getAlarms");
const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");

qint64 localSeconds(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second)).toSecsSinceEpoch();
}

// An incident of 05.03.2024 starting at `start` seconds (none when negative) and ending at
// `end` (still open when negative).
QJsonObject incident(const QString &group, const QString &sensor, qint64 start, qint64 end = -1)
{
    // Mark, group, sensor and serial are always present; the two times are added only when
    // non-negative.
    QJsonObject object{
        {"mark", "m"}, {"sensor_group", group}, {"sensor_id", sensor}, {"serial", "S1"}};
    if (start >= 0)
        object.insert("start_time", start);
    if (end >= 0)
        object.insert("end_time", end);
    return object;
}

// `count` incidents of b_engine/temp, one a minute from 09:00, preceded by `first`.
FakeDevice::Reply alarmsPage(int count, const QJsonArray &first = {})
{
    QJsonArray alarms = first;
    // Padding continues from the number of given items, so alarmsPage(6, {a, b}) adds four temp
    // incidents at 09:02 to 09:05.
    while (alarms.size() < count)
        alarms.append(incident("b_engine", "temp", localSeconds(9, int(alarms.size()))));
    return FakeDevice::Reply::json(QJsonObject{{"alarms", alarms}});
}

QPushButton *infoButton(const AlarmWidget *row)
{
    return row->findChild<QPushButton *>(QStringLiteral("infoButton"));
}

// The window against the fake device, shown on its incidents tab.
struct Incidents : Fixture
{
    // Replies are registered before build() so the requests sent while building already find them.
    Incidents(int amountAtStart, const FakeDevice::Reply &pageAtStart)
    {
        device.setReply("POST", kAlarmsAmountPath, amount(amountAtStart));
        device.setReply("POST", kAlarmsPath, pageAtStart);
        device.setReply(
            "POST", kSeriesPath,
            FakeDevice::Reply::json(R"({"data": [5, 7], "timestamp": [1709644020, 1709644080]})"));
        device.setReply(
            "POST", kPointsPath,
            FakeDevice::Reply::json(R"({"time": [], "latitude": [], "longitude": []})"));
    }

    bool build() { return Fixture::build(1); }
    QList<AlarmWidget *> rows() const { return rowsIn<AlarmWidget>("scrollWidgetIncidents"); }
    bool hasFillerSpacer() const { return fillerBelow("scrollWidgetIncidents"); }
    PaginationBar *bar() const { return barOn("incidentsTab"); }
    QList<QPushButton *> barButtons() const { return buttonsOf(bar()); }
    QStringList barLabels() const { return labelsOf(bar()); }
    void search() { QTest::mouseClick(child<QPushButton>("searchIncidents"), Qt::LeftButton); }
};

} // namespace

class TestIncidentsTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startupRequests();
    void searchWithEverySensorUnchecked();
    void rowTexts_data();
    void rowTexts();
    void jumpToStatistics_data();
    void jumpToStatistics();
    void rowLeavesWhileDialogLoads_data();
    void rowLeavesWhileDialogLoads();
    void reviewScreenshot();
};

void TestIncidentsTab::initTestCase()
{
    // Not UTC, so that a local/UTC mix-up shows.
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestIncidentsTab::startupRequests()
{
    Incidents f(30, alarmsPage(24));
    QJsonObject count;
    // The helper also hands back the count request's body so its keys can be checked here.
    f.buildCheckingStartup(1, kAlarmsAmountPath, kAlarmsPath, R"([["start_time","-"]])", &count);
    if (QTest::currentTestFailed())
        return;
    // QJsonObject keeps keys sorted, so the list order is fixed.
    QCOMPARE(count.keys(), QStringList({"end_time", "sensors", "start_time"}));

    QCOMPARE(f.rows().size(), 24);
    QVERIFY(!f.hasFillerSpacer()); // a full page needs no filler
    // Thirty incidents at 24 rows a page make two pages.
    QCOMPARE(f.barLabels(), QStringList({"1", "2"}));
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestIncidentsTab::searchWithEverySensorUnchecked()
{
    Incidents f(30, alarmsPage(24));
    QVERIFY(f.build());
    auto *tree = f.child<QTreeWidget>("treeIncidents");
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        for (int s = 0; s < tree->topLevelItem(g)->childCount(); ++s)
            tree->topLevelItem(g)->child(s)->setCheckState(0, Qt::Unchecked);
    }
    // New replies are set before searching so the search's answer has 23 incidents.
    f.device.setReply("POST", kAlarmsAmountPath, amount(23));
    f.device.setReply("POST", kAlarmsPath, alarmsPage(23));
    f.search();

    // Even with nothing checked, the sensors value is sent as an empty object.
    QCOMPARE(compact(f.lastBody(kAlarmsAmountPath).value("sensors")), QByteArray("{}"));
    QCOMPARE(compact(f.lastBody(kAlarmsPath).value("sensors")), QByteArray("{}"));
    // What the device answers is shown, with the filler below the short page.
    QCOMPARE(f.rows().size(), 23);
    QVERIFY(f.hasFillerSpacer());
    // The 23 rows plus the filler spacer make 24 layout items.
    QCOMPARE(f.child<QWidget>("scrollWidgetIncidents")->layout()->count(), 24);
    QCOMPARE(f.barLabels(), QStringList({"1"}));
}

void TestIncidentsTab::rowTexts_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QStringList>("labels");

    // 14:07:59 is shown as 14:07, so seconds are dropped rather than rounded up.
    const qint64 start = localSeconds(14, 7, 59);
    QTest::newRow("known") << "b_engine"
                           << "temp" << start
                           << QStringList{"Двигатель", "Температура", "05.03.2024", "14:07"};
    QTest::newRow("other group") << "a_run"
                                 << "axle" << start
                                 << QStringList{"Ходовая", "Ось", "05.03.2024", "14:07"};
    // An unknown key blanks both names, even when only the sensor is unknown.
    QTest::newRow("unknown sensor")
        << "b_engine"
        << "nope" << start << QStringList{"", "", "05.03.2024", "14:07"};
    QTest::newRow("unknown group") << "z_none"
                                   << "temp" << start << QStringList{"", "", "05.03.2024", "14:07"};
    // A negative start leaves out start_time, which blanks both the date and the time label.
    QTest::newRow("no start time")
        << "b_engine"
        << "temp" << qint64(-1) << QStringList{"Двигатель", "Температура", "", ""};
}

void TestIncidentsTab::rowTexts()
{
    QFETCH(QString, group);
    QFETCH(QString, sensor);
    QFETCH(qint64, start);
    QFETCH(QStringList, labels);

    // Names come from the translation map read from sensorsTree() at construction.
    Incidents f(1, alarmsPage(1, {incident(group, sensor, start)}));
    QVERIFY(f.build());

    QCOMPARE(f.rows().size(), 1);
    QVERIFY(f.hasFillerSpacer());
    QCOMPARE(labelTexts(f.rows().first()), labels);
    QCOMPARE(infoButton(f.rows().first())->text(), QStringLiteral("Подробнее"));
}

void TestIncidentsTab::jumpToStatistics_data()
{
    QTest::addColumn<QString>("how"); // how the row came to the list
    QTest::addColumn<int>("pageNumber");
    QTest::newRow("page 1 at start-up") << "start-up" << 1;
    QTest::newRow("page 2") << "page" << 2;
    QTest::newRow("after a search") << "search" << 1;
}

void TestIncidentsTab::jumpToStatistics()
{
    QFETCH(QString, how);
    QFETCH(int, pageNumber);

    // Moments with seconds, which the row's texts do not show.
    const QJsonObject target =
        incident("a_run", "axle", localSeconds(14, 7, 25), localSeconds(14, 20, 40));
    // Only at start-up does the first page hold the target; in the other cases the reply set below
    // delivers it. In every case the target is the second row, after an rpm incident starting at
    // 0.
    Incidents f(30, alarmsPage(24, how == "start-up"
                                       ? QJsonArray{incident("b_engine", "rpm", 0), target}
                                       : QJsonArray{}));
    QVERIFY(f.build());
    // Set after build so it answers the page change or search; the start-up case sends no further
    // page request.
    f.device.setReply("POST", kAlarmsPath, alarmsPage(6, {incident("b_engine", "rpm", 0), target}));
    if (how == "page")
        QTest::mouseClick(f.barButtons().at(1), Qt::LeftButton);
    else if (how == "search")
        f.search();
    QCOMPARE(f.lastBody(kAlarmsPath).value("page_number").toInt(), pageNumber);

    QStringList dialogTexts;
    f.boxes.setDialogHandler([&](QWidget *dialog) {
        for (const char *name : {"nameHead", "name", "dateStart", "dateEnd"})
            dialogTexts << dialog->findChild<QLabel *>(QLatin1String(name))->text();
        dialog->findChild<QPushButton *>("statisticButton")->click();
        return true;
    });
    // Cleared so only the requests made by the dialog and the tab it opens are counted.
    f.device.clearRequests();
    QTest::mouseClick(infoButton(f.rows().at(1)), Qt::LeftButton);

    // The dialog names the sensor by key and asks for the incident's span.
    QCOMPARE(dialogTexts, QStringList({"axle", "Датчик - Ось", "Дата начала - 05.03.2024 14:07",
                                       "Дата конца - 05.03.2024 14:20"}));
    const QList<FakeDevice::Request> series = f.device.requestsTo(kSeriesPath);
    QCOMPARE(series.size(), 2); // the dialog's chart, then the statistics tab's
    for (const FakeDevice::Request &request : series)
        QCOMPARE(request.json().value("sensor").toString(), QStringLiteral("a_run/axle"));
    // The dialog reads the span the device gave, to the second; the statistics tab takes the
    // span as the row shows it.
    QCOMPARE(series.at(0).json().value("start").toInteger(), localSeconds(14, 7, 25));
    QCOMPARE(series.at(0).json().value("end").toInteger(), localSeconds(14, 20, 40));
    QCOMPARE(series.at(1).json().value("start").toInteger(), localSeconds(14, 7));
    QCOMPARE(series.at(1).json().value("end").toInteger(), localSeconds(14, 20));

    QCOMPARE(f.child<QTabWidget>("tabWidget")->currentIndex(), 2);
    // The statistics combo shows translated group and sensor names, while the dialog's head shows
    // the key.
    QCOMPARE(f.child<QComboBox>("sensorSelectStatistic")->currentText(),
             QStringLiteral("Ходовая/Ось"));
    QCOMPARE(f.child<QDateTimeEdit>("startSelectStatistic")->dateTime(),
             QDateTime(QDate(2024, 3, 5), QTime(14, 7)));
    QCOMPARE(f.child<QDateTimeEdit>("endSelectStatistic")->dateTime(),
             QDateTime(QDate(2024, 3, 5), QTime(14, 20)));
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestIncidentsTab::rowLeavesWhileDialogLoads_data()
{
    QTest::addColumn<QString>("meanwhile"); // pressed while the dialog's chart request waits
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("dialogsShown");
    // rowsAfter is also the size of the replies for the search or page change, so each case sees a
    // distinct row count.
    QTest::newRow("Поиск") << "search" << 2 << 0;
    QTest::newRow("page change") << "page" << 5 << 0;
    QTest::newRow("the same row again") << "same row" << 24 << 1;
}

// The dialog asks the device twice before it is shown; a search or page change in
// between deletes the row that opened it.
void TestIncidentsTab::rowLeavesWhileDialogLoads()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, rowsAfter);
    QFETCH(int, dialogsShown);

    Incidents f(30, alarmsPage(24));
    QVERIFY(f.build());
    FakeDevice::Reply slowSeries =
        FakeDevice::Reply::json(R"({"data": [5], "timestamp": [1709644020]})");
    // A 300 ms delay against the 50 ms timer makes the press land while the dialog's chart request
    // is still waiting.
    slowSeries.delayMs = 300;
    f.device.setReply("POST", kSeriesPath, slowSeries);
    f.device.setReply("POST", kAlarmsPath, alarmsPage(rowsAfter));
    f.device.setReply("POST", kAlarmsAmountPath, amount(rowsAfter));

    int shown = 0;
    f.boxes.setDialogHandler([&](QWidget *dialog) {
        ++shown;
        dialog->findChild<QPushButton *>("cancelButton")->click();
        return true;
    });
    // QPointer becomes null once the row is deleted, which is what the check below relies on.
    QPointer<AlarmWidget> row = f.rows().at(3);
    // In the same-row case the second press goes to the info button of the row whose dialog is
    // loading.
    QPushButton *press = meanwhile == "search" ? f.child<QPushButton>("searchIncidents")
                         : meanwhile == "page" ? f.barButtons().at(1)
                                               : infoButton(row);
    // The timer is tied to the button, so it does not fire if the button is deleted first; it
    // fires during the click below, while its requests wait.
    QTimer::singleShot(50, press, [press] { QTest::mouseClick(press, Qt::LeftButton); });
    QTest::mouseClick(infoButton(row), Qt::LeftButton);

    // Only one series and one points request go out in every case, including a second press on the
    // same row.
    QCOMPARE(f.device.count(kSeriesPath), 1);
    QCOMPARE(f.device.count(kPointsPath), 1);
    QCOMPARE(shown, dialogsShown);
    QCOMPARE(row.isNull(), dialogsShown == 0); // gone before its dialog was ready
    QCOMPARE(f.rows().size(), rowsAfter);
    // Deleted rows may only be queued for deletion, so deferred deletes are flushed before
    // counting children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.child<QWidget>("scrollWidgetIncidents")->findChildren<AlarmWidget *>().size(),
             rowsAfter);
    // The tab index does not change, because no jump to statistics follows.
    QCOMPARE(f.child<QTabWidget>("tabWidget")->currentIndex(), 1);
    QVERIFY(f.boxes.boxes().isEmpty());
}

// For review by eye: the tab with rows, saved in the build tree.
void TestIncidentsTab::reviewScreenshot()
{
    // The count of 123 is far above the six incidents returned, so the bar shows several pages.
    // The last incident's group has no name in the sensor tree.
    Incidents f(
        5 * 24 + 3,
        FakeDevice::Reply::json(QJsonObject{
            {"alarms",
             QJsonArray{incident("b_engine", "temp", localSeconds(14, 7)),
                        incident("a_run", "axle", localSeconds(13, 52), localSeconds(14, 20)),
                        incident("b_engine", "rpm", localSeconds(12, 30), localSeconds(12, 41)),
                        incident("a_run", "wheel", localSeconds(11, 5), localSeconds(11, 6)),
                        incident("b_engine", "temp", localSeconds(9, 48), localSeconds(10, 2)),
                        incident("z_gone", "old", localSeconds(8, 15), localSeconds(8, 16))}}}));
    QVERIFY(f.build());
    auto *tree = f.child<QTreeWidget>("treeIncidents");
    tree->expandAll();
    // Unchecking and the search text are set so the screenshot shows those states.
    tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
    f.child<QLineEdit>("searchIncedents")->setText("темп");

    QTest::qWait(100); // rows and buttons are laid out from the event loop
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    // The image goes under the build tree so it can be looked at after the run.
    QVERIFY(f.window->grab().save(dir + "/incidents-tab.png"));
}

QTEST_MAIN(TestIncidentsTab)
#include "tst_incidentstab.moc"
