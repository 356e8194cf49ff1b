/*
 * Drives the route map scene in a QQuickWidget and checks where it centres, where it draws its
 * markers, how it moves on drags and wheel turns, which tiles it asks a fake tile server for,
 * where it shows the credits, and what the shared tile cache keeps. Scene creates the QML in two
 * steps so that the map's tile address points at the FakeDevice before the first request. init()
 * clears the process-wide tile cache and makes a new FakeDevice before each test, so request lists
 * and cache sizes start empty. worldX, worldY and tilesInView recompute the projection on their
 * own, giving the expected pixels and tile paths.
 */
#include "tests/support/fakedevice.h"
#include "views/map/maptiles.h"
#include "views/map/routetrack.h"

#include <QBuffer>
#include <QGeoCoordinate>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QtMath>
#include <QtTest>

#include <memory>

namespace {

const QUrl kScene(QStringLiteral("qrc:/qml/map.qml"));
// The fixed view size; tilesInView and the marker expectations assume the widget keeps exactly
// these pixels.
constexpr int kWidth = 710;
constexpr int kHeight = 320;

QByteArray pngTile()
{
    // One 256 px solid tile; tests compare served bodies byte for byte with a freshly encoded
    // copy.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

FakeDevice::Reply tileReply(const QByteArray &cacheControl = QByteArray())
{
    FakeDevice::Reply reply;
    reply.body = pngTile();
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    // Without an argument no Cache-Control header is sent.
    if (!cacheControl.isEmpty())
        reply.headers.append(qMakePair(QByteArray("Cache-Control"), cacheControl));
    return reply;
}

// World pixel x at a zoom where the world is 256 · 2^zoom px wide; at zoom 0, longitude 0 gives
// 128.
double worldX(double lon, int zoom)
{
    return (lon + 180.0) / 360.0 * 256.0 * std::pow(2.0, zoom);
}

double worldY(double lat, int zoom)
{
    const double s = std::sin(qDegreesToRadians(lat));
    // Web Mercator: log((1 + s) / (1 − s)) / 2 equals ln(tan(π/4 + φ/2)); latitude 0 gives half
    // the world's height, 128 at zoom 0, and north gets smaller y.
    return (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * 256.0 * std::pow(2.0, zoom);
}

// The scene as the incident dialog hosts it, but created in two steps so that the tile
// server can be pointed at the fake device before any tile is asked for.
struct Scene
{
    std::unique_ptr<QQuickWidget> widget;
    // These stay null if the component fails to start; tests check root before using them.
    QQuickItem *root = nullptr;
    QObject *map = nullptr;
    QObject *mouseArea = nullptr;

    Scene(const QVariantList &points, const QString &tileBase)
        : widget(std::make_unique<QQuickWidget>())
    {
        widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
        widget->setFixedSize(kWidth, kHeight);
        maptiles::prepareEngine(widget->engine());
        // With no points neither context property is set; the "no track" row then expects only
        // some valid centre.
        if (!points.isEmpty()) {
            widget->rootContext()->setContextProperty(QStringLiteral("mapCenter"), points.first());
            widget->rootContext()->setContextProperty(QStringLiteral("pointsList"), points);
        }
        auto *component = new QQmlComponent(widget->engine(), kScene, widget.get());
        // beginCreate builds the object without finishing it, so tileBaseUrl is set before
        // completeCreate lets the map start, and its first tile requests already go to tileBase.
        QObject *object = component->beginCreate(widget->rootContext());
        if (!object) {
            qWarning() << component->errors();
            return;
        }
        object->findChild<QObject *>(QStringLiteral("map"))->setProperty("tileBaseUrl", tileBase);
        component->completeCreate();
        // setContent hands the finished component and object to the widget, which then shows them.
        widget->setContent(kScene, component, object);
        widget->show();
        root = widget->rootObject();
        map = root->findChild<QObject *>(QStringLiteral("map"));
        mouseArea = root->findChild<QObject *>(QStringLiteral("mouseArea"));
    }

    QGeoCoordinate center() const { return map->property("center").value<QGeoCoordinate>(); }

    // The paths of the tiles the scene has asked for, by their image sources.
    QSet<QString> tileSources(const QString &base) const
    {
        QSet<QString> out;
        // Only children named tile with a non-empty source count; the base is cut off, so a match
        // looks like /15/x/y.png.
        for (QQuickItem *item : qobject_cast<QQuickItem *>(map)->childItems()) {
            const QString source = item->property("source").toUrl().toString();
            if (item->objectName() == QLatin1String("tile") && !source.isEmpty())
                out.insert(source.mid(base.size()));
        }
        return out;
    }

    // Halfway first, unless told to jump (then only the views before and after exist).
    void drag(QPoint from, QPoint move, bool halfway = true)
    {
        // button is the one that changed, buttons the state after the event: held during moves,
        // none after release.
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        if (halfway)
            mouse(QEvent::MouseMove, from + move / 2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, from + move, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, from + move, Qt::LeftButton, Qt::NoButton);
    }

    RouteTrack *track() const { return root->findChild<RouteTrack *>(QStringLiteral("track")); }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // Sent straight to the widget and handled before sendEvent returns, so results can be read
        // on the next line.
        QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &event);
    }

    void wheel(QPoint angleDelta)
    {
        const QPoint pos(kWidth / 2, kHeight / 2);
        // An angleDelta of 120 is one wheel notch; the event always lands at the view's centre.
        QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget.get(), &event);
    }
};

// The tiles a view centred on `c` at a whole `zoom` shows, as the server's paths; columns
// repeat round the world, rows stop at its top and bottom.
QSet<QString> tilesInView(const QGeoCoordinate &c, int zoom)
{
    // Tiles per row and column; columns are wrapped modulo this, so at zoom 1 column −1 becomes 1
    // and column 2 becomes 0, and repeats of a tile collapse into one path.
    const int count = 1 << zoom;
    const double left = worldX(c.longitude(), zoom) - kWidth / 2.0;
    const double top = worldY(c.latitude(), zoom) - kHeight / 2.0;
    QSet<QString> out;
    // Starts at the tile holding the left edge and goes on while a tile still starts left of the
    // right edge: left 300 with width 710 gives columns 1 to 3. Rows are clamped to 0 and count −
    // 1.
    for (int x = int(std::floor(left / 256)); x * 256 < left + kWidth; ++x)
        for (int y = std::max(0, int(std::floor(top / 256))); y * 256 < top + kHeight && y < count;
             ++y)
            out.insert(
                QStringLiteral("/%1/%2/%3.png").arg(zoom).arg((x % count + count) % count).arg(y));
    return out;
}

QVariantList track(const QList<QGeoCoordinate> &points)
{
    QVariantList out;
    for (const QGeoCoordinate &c : points)
        out.append(QVariant::fromValue(c));
    return out;
}

} // namespace

class TestMapScene : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Any warning mentioning map.qml, such as a QML error, fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("map\\.qml")));
        // The cache outlives each scene and engine, so it is emptied for every test.
        maptiles::clearCache();
        device = std::make_unique<FakeDevice>();
        // The default reply answers any path with a tile that has no Cache-Control.
        device->setFallback(tileReply());
    }

    void markers_data()
    {
        QTest::addColumn<QList<QGeoCoordinate>>("points");
        QTest::newRow("no track") << QList<QGeoCoordinate>{};
        QTest::newRow("one point") << QList<QGeoCoordinate>{{55.7539, 37.6208}};
        QTest::newRow("first point is the centre, later ones off it")
            << QList<QGeoCoordinate>{{55.7539, 37.6208}, {55.7560, 37.6250}, {55.7500, 37.6100}};
        QTest::newRow("equal points overlap")
            << QList<QGeoCoordinate>{{59.9386, 30.3141}, {59.9386, 30.3141}};
    }

    void markers()
    {
        QFETCH(QList<QGeoCoordinate>, points);
        Scene scene(track(points), device->baseUrl());
        QVERIFY(scene.root);
        // The map opens at zoom 15 whatever the track.
        QCOMPARE(scene.map->property("zoomLevel").toDouble(), 15.0);

        RouteTrack *track = scene.track();
        QVERIFY(track);
        QCOMPARE(track->count(), points.size());
        if (points.isEmpty()) {
            // No track: the map opens where a map opens by default.
            QVERIFY(scene.center().isValid());
            return;
        }
        QCOMPARE(scene.center().latitude(), points.first().latitude());
        QCOMPARE(scene.center().longitude(), points.first().longitude());

        const QGeoCoordinate c = points.first();
        for (int i = 0; i < points.size(); ++i) {
            // The point's disc is centred on it.
            const QPointF centre = track->mapToItem(scene.root, track->pointAt(i));
            // Expected: the view's centre plus the point's world-pixel offset from the first point
            // at zoom 15, within 0.01 px.
            const double ex =
                kWidth / 2.0 + worldX(points[i].longitude(), 15) - worldX(c.longitude(), 15);
            const double ey =
                kHeight / 2.0 + worldY(points[i].latitude(), 15) - worldY(c.latitude(), 15);
            QVERIFY2(qAbs(centre.x() - ex) < 0.01 && qAbs(centre.y() - ey) < 0.01,
                     qPrintable(QStringLiteral("marker %1 at %2,%3, expected %4,%5")
                                    .arg(i)
                                    .arg(centre.x())
                                    .arg(centre.y())
                                    .arg(ex)
                                    .arg(ey)));
        }
    }

    // The track is drawn where its points are, and follows a drag and a zoom.
    void trackInPicture()
    {
        const QGeoCoordinate c(55.7539, 37.6208);
        Scene scene(track({c}), device->baseUrl());
        QVERIFY(scene.root);
        // Waits until the window is exposed so that grabFramebuffer returns a drawn frame.
        QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
        const QPoint middle(kWidth / 2, kHeight / 2);
        const QColor red(Qt::red);
        // The first point is the centre, so the view's middle pixel is the track's red.
        QCOMPARE(scene.widget->grabFramebuffer().pixelColor(middle), red);

        // The drag moves the centre by degrees, not pixels: where the point went comes from
        // the track (checked against the projection above).
        scene.drag(middle, QPoint(60, 20));
        const QPoint dragged = scene.track()->pointAt(0).toPoint();
        // The bounds are loose because the drag moves the centre in degrees; the exact spot is
        // read back from the track instead.
        QVERIFY(dragged.x() > middle.x() + 50 && dragged.y() > middle.y() + 20);
        QImage picture = scene.widget->grabFramebuffer();
        QCOMPARE(picture.pixelColor(dragged), red);
        QVERIFY(picture.pixelColor(middle) != red);

        scene.wheel(QPoint(0, 120));
        const QPoint zoomed = scene.track()->pointAt(0).toPoint();
        // One notch up doubles the scale, so the point's offset from the middle doubles: 60 px
        // right becomes 120 px right, within 2 px for rounding.
        QVERIFY((zoomed - (middle + 2 * (dragged - middle))).manhattanLength() <= 2);
        picture = scene.widget->grabFramebuffer();
        QCOMPARE(picture.pixelColor(zoomed), red);
        QVERIFY(picture.pixelColor(dragged) != red);
    }

    void drag_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<double>("dLat");
        QTest::addColumn<double>("dLon");
        // At zoom 15 each pixel moves the centre 0.00005° against the drag: right lowers
        // longitude, down raises latitude. Each zoom level out doubles it.
        QTest::newRow("right at 15") << 15 << QPoint(100, 0) << 0.0 << -0.005;
        QTest::newRow("down at 15") << 15 << QPoint(0, 100) << 0.005 << 0.0;
        QTest::newRow("up-left at 15") << 15 << QPoint(-40, -60) << -0.003 << 0.002;
        QTest::newRow("right at 14 moves twice as far") << 14 << QPoint(100, 0) << 0.0 << -0.01;
    }

    void drag()
    {
        QFETCH(int, zoom);
        QFETCH(QPoint, move);
        QFETCH(double, dLat);
        QFETCH(double, dLon);
        const QGeoCoordinate start(55.7539, 37.6208);
        Scene scene(track({start}), device->baseUrl());
        QVERIFY(scene.root);
        QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
        scene.map->setProperty("zoomLevel", zoom);

        const QPoint from(300, 150);
        // The cursor is a closed hand only while the button is held.
        QCOMPARE(scene.mouseArea->property("cursorShape").toInt(), int(Qt::ArrowCursor));
        scene.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(scene.mouseArea->property("cursorShape").toInt(), int(Qt::ClosedHandCursor));
        // Intermediate moves do not accumulate: each is measured from the press.
        scene.mouse(QEvent::MouseMove, from + move / 2, Qt::NoButton, Qt::LeftButton);
        scene.mouse(QEvent::MouseMove, from + move, Qt::NoButton, Qt::LeftButton);
        scene.mouse(QEvent::MouseButtonRelease, from + move, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(scene.mouseArea->property("cursorShape").toInt(), int(Qt::ArrowCursor));

        // Had the half move been added to the full one, the shift would be 1.5 times dLat and dLon
        // and would miss by far more than 1e-9.
        QVERIFY(qAbs(scene.center().latitude() - (start.latitude() + dLat)) < 1e-9);
        QVERIFY(qAbs(scene.center().longitude() - (start.longitude() + dLon)) < 1e-9);
    }

    // Zoomed out, a drag of a few hundred pixels covers more than the world: the centre
    // stops at the map's top and bottom edge and goes round east and west, so the map
    // keeps its tiles and markers, drag after drag.
    void dragStaysInWorld_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::newRow("right") << QPoint(200, 0);
        QTest::newRow("left") << QPoint(-200, 0);
        QTest::newRow("down") << QPoint(0, 200);
        QTest::newRow("up") << QPoint(0, -200);
    }

    void dragStaysInWorld()
    {
        QFETCH(QPoint, move);
        const QList<QGeoCoordinate> points{{55.7539, 37.6208}, {59.9386, 30.3141}};
        Scene scene(track(points), device->baseUrl());
        QVERIFY(scene.root);
        QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
        scene.map->setProperty("zoomLevel", 1);

        // Degrees per pixel at zoom 1: 0.00005 · 2^14 = 0.8192, so each 200 px drag moves the
        // centre by 163.84°.
        const double factor = std::pow(2.0, 14) * 0.00005;
        double lat = points.first().latitude();
        double lon = points.first().longitude();
        for (int round = 1; round <= 3; ++round) {
            const QString what = QStringLiteral("drag %1").arg(round);
            scene.drag(QPoint(kWidth / 2, kHeight / 2), move);
            // Latitude stops at the Mercator limit ±85.05112878; a drag down from 55.7539 lands
            // there in the first round.
            lat = std::clamp(lat + move.y() * factor, -85.05112878, 85.05112878);
            // Longitude wraps into [−180, 180): dragging right from 37.6208 gives −126.2192, then
            // −290.0592, which wraps to 69.9408.
            lon = std::fmod(std::fmod(lon - move.x() * factor + 180, 360) + 360, 360) - 180;

            const QGeoCoordinate c = scene.center();
            QVERIFY2(c.isValid(), qPrintable(what));
            QVERIFY2(qAbs(c.latitude() - lat) < 1e-6, qPrintable(what));
            QVERIFY2(qAbs(c.longitude() - lon) < 1e-6, qPrintable(what));
            QVERIFY2(c.longitude() >= -180 && c.longitude() <= 180, qPrintable(what));

            // At zoom 1 the 710 px view is wider than the 512 px world, so columns repeat and wrap
            // in tilesInView.
            QCOMPARE(scene.tileSources(device->baseUrl()), tilesInView(c, 1));
            // Every marker must keep a finite position after the centre wraps or stops.
            for (int i = 0; i < scene.track()->count(); ++i)
                QVERIFY2(std::isfinite(scene.track()->pointAt(i).x()) &&
                             std::isfinite(scene.track()->pointAt(i).y()),
                         qPrintable(what));
        }
    }

    void wheel_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("expected");
        QTest::newRow("down") << 15 << QPoint(0, -120) << 14;
        QTest::newRow("up") << 15 << QPoint(0, 120) << 16;
        // A purely horizontal positive delta counts as a step in.
        QTest::newRow("horizontal only zooms in") << 15 << QPoint(120, 0) << 16;
        // Zoom stays within 1 to 18 at both ends.
        QTest::newRow("down at 1 stays") << 1 << QPoint(0, -120) << 1;
        QTest::newRow("up at 18 stays") << 18 << QPoint(0, 120) << 18;
    }

    void wheel()
    {
        QFETCH(int, zoom);
        QFETCH(QPoint, delta);
        QFETCH(int, expected);
        Scene scene(track({{55.7539, 37.6208}}), device->baseUrl());
        QVERIFY(scene.root);
        QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
        scene.map->setProperty("zoomLevel", zoom);
        scene.wheel(delta);
        QCOMPARE(scene.map->property("zoomLevel").toDouble(), double(expected));
    }

    // Only the tiles the view shows are asked for, with our User-Agent.
    void tiles()
    {
        const QGeoCoordinate c(55.7539, 37.6208);
        const double left = worldX(c.longitude(), 15) - kWidth / 2.0;
        const double top = worldY(c.latitude(), 15) - kHeight / 2.0;
        QSet<QString> expected;
        // Around this centre at zoom 15 no wrap and no top or bottom edge is near, so columns and
        // rows need no clamping here.
        for (int x = int(std::floor(left / 256)); x * 256 < left + kWidth; ++x)
            for (int y = int(std::floor(top / 256)); y * 256 < top + kHeight; ++y)
                expected.insert(QStringLiteral("/15/%1/%2.png").arg(x).arg(y));

        Scene scene(track({c}), device->baseUrl());
        QVERIFY(scene.root);
        QVERIFY(device->waitForRequests(int(expected.size())));
        QTest::qWait(200); // nothing more may follow

        QSet<QString> paths;
        for (const FakeDevice::Request &r : device->requests()) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.headers.value("user-agent"), QByteArray("TarnLocal/" TARN_VERSION));
            paths.insert(r.path);
        }
        // Equal sizes of the request list and the path set mean that no tile was asked for twice.
        QCOMPARE(device->requests().size(), expected.size());
        QCOMPARE(paths, expected);
    }

    // A pan asks only for the tiles that came into view; a zoom for those of the new level
    // that are in view.
    void tilesAfterPanAndZoom()
    {
        const QGeoCoordinate start(55.7539, 37.6208);
        Scene scene(track({start}), device->baseUrl());
        QVERIFY(scene.root);
        QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
        const QSet<QString> first = tilesInView(start, 15);
        QVERIFY(device->waitForRequests(int(first.size())));
        QTest::qWait(200);
        auto requested = [this] {
            QSet<QString> out;
            for (const FakeDevice::Request &r : device->requests())
                out.insert(r.path);
            return out;
        };
        QCOMPARE(requested(), first);

        device->clearRequests();
        // Jumps without the halfway move, so only the views before and after the drag ask for
        // tiles.
        scene.drag(QPoint(500, 200), QPoint(-300, -140), false);
        const QSet<QString> panned = tilesInView(scene.center(), 15);
        // Tiles already loaded before the pan must not be asked for again.
        const QSet<QString> added = panned - first;
        QVERIFY(!added.isEmpty());
        QVERIFY(device->waitForRequests(int(added.size())));
        QTest::qWait(200);
        QCOMPARE(requested(), added);
        // Tiles that left the view are gone from the map.
        QCOMPARE(scene.tileSources(device->baseUrl()), panned);

        device->clearRequests();
        scene.wheel(QPoint(0, 120));
        // After the zoom to 16 every request is for the new level's tiles in view, and no tile of
        // level 15 remains.
        const QSet<QString> zoomed = tilesInView(scene.center(), 16);
        QVERIFY(device->waitForRequests(int(zoomed.size())));
        QTest::qWait(200);
        QCOMPARE(requested(), zoomed);
        QCOMPARE(scene.tileSources(device->baseUrl()), zoomed);
    }

    void attribution()
    {
        Scene scene(track({{55.7539, 37.6208}}), device->baseUrl());
        QVERIFY(scene.root);
        auto *text = scene.root->findChild<QQuickItem *>(QStringLiteral("attribution"));
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), QStringLiteral("© OpenStreetMap contributors"));
        QVERIFY(text->isVisible());
        const QRectF box = text->parentItem()->mapRectToItem(
            scene.root, QRectF(0, 0, text->parentItem()->width(), text->parentItem()->height()));
        // The credit box's bottom right corner sits exactly on the view's.
        QCOMPARE(box.right(), double(kWidth));
        QCOMPARE(box.bottom(), double(kHeight));
    }

    // Tiles are kept in memory for the process: a second engine's manager (as in the next
    // incident dialog) answers a fresh tile from the cache without asking the server.
    void cacheSharedAcrossEngines()
    {
        // max-age lets a later request be answered from the cache while the tile is fresh.
        device->setFallback(tileReply("max-age=3600"));
        const QUrl url(device->baseUrl() + QStringLiteral("/15/1/2.png"));
        auto fetch = [&url](QQmlEngine &engine) {
            QNetworkReply *reply = engine.networkAccessManager()->get(QNetworkRequest(url));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            // A reply may finish before the spy exists; only an unfinished one is waited on, for
            // up to 5 s.
            if (!reply->isFinished())
                finished.wait(5000);
            const bool fromCache =
                reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            return qMakePair(fromCache, body);
        };
        QQmlEngine first;
        maptiles::prepareEngine(&first);
        const auto a = fetch(first);
        QVERIFY(!a.first);
        QCOMPARE(a.second, pngTile());
        // The first engine's request reaches the server once, and the cache then holds at least
        // the tile's bytes.
        QCOMPARE(device->requests().size(), 1);
        QVERIFY(maptiles::cachedBytes() >= a.second.size());

        QQmlEngine second;
        maptiles::prepareEngine(&second);
        const auto b = fetch(second);
        // The second engine gets the same bytes from the cache, and the server still saw only one
        // request.
        QVERIFY(b.first);
        QCOMPARE(b.second, a.second);
        QCOMPARE(device->requests().size(), 1);
    }

    // A tile the server forbids storing is not kept.
    void noStoreIsNotCached()
    {
        device->setFallback(tileReply("no-store"));
        QQmlEngine engine;
        maptiles::prepareEngine(&engine);
        QNetworkReply *reply = engine.networkAccessManager()->get(
            QNetworkRequest(QUrl(device->baseUrl() + QStringLiteral("/1/0/0.png"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        reply->deleteLater();
        // init() emptied the cache, so any stored byte would have come from this no-store reply.
        QCOMPARE(maptiles::cachedBytes(), 0);
    }

private:
    // Replaced in each init(), which destroys the previous test's server.
    std::unique_ptr<FakeDevice> device;
};

// QQuickWidget needs a widget application, which QTEST_MAIN creates.
QTEST_MAIN(TestMapScene)
#include "tst_mapscene.moc"
