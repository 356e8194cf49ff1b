#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/testpaths.h"
#include "views/chart/chartextras.h"
#include "views/chart/charttime.h"
#include "views/map/routetrack.h"
#include "views/statistics/alarmdialog.h"
#include "views/statistics/replaycontrol.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QGeoCoordinate>
#include <QImage>
#include <QAbstractItemView>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>
#include <memory>

// The incident dialog's replay, against the fake device, on a clock the test holds.
class TestReplayControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls();
    void speeds_data();
    void speeds();
    void pauseHolds();
    void scrubberSetsTime();
    void endStops();
    void gapPassesInTime();
    void chartCursorWhilePaused();
    void pointingWhilePlayingPauses_data();
    void pointingWhilePlayingPauses();
    void framesMoveOnlyTheCursor();
    void mapPansOnlyToKeepMarker();
    void clickOnChartZoomedAwayPauses();
    void hoverOnChartZoomedAwayHolds();
    void closedWhilePlaying();
    void withoutTrack();
    void spaceOnSpeedBox();
    void openIncident();
    void deletedWhilePlaying();
    void acrossDst();
    void reviewScreenshot();

private:
    struct Dialog
    {
        std::unique_ptr<alarmdialog> dialog;
        QCustomPlot *plot = nullptr;
        ChartExtras *chart = nullptr;
        QQuickWidget *map = nullptr;
        RouteTrack *track = nullptr;
        ReplayControl *replay = nullptr;
        QPushButton *play = nullptr;
        QComboBox *speed = nullptr;
        QSlider *scrubber = nullptr;
        QLabel *time = nullptr;
    };
    // Shown, active (Space is the window's), on the test's clock.
    Dialog open();
    static QPointF chartPixel(const Dialog &d, double key)
    {
        return QPointF(d.plot->xAxis->coordToPixel(key), d.plot->axisRect()->center().y());
    }
    static void send(QWidget *widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                     Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    // A few of the replay's frames go by (each at most one display refresh apart).
    static void frames(int count = 3) { QTest::qWait(count * 20); }
    // The map shows its next frame: the marker is placed then.
    static void mapFrame(const Dialog &d) { d.map->grabFramebuffer(); }

    std::unique_ptr<apitest::DeviceFixture> fx;
    std::unique_ptr<SensorService> service;
    qint64 clockMs = 1000000;
};

namespace {

const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");

// 05.03.2024 14:07 to 14:20 local time.
double startKey()
{
    return double(QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch());
}
constexpr int kSpanSecs = 780;
// The vehicle stood without a sample or a point from 120 s to 600 s.
constexpr int kGapFrom = 120;
constexpr int kGapTo = 600;

// Seconds from the start of each sample and track point: every 10 s but in the gap.
QList<int> offsets()
{
    QList<int> out;
    for (int s = 0; s <= kSpanSecs; s += 10) {
        if (s <= kGapFrom || s >= kGapTo)
            out.append(s);
    }
    return out;
}

// Along a street eastwards, about 7 px per point at zoom 15; after the gap the vehicle is
// 0.02° further east, beyond the map's first view.
QGeoCoordinate place(int offset)
{
    const double east =
        offset >= kGapTo ? 0.02 + 0.0003 * (offset - kGapTo) / 10 : 0.0003 * offset / 10;
    return {55.7539 + 0.00008 * std::sin(offset / 60.0), 37.6208 + east};
}

QByteArray trackReply()
{
    QJsonArray time;
    QJsonArray lat;
    QJsonArray lon;
    for (const int s : offsets()) {
        const QGeoCoordinate p = place(s);
        time.append(startKey() + s);
        lat.append(p.latitude());
        lon.append(p.longitude());
    }
    return apitest::compact(QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}});
}

// Track index of the point recorded at `offset` seconds.
int pointAt(int offset)
{
    return int(offsets().indexOf(offset));
}

// A plain map-like tile for the review picture.
QByteArray tilePng()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 10));
    p.drawLine(0, 120, 256, 128);
    p.drawLine(200, 0, 150, 256);
    p.setPen(QPen(QColor(0xaa, 0xd3, 0xdf), 18));
    p.drawLine(0, 230, 256, 200);
    p.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

void TestReplayControl::initTestCase()
{
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestReplayControl::init()
{
    fx = std::make_unique<apitest::DeviceFixture>();
    service = std::make_unique<SensorService>(&fx->client);
    QList<qint64> keys;
    QList<int> values;
    for (const int s : offsets()) {
        keys.append(qint64(startKey()) + s);
        values.append(int(std::lround(75 + 22 * std::sin(s / 90.0))));
    }
    fx->device.setReply("POST", kSeriesPath,
                        FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply()));
    fx->device.setReply("POST", kSensorsPath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{
                            {"sensors", QJsonArray{QJsonObject{{"ID", "temp_1"},
                                                               {"GROUP", "engine"},
                                                               {"IS_ALARM_ENABLED", true},
                                                               {"ALARM_LOWERBOUND", 60},
                                                               {"ALARM_UPPERBOUND", 90}}}}})));
}

void TestReplayControl::cleanup()
{
    service.reset();
    fx.reset();
}

TestReplayControl::Dialog TestReplayControl::open()
{
    Dialog d;
    d.dialog = std::make_unique<alarmdialog>(
        nullptr, QStringLiteral("temp_1"), QStringLiteral("Температура двигателя"),
        QStringLiteral("engine"), QStringLiteral("05.03.2024 14:07"),
        QStringLiteral("05.03.2024 14:20"), service.get());
    d.plot = d.dialog->findChild<QCustomPlot *>(QStringLiteral("chart"));
    d.chart = d.plot ? d.plot->findChild<ChartExtras *>() : nullptr;
    d.map = d.dialog->findChild<QQuickWidget *>(QStringLiteral("map"));
    d.track = d.map && d.map->rootObject()
                  ? d.map->rootObject()->findChild<RouteTrack *>(QStringLiteral("track"))
                  : nullptr;
    d.replay = d.dialog->findChild<ReplayControl *>();
    d.play = d.dialog->findChild<QPushButton *>(QStringLiteral("replayPlay"));
    d.speed = d.dialog->findChild<QComboBox *>(QStringLiteral("replaySpeed"));
    d.scrubber = d.dialog->findChild<QSlider *>(QStringLiteral("replayScrubber"));
    d.time = d.dialog->findChild<QLabel *>(QStringLiteral("replayTime"));
    if (d.replay)
        d.replay->setClock([this] { return clockMs; });
    d.dialog->show();
    d.dialog->activateWindow();
    if (!QTest::qWaitForWindowActive(d.dialog.get()))
        d.replay = nullptr;
    return d;
}

void TestReplayControl::controls()
{
    const Dialog d = open();
    QVERIFY(d.replay && d.play && d.speed && d.scrubber && d.time);
    QVERIFY(d.replay->isEnabled());
    QCOMPARE(d.play->accessibleName(), QStringLiteral("Воспроизвести"));
    QStringList speeds;
    for (int i = 0; i < d.speed->count(); ++i)
        speeds << d.speed->itemText(i);
    QCOMPARE(speeds, (QStringList{"×1", "×10", "×60", "×600"}));
    QCOMPARE(d.speed->currentText(), QStringLiteral("×60"));
    QCOMPARE(d.scrubber->minimum(), 0);
    QCOMPARE(d.scrubber->maximum(), kSpanSecs);
    QCOMPARE(d.scrubber->value(), 0);
    QCOMPARE(d.time->text(), QStringLiteral("14:07:00"));
    // Nothing shown before the replay is used: the dialog looks as it always did.
    frames();
    QVERIFY(!d.chart->readoutVisible());
    QCOMPARE(d.track->markerPoint(), -1);

    // Between the chart and the map; the map gave up the row's height, the chart kept its size.
    QCOMPARE(d.dialog->size(), QSize(775, 850));
    QCOMPARE(d.plot->size(), QSize(710, 250));
    const QRect row = d.replay->geometry();
    QVERIFY(row.top() >= d.plot->geometry().bottom());
    QVERIFY(row.bottom() <= d.map->geometry().top());
    QCOMPARE(d.map->width(), 710);
    QCOMPARE(row.left(), d.map->geometry().left());
    QCOMPARE(row.right(), d.map->geometry().right());
    QCOMPARE(d.map->height() + row.height(), 320);
    QVERIFY(d.map->geometry().bottom() < d.dialog->height());

    // Space plays and pauses, whatever has the focus.
    d.dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(d.replay->playing());
    QCOMPARE(d.play->accessibleName(), QStringLiteral("Пауза"));
    QVERIFY(d.dialog->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!d.replay->playing());
    QCOMPARE(d.play->accessibleName(), QStringLiteral("Воспроизвести"));
    QTest::mouseClick(d.play, Qt::LeftButton);
    QVERIFY(d.replay->playing());
}

void TestReplayControl::speeds_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<qint64>("clock"); // milliseconds played
    QTest::addColumn<int>("offset");   // where the cursor is then, from the start
    QTest::addColumn<int>("point");
    QTest::newRow("×60 for one second: 60 s") << "×60" << 1000LL << 60 << pointAt(60);
    QTest::newRow("×1 for one second: 1 s") << "×1" << 1000LL << 1 << pointAt(0);
    QTest::newRow("×10 for 1.5 s: 15 s") << "×10" << 1500LL << 15 << pointAt(10);
    QTest::newRow("×600 for one second: 600 s") << "×600" << 1000LL << 600 << pointAt(600);
}

void TestReplayControl::speeds()
{
    QFETCH(QString, speed);
    QFETCH(qint64, clock);
    QFETCH(int, offset);
    QFETCH(int, point);
    const Dialog d = open();
    QVERIFY(d.replay);
    d.speed->setCurrentText(speed);
    d.play->click();
    clockMs += clock;
    QTRY_COMPARE(d.replay->time(), startKey() + offset);
    mapFrame(d);
    QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + offset);
    QVERIFY(d.chart->cursorPinned()); // held while playing: the pointer does not move it
    QCOMPARE(d.track->markerPoint(), point);
    QCOMPARE(d.scrubber->value(), offset);
    QCOMPARE(d.time->text(), charttime::localTimeText(startKey() + offset, "HH:mm:ss"));
    QVERIFY(d.replay->playing());
}

void TestReplayControl::pauseHolds()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    QTest::keyClick(d.dialog.get(), Qt::Key_Space);
    QVERIFY(!d.replay->playing());

    // Time passes; the replay does not.
    clockMs += 100000;
    frames();
    mapFrame(d);
    QCOMPARE(d.replay->time(), startKey() + 60);
    QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + 60);
    QCOMPARE(d.time->text(), QStringLiteral("14:08:00"));
    QCOMPARE(d.track->markerPoint(), pointAt(60));
    // Paused, the moment stays but is not held: the pointer may take it.
    QVERIFY(!d.chart->cursorPinned());

    // On again from where it stopped, not from where the clock went meanwhile.
    QTest::keyClick(d.dialog.get(), Qt::Key_Space);
    clockMs += 500;
    QTRY_COMPARE(d.replay->time(), startKey() + 90);
    // A speed change goes on from the moment it is made.
    d.speed->setCurrentText(QStringLiteral("×10"));
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 100);
}

void TestReplayControl::scrubberSetsTime()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    // Paused: the scrubber moves the moment, and the chart and the map show it.
    d.scrubber->setValue(330);
    QCOMPARE(d.replay->time(), startKey() + 330);
    QTRY_COMPARE(d.chart->cursorKey().value_or(-1), startKey() + 330);
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), pointAt(kGapFrom));
    QCOMPARE(d.time->text(), QStringLiteral("14:12:30"));
    QVERIFY(!d.replay->playing());

    // However often it moves between two frames, one frame shows where it ended.
    QSignalSpy marker(d.track, &RouteTrack::markerChanged);
    for (int s = 600; s <= 700; s += 5)
        d.scrubber->setValue(s);
    QTRY_COMPARE(d.chart->cursorKey().value_or(-1), startKey() + 700);
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), pointAt(700));
    QCOMPARE(marker.count(), 1);

    // Playing goes on from where the scrubber puts it.
    d.play->click();
    clockMs += 500;
    QTRY_COMPARE(d.replay->time(), startKey() + 730);
    d.scrubber->setValue(20);
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 80);
    QVERIFY(d.replay->playing());

    // Held while it plays, the scrubber has the moment to itself until let go.
    d.scrubber->setSliderDown(true);
    QVERIFY(!d.replay->playing());
    d.scrubber->setSliderPosition(400);
    clockMs += 5000;
    frames();
    QCOMPARE(d.replay->time(), startKey() + 400);
    QCOMPARE(d.scrubber->value(), 400);
    QCOMPARE(d.time->text(), QStringLiteral("14:13:40"));
    d.scrubber->setSliderDown(false);
    QVERIFY(d.replay->playing());
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 460);
}

void TestReplayControl::endStops()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    QSignalSpy playing(d.replay, &ReplayControl::playingChanged);
    d.play->click();
    clockMs += 30000; // well past the 13 minutes at ×60
    QTRY_VERIFY(!d.replay->playing());
    QCOMPARE(d.replay->time(), startKey() + kSpanSecs);
    mapFrame(d);
    QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + kSpanSecs);
    QCOMPARE(d.track->markerPoint(), pointAt(kSpanSecs));
    QCOMPARE(d.scrubber->value(), kSpanSecs);
    QCOMPARE(d.time->text(), QStringLiteral("14:20:00"));
    QCOMPARE(d.play->accessibleName(), QStringLiteral("Воспроизвести"));
    QVERIFY(!d.chart->cursorPinned());
    QCOMPARE(playing.count(), 2);
    clockMs += 5000;
    frames();
    QCOMPARE(d.replay->time(), startKey() + kSpanSecs);

    // Play again starts from the beginning.
    d.play->click();
    QTRY_COMPARE(d.chart->cursorKey().value_or(-1), startKey());
    QCOMPARE(d.replay->time(), startKey());
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
}

// A stretch without samples or points takes as long as it lasted at the chosen speed: the
// marker waits on the last point before it, the cursor goes on through it.
void TestReplayControl::gapPassesInTime()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.play->click();
    clockMs += 2000;
    QTRY_COMPARE(d.replay->time(), startKey() + 120);
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), pointAt(kGapFrom));

    for (const int offset : {180, 300, 540}) {
        clockMs += (offset - int(d.replay->time() - startKey())) * 1000 / 60;
        QTRY_COMPARE(d.replay->time(), startKey() + offset);
        mapFrame(d);
        QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + offset);
        QVERIFY2(d.chart->readoutText().contains(ChartExtras::kNoDataText),
                 qPrintable(d.chart->readoutText()));
        QCOMPARE(d.track->markerPoint(), pointAt(kGapFrom));
    }
    // Eight minutes of nothing took eight seconds; the first point after it comes on time.
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + kGapTo);
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), pointAt(kGapTo));
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + kGapTo + 60);
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), pointAt(kGapTo + 60));
}

void TestReplayControl::chartCursorWhilePaused()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    d.play->click();
    frames();

    // The pointer moves the chart's cursor, and with it the replay's moment and the marker.
    send(d.plot, QEvent::MouseMove, chartPixel(d, startKey() + 700), Qt::NoButton, Qt::NoButton);
    const double pointed = d.chart->cursorKey().value_or(-1);
    QVERIFY(std::abs(pointed - (startKey() + 700)) < 2);
    QCOMPARE(d.replay->time(), pointed);
    QTRY_COMPARE(d.scrubber->value(), int(std::floor(pointed - startKey())));
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), d.track->pointAtTime(pointed));
    // The readout stays beside the pointer: a frame does not place the cursor again.
    QCOMPARE(d.chart->cursorKey().value_or(-1), pointed);

    // The pointer leaves: cursor and marker stay at the moment.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(d.plot, &leave);
    QVERIFY(!d.chart->readoutVisible());
    frames();
    mapFrame(d);
    QCOMPARE(d.chart->cursorKey().value_or(-1), pointed);
    QCOMPARE(d.track->markerPoint(), d.track->pointAtTime(pointed));

    // Play goes on from there.
    d.play->click();
    clockMs += 500;
    QTRY_COMPARE(d.replay->time(), std::min(pointed + 30, startKey() + kSpanSecs));
}

void TestReplayControl::pointingWhilePlayingPauses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a click on the chart") << "click";
    QTest::newRow("Escape") << "escape";
}

// The operator taking the moment over while it plays pauses the replay; a first Escape does
// not close the dialog.
void TestReplayControl::pointingWhilePlayingPauses()
{
    QFETCH(QString, how);
    const Dialog d = open();
    QVERIFY(d.replay);
    QSignalSpy rejected(d.dialog.get(), &QDialog::rejected);
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    // Held: the pointer does not move it.
    send(d.plot, QEvent::MouseMove, chartPixel(d, startKey() + 90), Qt::NoButton, Qt::NoButton);
    mapFrame(d);
    QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + 60);
    QVERIFY(d.replay->playing());

    double expected = startKey() + 60;
    if (how == QLatin1String("click")) {
        const QPointF at = chartPixel(d, startKey() + 30);
        send(d.plot, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        send(d.plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send(d.plot, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        expected = d.chart->cursorKey().value_or(-1);
        QVERIFY(std::abs(expected - (startKey() + 30)) < 2);
    } else {
        QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
    }
    QVERIFY(!d.replay->playing());
    clockMs += 3000;
    frames();
    mapFrame(d);
    QCOMPARE(d.replay->time(), expected);
    QCOMPARE(d.chart->cursorKey().value_or(-1), expected);
    QCOMPARE(d.track->markerPoint(), d.track->pointAtTime(expected));
    QCOMPARE(rejected.count(), 0);
}

// A frame redraws the cursor's own layer and moves the marker: the chart is never drawn
// again as a whole.
void TestReplayControl::framesMoveOnlyTheCursor()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    frames(); // the first layout's own redraw
    QSignalSpy replots(d.plot, &QCustomPlot::afterReplot);
    d.speed->setCurrentText(QStringLiteral("×10"));
    d.play->click();
    for (int s = 10; s <= 110; s += 10) {
        clockMs += 1000;
        QTRY_COMPARE(d.replay->time(), startKey() + s);
        QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + s);
        mapFrame(d);
        QCOMPARE(d.track->markerPoint(), pointAt(s));
    }
    QCOMPARE(replots.count(), 0);
}

void TestReplayControl::mapPansOnlyToKeepMarker()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.map->grabFramebuffer();
    const QPointF view(d.track->viewLeft(), d.track->viewTop());
    const QRectF inside = QRectF(0, 0, d.track->width(), d.track->height());
    d.speed->setCurrentText(QStringLiteral("×10"));
    d.play->click();
    // The first points are in view: the map stays.
    for (const int s : {30, 120, 400}) {
        clockMs += (s - int(d.replay->time() - startKey())) * 100;
        QTRY_COMPARE(d.replay->time(), startKey() + s);
        d.map->grabFramebuffer();
        QCOMPARE(QPointF(d.track->viewLeft(), d.track->viewTop()), view);
        QVERIFY(inside.contains(d.track->markerPosition()));
    }
    // After the gap the vehicle is beyond the view's edge: the map follows.
    clockMs += 20000;
    QTRY_COMPARE(d.replay->time(), startKey() + 600);
    d.map->grabFramebuffer();
    QCOMPARE(d.track->markerPoint(), pointAt(600));
    QVERIFY(d.track->viewLeft() > view.x());
    QVERIFY2(inside.contains(d.track->markerPosition()),
             qPrintable(QStringLiteral("%1 %2")
                            .arg(d.track->markerPosition().x())
                            .arg(d.track->markerPosition().y())));
    // And stays while the marker is in view again.
    const QPointF moved(d.track->viewLeft(), d.track->viewTop());
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 610);
    d.map->grabFramebuffer();
    QCOMPARE(QPointF(d.track->viewLeft(), d.track->viewTop()), moved);
}

// The operator zoomed the chart to a later stretch: the replay's moment is off the chart, yet a
// click there still takes the moment over and pauses the replay.
void TestReplayControl::clickOnChartZoomedAwayPauses()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.plot->xAxis->setRange(startKey() + 500, startKey() + 700);
    d.plot->replot();
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    frames();
    const QPointF at = chartPixel(d, startKey() + 600);
    send(d.plot, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    send(d.plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(d.plot, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!d.replay->playing());
    clockMs += 3000;
    frames();
    mapFrame(d);
    const double pointed = d.replay->time();
    QVERIFY(std::abs(pointed - (startKey() + 600)) < 2);
    QCOMPARE(d.track->markerPoint(), d.track->pointAtTime(pointed));
}

// While the replay plays off the zoomed chart's view, the pointer's readout on the chart stays
// put between the frames rather than being wiped by each of them; the marker stays the replay's.
void TestReplayControl::hoverOnChartZoomedAwayHolds()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.plot->xAxis->setRange(startKey() + 500, startKey() + 700);
    d.plot->replot();
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    frames();
    int wiped = 0;
    for (int i = 0; i < 5; ++i) {
        send(d.plot, QEvent::MouseMove, chartPixel(d, startKey() + 600 + 10 * i), Qt::NoButton,
             Qt::NoButton);
        QVERIFY(d.chart->readoutVisible());
        clockMs += 100;
        frames(2);
        wiped += !d.chart->readoutVisible();
    }
    QCOMPARE(wiped, 0);
    QVERIFY(d.replay->playing());
    mapFrame(d);
    QCOMPARE(d.track->markerPoint(), d.track->pointAtTime(d.replay->time()));
}

void TestReplayControl::closedWhilePlaying()
{
    Dialog d = open();
    QVERIFY(d.replay);
    QPointer<ReplayControl> replay = d.replay;
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    d.dialog->close();
    QVERIFY(!replay->playing());
    d.play->click(); // hidden: nobody watches
    clockMs += 1000;
    frames();
    d.dialog.reset();
    QVERIFY(!replay);
    clockMs += 1000;
    frames();
}

void TestReplayControl::withoutTrack()
{
    fx->device.setReply("POST", kPointsPath,
                        FakeDevice::Reply::json(apitest::compact(QJsonObject{
                            {"time", QJsonArray{}},
                            {"latitude", QJsonArray{}},
                            {"longitude", QJsonArray{}}})));
    const Dialog d = open();
    QVERIFY(d.replay);
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    QCOMPARE(d.chart->cursorKey().value_or(-1), startKey() + 60);
    QCOMPARE(d.track->markerPoint(), -1);
}

// Space on the focused speed box plays; it does not open the box's list or change the speed.
void TestReplayControl::spaceOnSpeedBox()
{
    const Dialog d = open();
    QVERIFY(d.replay);
    d.speed->setFocus();
    QCOMPARE(QApplication::focusWidget(), d.speed);
    QTest::keyClick(d.speed, Qt::Key_Space);
    QVERIFY(d.replay->playing());
    QCOMPARE(d.speed->currentText(), QStringLiteral("×60"));
    QVERIFY(!d.speed->view()->isVisible());
    QTest::keyClick(d.speed, Qt::Key_Space);
    QVERIFY(!d.replay->playing());
}

// Still open: the span runs to now in seconds, not to the milliseconds sent to the device.
void TestReplayControl::openIncident()
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    auto dialog = std::make_unique<alarmdialog>(
        nullptr, QStringLiteral("temp_1"), QStringLiteral("Температура двигателя"),
        QStringLiteral("engine"), QStringLiteral("05.03.2024 14:07"), QString(), service.get());
    auto *replay = dialog->findChild<ReplayControl *>();
    auto *scrubber = dialog->findChild<QSlider *>(QStringLiteral("replayScrubber"));
    QVERIFY(replay && scrubber);
    QVERIFY(replay->isEnabled());
    QVERIFY(std::abs(replay->end() - now) < 5);
    QVERIFY(std::abs(scrubber->maximum() - (now - startKey())) < 5);
    replay->setClock([this] { return clockMs; });
    scrubber->setValue(scrubber->maximum());
    QVERIFY(std::abs(replay->time() - replay->end()) < 1);
}

void TestReplayControl::deletedWhilePlaying()
{
    Dialog d = open();
    QVERIFY(d.replay);
    QPointer<ReplayControl> replay = d.replay;
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    d.dialog.reset();
    QVERIFY(!replay);
    clockMs += 1000;
    frames();
}

// A spring-forward night: the scrubber counts real seconds, the label shows the wall clock.
void TestReplayControl::acrossDst()
{
    apitest::setLocalTimeZone("Europe/Berlin");
    auto dialog = std::make_unique<alarmdialog>(
        nullptr, QStringLiteral("temp_1"), QStringLiteral("Температура двигателя"),
        QStringLiteral("engine"), QStringLiteral("31.03.2024 01:30"),
        QStringLiteral("31.03.2024 03:30"), service.get());
    auto *scrubber = dialog->findChild<QSlider *>(QStringLiteral("replayScrubber"));
    auto *time = dialog->findChild<QLabel *>(QStringLiteral("replayTime"));
    const int max = scrubber->maximum();
    scrubber->setValue(1800);
    frames();
    const QString a = time->text();
    scrubber->setValue(max);
    frames();
    const QString b = time->text();
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QCOMPARE(max, 3600);
    QCOMPARE(a, QStringLiteral("03:00:00"));
    QCOMPARE(b, QStringLiteral("03:30:00"));
}

// For a person to look at: the dialog at its own size, mid-replay.
void TestReplayControl::reviewScreenshot()
{
    FakeDevice::Reply tile;
    tile.body = tilePng();
    tile.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    fx->device.setFallback(tile);
    const Dialog d = open();
    QVERIFY(d.replay);
    QObject *scene = d.map->rootObject()->findChild<QObject *>(QStringLiteral("map"));
    scene->setProperty("tileBaseUrl", fx->device.baseUrl());
    d.play->click();
    clockMs += 1000;
    QTRY_COMPARE(d.replay->time(), startKey() + 60);
    const auto tiles = [this] {
        int n = 0;
        for (const FakeDevice::Request &r : fx->device.requests())
            n += r.path.startsWith(QLatin1String("/15/"));
        return n;
    };
    QTRY_VERIFY(tiles() >= 6);
    QTest::qWait(300);
    QVERIFY(d.replay->playing());

    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QImage shot = d.dialog->grab().toImage();
    QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(775, 850));
    QVERIFY(shot.save(dir + QStringLiteral("/alarmdialog-replay.png")));
}

QTEST_MAIN(TestReplayControl)
#include "tst_replaycontrol.moc"
