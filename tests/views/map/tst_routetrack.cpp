#include "views/map/routetrack.h"

#include <QGeoCoordinate>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtTest>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kWidth = 710;
constexpr int kHeight = 320;
const QColor kBackground(Qt::white);
// The track keeps positions to 1/2^32 of the world: 1/64 px at zoom 18.
constexpr double kPlaceTolerance = 1.0 / 32;

// The scene's Web Mercator (map.qml places its tiles the same way): world pixels at `zoom`.
double worldX(double lon, int zoom)
{
    return (lon + 180) / 360 * std::ldexp(256.0, zoom);
}

double worldY(double lat, int zoom)
{
    const double s = std::sin(lat * M_PI / 180);
    return (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * std::ldexp(256.0, zoom);
}

QVariantList toVariants(const QList<QGeoCoordinate> &points)
{
    QVariantList out;
    for (const QGeoCoordinate &c : points)
        out.append(QVariant::fromValue(c));
    return out;
}

// A track item of the dialog's map size, its view centred on `centre`.
std::unique_ptr<RouteTrack> trackItem(const QList<QGeoCoordinate> &points,
                                      const QGeoCoordinate &centre, int zoom)
{
    auto item = std::make_unique<RouteTrack>();
    item->setSize(QSizeF(kWidth, kHeight));
    item->setPoints(toVariants(points));
    item->setZoom(zoom);
    item->setViewLeft(worldX(centre.longitude(), zoom) - kWidth / 2.0);
    item->setViewTop(worldY(centre.latitude(), zoom) - kHeight / 2.0);
    return item;
}

// Points scattered round Moscow, some far outside a view at high zoom, hundreds per pixel
// at low zoom.
QList<QGeoCoordinate> cloud(int n, double spreadLat, double spreadLon)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    QList<QGeoCoordinate> out;
    for (int i = 0; i < n; ++i)
        out.append({55.7539 + spreadLat * unit(random), 37.6208 + spreadLon * unit(random)});
    return out;
}

// The pixel cell (a world pixel at a whole zoom) of a point in world copy `copy`.
struct Cell
{
    qint64 x;
    qint64 y;
    friend bool operator==(const Cell &a, const Cell &b) { return a.x == b.x && a.y == b.y; }
    friend size_t qHash(const Cell &c, size_t seed = 0) { return qHashMulti(seed, c.x, c.y); }
};

// Renders `item` alone on white, as the scene graph backend in use draws it.
QImage render(RouteTrack *item)
{
    QQuickWindow window;
    window.setColor(kBackground);
    window.resize(kWidth, kHeight);
    item->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return QImage();
    QImage image = window.grabWindow();
    item->setParentItem(nullptr);
    return image.convertToFormat(QImage::Format_RGB32);
}

bool near(const QPointF &a, const QPointF &b, double tolerance)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

} // namespace

class TestRouteTrack : public QObject
{
    Q_OBJECT

private slots:
    void drawnPoints_data();
    void drawnPoints();
    void equalPoints();
    void emptyAndInvalid();
    void line();
    void picture();
};

void TestRouteTrack::drawnPoints_data()
{
    QTest::addColumn<QList<QGeoCoordinate>>("points");
    QTest::addColumn<QGeoCoordinate>("centre");
    QTest::addColumn<int>("zoom");
    const QList<QGeoCoordinate> wide = cloud(3000, 0.02, 0.04);
    const QGeoCoordinate moscow(55.7539, 37.6208);
    QTest::newRow("zoom 18: most points outside") << wide << moscow << 18;
    QTest::newRow("zoom 15: some inside") << wide << moscow << 15;
    QTest::newRow("zoom 15: view off the track's centre")
        << wide << QGeoCoordinate(55.77, 37.64) << 15;
    QTest::newRow("zoom 12: all inside") << wide << moscow << 12;
    QTest::newRow("zoom 8: hundreds per pixel") << wide << moscow << 8;
    QTest::newRow("zoom 1: the world twice across the view")
        << wide << QGeoCoordinate(55.75, 170) << 1;
    QTest::newRow("dense cloud at zoom 16") << cloud(200000, 0.002, 0.004) << moscow << 16;
    QTest::newRow("across the date line")
        << QList<QGeoCoordinate>{{64.73, 179.9}, {64.74, 179.99}, {64.75, -179.95}, {64.8, -179.8}}
        << QGeoCoordinate(64.75, 179.999) << 10;
}

// The track draws one disc for every pixel cell that holds a point whose disc reaches into the
// view, at that cell's earliest point, and nothing else.
void TestRouteTrack::drawnPoints()
{
    QFETCH(QList<QGeoCoordinate>, points);
    QFETCH(QGeoCoordinate, centre);
    QFETCH(int, zoom);
    auto item = trackItem(points, centre, zoom);
    const RouteTrack::Frame frame = item->frame();
    QCOMPARE(frame.discs.size(), frame.discPoints.size());

    const double left = item->viewLeft();
    const double top = item->viewTop();
    const double world = std::ldexp(256.0, zoom);
    const double r = RouteTrack::kDiscDiameter / 2;
    // Cell -> earliest point, for the cells (in every copy of the world) whose square meets
    // the view widened by a disc's radius.
    QHash<Cell, int> expected;
    int inside = 0;
    for (int i = 0; i < points.size(); ++i) {
        const double wx = worldX(points[i].longitude(), zoom);
        const double wy = worldY(points[i].latitude(), zoom);
        for (int copy = -2; copy <= 2; ++copy) {
            const qint64 cx = qint64(std::floor(wx)) + qint64(copy * world);
            const qint64 cy = qint64(std::floor(wy));
            if (cx + 1 <= left - r || cx >= left + kWidth + r || cy + 1 <= top - r ||
                cy >= top + kHeight + r)
                continue;
            const double sx = wx + copy * world - left;
            const double sy = wy - top;
            inside += sx >= -r && sx <= kWidth + r && sy >= -r && sy <= kHeight + r;
            if (!expected.contains({cx, cy}))
                expected.insert({cx, cy}, i);
        }
    }

    QSet<Cell> drawn;
    for (int j = 0; j < frame.discs.size(); ++j) {
        const int i = frame.discPoints[j];
        QVERIFY(i >= 0 && i < points.size());
        const QPointF disc = frame.discs[j];
        const QPointF at(worldX(points[i].longitude(), zoom) - left,
                         worldY(points[i].latitude(), zoom) - top);
        // Wherever it is drawn, a disc sits on its point (in some copy of the world).
        const double copy = std::round((disc.x() - at.x()) / world);
        QVERIFY2(near(disc, at + QPointF(copy * world, 0), kPlaceTolerance),
                 qPrintable(QStringLiteral("disc of point %1 at %2,%3, the point at %4,%5")
                                .arg(i)
                                .arg(disc.x())
                                .arg(disc.y())
                                .arg(at.x() + copy * world)
                                .arg(at.y())));
        // Culled when wholly outside (a cell reaches a pixel further than its point).
        QVERIFY2(disc.x() > -r - 1 && disc.x() < kWidth + r + 1 && disc.y() > -r - 1 &&
                     disc.y() < kHeight + r + 1,
                 qPrintable(QStringLiteral("point %1 drawn outside the view").arg(i)));
        const Cell cell{qint64(std::floor(worldX(points[i].longitude(), zoom))) +
                            qint64(copy * world),
                        qint64(std::floor(worldY(points[i].latitude(), zoom)))};
        QVERIFY2(!drawn.contains(cell), qPrintable(QStringLiteral("a cell drawn twice")));
        drawn.insert(cell);
        QVERIFY2(expected.value(cell, -1) == i,
                 qPrintable(QStringLiteral("point %1 stands for its cell; expected %2")
                                .arg(i)
                                .arg(expected.value(cell, -1))));
    }
    // Never one inside left out.
    QCOMPARE(drawn.size(), expected.size());
    QVERIFY(inside > 0);
    if (zoom <= 8)
        QVERIFY2(frame.discs.size() < points.size() / 2, "overlapping points share their disc");
}

// Two points in the same place draw, as one disc; the first and last are both outlined.
void TestRouteTrack::equalPoints()
{
    const QGeoCoordinate p(59.9386, 30.3141);
    auto item = trackItem({p, p}, p, 15);
    QCOMPARE(item->count(), 2);
    const RouteTrack::Frame frame = item->frame();
    QCOMPARE(frame.discPoints, QList<int>{0});
    QVERIFY(near(frame.discs.value(0), QPointF(kWidth / 2.0, kHeight / 2.0), 0.01));
    QVERIFY(near(item->pointAt(1), QPointF(kWidth / 2.0, kHeight / 2.0), 0.01));
    QCOMPARE(frame.firsts.size(), 1);
    QCOMPARE(frame.lasts.size(), 1);
    QVERIFY(frame.segments.isEmpty());

    const QImage image = render(item.get());
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelColor(kWidth / 2, kHeight / 2), QColor(Qt::red));
}

void TestRouteTrack::emptyAndInvalid()
{
    const QGeoCoordinate p(55.7539, 37.6208);
    auto item = trackItem({}, p, 15);
    QCOMPARE(item->count(), 0);
    const RouteTrack::Frame empty = item->frame();
    QVERIFY(empty.discs.isEmpty() && empty.segments.isEmpty() && empty.firsts.isEmpty() &&
            empty.lasts.isEmpty());
    const QImage blank = render(item.get());
    QVERIFY(!blank.isNull());
    for (int y = 0; y < blank.height(); y += 4)
        for (int x = 0; x < blank.width(); x += 4)
            QCOMPARE(blank.pixelColor(x, y), kBackground);

    // Not a list of coordinates: no track.
    item->setPoints(QVariant(42));
    QCOMPARE(item->count(), 0);

    // A coordinate out of range has no place on the map; the others keep their indexes.
    item->setPoints(toVariants({QGeoCoordinate(100, 0), p, QGeoCoordinate(0, 200), p}));
    QCOMPARE(item->count(), 2);
    QVERIFY(std::isnan(item->pointAt(0).x()));
    QVERIFY(std::isnan(item->pointAt(2).x()));
    QVERIFY(near(item->pointAt(3), QPointF(kWidth / 2.0, kHeight / 2.0), 0.01));
    QCOMPARE(item->frame().discPoints, QList<int>{1});
}

// The line joins the points in track order wherever it can show between their discs.
void TestRouteTrack::line()
{
    const QGeoCoordinate a(55.7539, 37.6208);
    const int zoom = 15;
    const double x0 = worldX(a.longitude(), zoom);
    const double y0 = worldY(a.latitude(), zoom);
    // Points at given offsets in view pixels from `a`.
    auto at = [&](double dx, double dy) {
        const double lon = (x0 + dx) / std::ldexp(256.0, zoom) * 360 - 180;
        const double n = M_PI - 2 * M_PI * (y0 + dy) / std::ldexp(256.0, zoom);
        return QGeoCoordinate(180 / M_PI * std::atan(std::sinh(n)), lon);
    };
    const QList<QGeoCoordinate> points{
        a,
        at(100, 0),     // 0-1: long, drawn
        at(105, 0),     // 1-2: under the discs
        at(105, -3000), // 2-3: up out of the view
        at(200, -3000), // 3-4: wholly outside
        at(200, 3000),  // 4-5: far across the view, both ends outside
        at(210, 3000),  // 5-6: outside
    };
    auto item = trackItem(points, a, zoom);
    const QPointF c(kWidth / 2.0, kHeight / 2.0);
    const QList<QLineF> expected{
        {c, c + QPointF(100, 0)},
        {c + QPointF(105, 0), c + QPointF(105, -3000)},
        {c + QPointF(200, -3000), c + QPointF(200, 3000)},
    };
    QList<QLineF> got = item->frame().segments;
    QCOMPARE(got.size(), expected.size());
    std::sort(got.begin(), got.end(), [](const QLineF &l, const QLineF &m) {
        return std::make_pair(l.p1().x(), l.p1().y()) < std::make_pair(m.p1().x(), m.p1().y());
    });
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(near(got[i].p1(), expected[i].p1(), 0.05) &&
                     near(got[i].p2(), expected[i].p2(), 0.05),
                 qPrintable(QStringLiteral("segment %1").arg(i)));

    // Zoomed out, the short steps hide under the discs; the long ones still show.
    item->setZoom(8);
    item->setViewLeft(worldX(a.longitude(), 8) - kWidth / 2.0);
    item->setViewTop(worldY(a.latitude(), 8) - kHeight / 2.0);
    const QList<QLineF> zoomedOut = item->frame().segments;
    QCOMPARE(zoomedOut.size(), 2);
    for (const QLineF &l : zoomedOut)
        QVERIFY(l.length() > 20);
}

// What the operator sees: red discs of 20 px, a lighter line between them, the first point
// ringed in one colour, the last in another.
void TestRouteTrack::picture()
{
    const QGeoCoordinate a(55.7539, 37.6208);
    const int zoom = 15;
    const double x0 = worldX(a.longitude(), zoom);
    auto east = [&](double dx) {
        return QGeoCoordinate(a.latitude(), (x0 + dx) / std::ldexp(256.0, zoom) * 360 - 180);
    };
    auto item = trackItem({east(-200), east(-190), east(0), east(200)}, a, zoom);
    const QImage image = render(item.get());
    QVERIFY(!image.isNull());
    const int cx = kWidth / 2;
    const int cy = kHeight / 2;
    auto pixel = [&](int dx, int dy) { return image.pixelColor(cx + dx, cy + dy); };

    // A disc is solid red to its edge and not beyond.
    for (const QPoint d : {QPoint(0, 0), QPoint(0, 8), QPoint(-8, 0), QPoint(5, -5)})
        QCOMPARE(pixel(d.x(), d.y()), QColor(Qt::red));
    QCOMPARE(pixel(0, 12), kBackground);
    QCOMPARE(pixel(0, -12), kBackground);
    // The line, partly transparent red over the background, between the discs.
    const QColor line = pixel(100, 0);
    QCOMPARE(line.red(), 255);
    QVERIFY2(line.green() > 40 && line.green() < 215 && line.green() == line.blue(),
             qPrintable(line.name()));
    QCOMPARE(pixel(100, 4), kBackground);
    // Rings just outside the first and the last disc, in two colours, and none elsewhere.
    const QColor first = pixel(-200, -12);
    const QColor last = pixel(200, 12);
    QVERIFY2(first != kBackground && first != QColor(Qt::red) && first.red() < 100,
             qPrintable(first.name()));
    QVERIFY2(last != kBackground && last != QColor(Qt::red) && last.red() < 100,
             qPrintable(last.name()));
    QVERIFY(first != last);
    QCOMPARE(pixel(-190, 12), kBackground);
    QCOMPARE(pixel(0, 11), kBackground);
}

QTEST_MAIN(TestRouteTrack)
#include "tst_routetrack.moc"
