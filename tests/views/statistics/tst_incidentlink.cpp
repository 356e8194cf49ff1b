#include "api/sensorservice.h"
#include "tests/support/apitest.h"
#include "tests/support/localonlyproxy.h"
#include "views/chart/chartextras.h"
#include "views/chart/charttime.h"
#include "views/chart/seriesplot.h"
#include "views/map/routetrack.h"
#include "views/statistics/alarmdialog.h"

#include <QGeoCoordinate>
#include <QImage>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

// The incident dialog's chart and map, linked in time, against the fake device.
class TestIncidentLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chartToMap_data();
    void chartToMap();
    void markerOncePerFrame();
    void mapToChart_data();
    void mapToChart();
    void pinFromMap();
    void pinFromChart();
    void chartCursor();
    void markerDrawn();

private:
    struct Dialog
    {
        std::unique_ptr<alarmdialog> dialog;
        QCustomPlot *plot = nullptr;
        ChartExtras *chart = nullptr;
        QQuickWidget *map = nullptr;
        RouteTrack *track = nullptr;
    };
    Dialog open();
    // The track point's centre in the map widget.
    static QPointF mapPixel(const Dialog &d, int index);
    static QPointF chartPixel(const Dialog &d, double key);
    static void send(QWidget *widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                     Qt::MouseButtons buttons);
    static void click(QWidget *widget, QPointF pos);
    // Prepares and renders a frame of the map, as the screen would next.
    static QImage frame(const Dialog &d) { return d.map->grabFramebuffer(); }

    std::unique_ptr<apitest::DeviceFixture> fx;
    std::unique_ptr<SensorService> service;
};

namespace {

const QString kSeriesPath = QStringLiteral("/data/getDeviceSensorData");
const QString kPointsPath = QStringLiteral("/data/geo/getPoints");
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");

// 05.03.2024 14:07 to 14:20 local time; samples every 10 s.
qint64 startKey()
{
    return QDateTime(QDate(2024, 3, 5), QTime(14, 7)).toSecsSinceEpoch();
}
constexpr int kSpanSecs = 780;

struct TrackPoint
{
    QGeoCoordinate where;
    QJsonValue time;
};

// Five points along a street two minutes apart from 14:08, 70 px apart at zoom 15; one north
// of the first with no time; one south of it recorded an hour after the chart's span; and,
// 16 px east of point 3, one recorded between points 3 and 4.
QList<TrackPoint> trackPoints()
{
    const qint64 t0 = startKey();
    QList<TrackPoint> out;
    for (int i = 0; i < 5; ++i)
        out.append({{55.7539, 37.6208 + 0.003 * i}, QJsonValue(double(t0 + 60 + 120 * i))});
    out.append({{55.7559, 37.6208}, QJsonValue(QJsonValue::Null)});
    out.append({{55.7519, 37.6208}, QJsonValue(double(t0 + kSpanSecs + 3600))});
    out.append({{55.7539, 37.6208 + 0.009 + 0.0007}, QJsonValue(double(t0 + 480))});
    return out;
}
constexpr int kUntimed = 5;
constexpr int kOutsideSpan = 6;
constexpr int kNearThree = 7;

QByteArray trackReply()
{
    QJsonArray time;
    QJsonArray lat;
    QJsonArray lon;
    for (const TrackPoint &p : trackPoints()) {
        time.append(p.time);
        lat.append(p.where.latitude());
        lon.append(p.where.longitude());
    }
    return apitest::compact(QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}});
}

double pointTime(int index)
{
    return trackPoints().at(index).time.toDouble(qQNaN());
}

QString timeText(double key)
{
    return charttime::localTimeText(key, seriesplot::kDateTimeFormat);
}

} // namespace

void TestIncidentLink::initTestCase()
{
    apitest::setLocalTimeZone("Asia/Yekaterinburg");
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
}

void TestIncidentLink::init()
{
    fx = std::make_unique<apitest::DeviceFixture>();
    service = std::make_unique<SensorService>(&fx->client);
    QList<qint64> keys;
    QList<int> values;
    for (int s = 0; s <= kSpanSecs; s += 10) {
        keys.append(startKey() + s);
        values.append(60 + (s / 10) % 20);
    }
    fx->device.setReply("POST", kSeriesPath,
                        FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    fx->device.setReply("POST", kPointsPath, FakeDevice::Reply::json(trackReply()));
    fx->device.setReply("POST", kSensorsPath, FakeDevice::Reply::json(R"({"sensors": []})"));
}

void TestIncidentLink::cleanup()
{
    service.reset();
    fx.reset();
}

TestIncidentLink::Dialog TestIncidentLink::open()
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
    d.dialog->show();
    if (!QTest::qWaitForWindowExposed(d.dialog.get()))
        d.track = nullptr;
    return d;
}

QPointF TestIncidentLink::mapPixel(const Dialog &d, int index)
{
    return d.track->mapToItem(d.map->rootObject(), d.track->pointAt(index));
}

QPointF TestIncidentLink::chartPixel(const Dialog &d, double key)
{
    return QPointF(d.plot->xAxis->coordToPixel(key), d.plot->axisRect()->center().y());
}

void TestIncidentLink::send(QWidget *widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                            Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void TestIncidentLink::click(QWidget *widget, QPointF pos)
{
    send(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
    send(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void TestIncidentLink::chartToMap_data()
{
    QTest::addColumn<double>("offset"); // seconds from the chart's start
    QTest::addColumn<int>("point");
    QTest::newRow("before the first point: none") << 30.0 << -1;
    QTest::newRow("just after a point's time") << 180.5 << 1;
    QTest::newRow("between two points: the earlier") << 290.0 << 1;
    QTest::newRow("by time, not track order") << 500.0 << kNearThree;
    QTest::newRow("after the last point in the span: that point") << 700.0 << 4;
}

void TestIncidentLink::chartToMap()
{
    QFETCH(double, offset);
    QFETCH(int, point);
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    const QPointF viewBefore(d.track->viewLeft(), d.track->viewTop());

    send(d.plot, QEvent::MouseMove, chartPixel(d, startKey() + offset), Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), point);
    QCOMPARE(d.track->markerShown(), point >= 0);
    if (point >= 0)
        QCOMPARE(d.track->markerPosition(), d.track->pointAt(point));
    // The map keeps its view.
    QCOMPARE(QPointF(d.track->viewLeft(), d.track->viewTop()), viewBefore);

    // A point seen first, then the pointer leaves the chart: the marker goes.
    send(d.plot, QEvent::MouseMove, chartPixel(d, pointTime(3) + 5), Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), 3);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(d.plot, &leave);
    frame(d);
    QCOMPARE(d.track->markerPoint(), -1);
    QVERIFY(!d.track->markerShown());
}

// However many pointer moves arrive between two frames, the marker moves once.
void TestIncidentLink::markerOncePerFrame()
{
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    frame(d);
    QSignalSpy moved(d.track, &RouteTrack::markerChanged);
    for (int s = 60; s <= 600; s += 5)
        send(d.plot, QEvent::MouseMove, chartPixel(d, startKey() + s), Qt::NoButton, Qt::NoButton);
    QCOMPARE(moved.count(), 0);
    frame(d);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(d.track->markerPoint(), 4);
}

void TestIncidentLink::mapToChart_data()
{
    QTest::addColumn<int>("point");
    QTest::addColumn<QPointF>("offset"); // from the point's centre
    QTest::addColumn<int>("marker");
    QTest::addColumn<bool>("cursor");
    QTest::newRow("on a point") << 2 << QPointF(0, 0) << 2 << true;
    QTest::newRow("within 12 px") << 1 << QPointF(8, -8) << 1 << true;
    QTest::newRow("just within 12 px") << 1 << QPointF(0, 11.8) << 1 << true;
    QTest::newRow("just beyond 12 px: nothing") << 1 << QPointF(0, 12.3) << -1 << false;
    QTest::newRow("two points in reach: the nearer") << 3 << QPointF(6, 0) << 3 << true;
    QTest::newRow("two points in reach: the other nearer")
        << 3 << QPointF(9, 0) << kNearThree << true;
    QTest::newRow("time outside the chart's span: the marker alone")
        << kOutsideSpan << QPointF(2, 0) << kOutsideSpan << false;
    QTest::newRow("a point without a time: nothing") << kUntimed << QPointF(0, 0) << -1 << false;
}

void TestIncidentLink::mapToChart()
{
    QFETCH(int, point);
    QFETCH(QPointF, offset);
    QFETCH(int, marker);
    QFETCH(bool, cursor);
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    const QCPRange span = d.plot->xAxis->range();

    send(d.map, QEvent::MouseMove, mapPixel(d, point) + offset, Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), marker);
    QCOMPARE(d.chart->readoutVisible(), cursor);
    if (cursor)
        QVERIFY2(d.chart->readoutText().contains(timeText(pointTime(marker))),
                 qPrintable(d.chart->readoutText()));
    QVERIFY(!d.chart->cursorPinned());
    // The chart keeps its span.
    QCOMPARE(d.plot->xAxis->range().lower, span.lower);
    QCOMPARE(d.plot->xAxis->range().upper, span.upper);

    // Away from the track both go.
    send(d.map, QEvent::MouseMove, QPoint(40, 260), Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), -1);
    QVERIFY(!d.chart->readoutVisible());
}

void TestIncidentLink::pinFromMap()
{
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    QSignalSpy rejected(d.dialog.get(), &QDialog::rejected);

    // A drag pans and pins nothing.
    const QPointF from = mapPixel(d, 3);
    const double left = d.track->viewLeft();
    send(d.map, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(d.map, QEvent::MouseMove, from + QPointF(40, 0), Qt::NoButton, Qt::LeftButton);
    send(d.map, QEvent::MouseButtonRelease, from + QPointF(40, 0), Qt::LeftButton, Qt::NoButton);
    QVERIFY(d.track->viewLeft() < left);
    QVERIFY(!d.chart->cursorPinned());

    click(d.map, mapPixel(d, 2));
    frame(d);
    QVERIFY(d.chart->cursorPinned());
    QCOMPARE(d.track->markerPoint(), 2);
    // Pinned: neither the map's pointer nor the chart's moves them.
    send(d.map, QEvent::MouseMove, mapPixel(d, 4), Qt::NoButton, Qt::NoButton);
    send(d.plot, QEvent::MouseMove, chartPixel(d, pointTime(0)), Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), 2);
    QVERIFY(d.chart->readoutText().contains(timeText(pointTime(2))));

    // A second click lets go; the pointer, on point 4 now, is followed again.
    click(d.map, mapPixel(d, 4));
    frame(d);
    QVERIFY(!d.chart->cursorPinned());
    QCOMPARE(d.track->markerPoint(), 4);
    QVERIFY(d.chart->readoutText().contains(timeText(pointTime(4))));

    // Escape (pressed on the map) lets go of a pinned moment and leaves the dialog open; the
    // next one closes it.
    click(d.map, mapPixel(d, 1));
    QVERIFY(d.chart->cursorPinned());
    QTest::keyClick(d.map, Qt::Key_Escape);
    frame(d);
    QVERIFY(!d.chart->cursorPinned());
    QVERIFY(!d.chart->readoutVisible());
    QCOMPARE(d.track->markerPoint(), -1);
    QCOMPARE(rejected.count(), 0);
    QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
}

void TestIncidentLink::pinFromChart()
{
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    QSignalSpy pinned(d.chart, &ChartExtras::cursorPinnedChanged);

    click(d.plot, chartPixel(d, pointTime(1) + 30));
    frame(d);
    QCOMPARE(pinned.count(), 1);
    QVERIFY(d.chart->cursorPinned());
    QCOMPARE(d.track->markerPoint(), 1);
    send(d.plot, QEvent::MouseMove, chartPixel(d, pointTime(3)), Qt::NoButton, Qt::NoButton);
    send(d.map, QEvent::MouseMove, mapPixel(d, 4), Qt::NoButton, Qt::NoButton);
    frame(d);
    QCOMPARE(d.track->markerPoint(), 1);

    // A click on the map lets go of both.
    click(d.map, QPoint(40, 260));
    frame(d);
    QVERIFY(!d.chart->cursorPinned());
    QCOMPARE(d.track->markerPoint(), -1);

    // The chart's own second click lets go too, and the marker follows its cursor again.
    click(d.plot, chartPixel(d, pointTime(1) + 30));
    QVERIFY(d.chart->cursorPinned());
    click(d.plot, chartPixel(d, pointTime(2) + 30));
    frame(d);
    QVERIFY(!d.chart->cursorPinned());
    QCOMPARE(d.track->markerPoint(), 2);
}

// What the link asks of the chart's cursor: calls from outside never come back as pointer
// moves, a time outside the span shows nothing, Escape on the chart lets go.
void TestIncidentLink::chartCursor()
{
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    QSignalSpy keys(d.chart, &ChartExtras::cursorKeyChanged);
    QSignalSpy hidden(d.chart, &ChartExtras::cursorHidden);
    QSignalSpy pinned(d.chart, &ChartExtras::cursorPinnedChanged);
    QSignalSpy rejected(d.dialog.get(), &QDialog::rejected);
    const QCPRange span = d.plot->xAxis->range();

    QVERIFY(!d.chart->showCursorAtKey(span.upper + 1));
    QVERIFY(!d.chart->readoutVisible());
    QVERIFY(d.chart->showCursorAtKey(pointTime(2)));
    QVERIFY(d.chart->readoutText().contains(timeText(pointTime(2))));
    d.chart->setCursorPinned(true);
    QVERIFY(d.chart->cursorPinned());
    d.chart->hideCursor();
    QVERIFY(!d.chart->readoutVisible());
    QVERIFY(!d.chart->cursorPinned());
    QCOMPARE(keys.count(), 0);
    QCOMPARE(pinned.count(), 2);

    // The pointer's own moves are heard, at the time under it.
    send(d.plot, QEvent::MouseMove, chartPixel(d, pointTime(1)), Qt::NoButton, Qt::NoButton);
    QCOMPARE(keys.count(), 1);
    QVERIFY(qAbs(keys.last().at(0).toDouble() - pointTime(1)) < 1.0);
    click(d.plot, chartPixel(d, pointTime(3)));
    QVERIFY(d.chart->cursorPinned());
    QCOMPARE(pinned.count(), 3);
    hidden.clear();
    QTest::keyClick(d.plot, Qt::Key_Escape);
    QVERIFY(!d.chart->cursorPinned());
    QVERIFY(!d.chart->readoutVisible());
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(rejected.count(), 0);
}

// The marker is drawn where its point is, above the track's disc and the first point's ring.
void TestIncidentLink::markerDrawn()
{
    const Dialog d = open();
    QVERIFY(d.track && d.chart);
    const QPoint first = mapPixel(d, 0).toPoint();
    const QPoint ring = first + QPoint(10, 0); // on the marker's ring, 9 to 12 px out
    const QImage before = frame(d);
    QCOMPARE(before.pixelColor(first), QColor(Qt::red));

    send(d.plot, QEvent::MouseMove, chartPixel(d, pointTime(0) + 10), Qt::NoButton, Qt::NoButton);
    const QImage after = frame(d);
    QCOMPARE(after.pixelColor(first), QColor(0xDC, 0xD1, 0x74));
    QCOMPARE(after.pixelColor(first + QPoint(0, -7)), QColor(0xDC, 0xD1, 0x74));
    QCOMPARE(after.pixelColor(ring), QColor(0x13, 0x38, 0x5F));
    QCOMPARE(after.pixelColor(first + QPoint(0, -10)), QColor(0x13, 0x38, 0x5F));
    // Nothing else moved: away from the marker the picture is as it was.
    const QPoint other = mapPixel(d, 2).toPoint();
    QCOMPARE(after.pixelColor(other), before.pixelColor(other));
}

QTEST_MAIN(TestIncidentLink)
#include "tst_incidentlink.moc"
