// The route map with tiles from other sources than the public server: a depot's tile server
// given as a URL template, an MBTiles file, and the note the map shows when no tiles can be
// had.
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/mbtilesfile.h"
#include "tests/support/procmem.h"
#include "views/map/maptiles.h"
#include "views/map/routetrack.h"
#include "views/map/tilesource.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGeoCoordinate>
#include <QHoverEvent>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>

#include <memory>

class TestMapTileSources : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void serverTemplate();
    void mbtilesUnderTheTrack_data();
    void mbtilesUnderTheTrack();
    void unavailableNote_data();
    void unavailableNote();
    void noteLeavesWhenTilesCome();
    void largeTilesDecodedAtTheDrawnSize();

private:
    QTemporaryDir dir;
};

namespace {

const QUrl kScene(QStringLiteral("qrc:/qml/map.qml"));
constexpr int kWidth = 710;
constexpr int kHeight = 320;
const QGeoCoordinate kCentre(55.7539, 37.6208);
const QString kNote = QStringLiteral("Подложка карты недоступна");

double worldX(double lon, double zoom)
{
    return (lon + 180.0) / 360.0 * 256.0 * std::pow(2.0, zoom);
}

double worldY(double lat, double zoom)
{
    const double s = std::sin(qDegreesToRadians(lat));
    return (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * 256.0 * std::pow(2.0, zoom);
}

FakeDevice::Reply tileReply()
{
    FakeDevice::Reply reply;
    reply.body = mbtilesfile::solid(QColor(200, 220, 200));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    reply.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    return reply;
}

// The tiles a view centred on `c` at a whole `zoom` shows, as "z/x/y".
QSet<QString> tilesInView(const QGeoCoordinate &c, int zoom)
{
    const double left = worldX(c.longitude(), zoom) - kWidth / 2.0;
    const double top = worldY(c.latitude(), zoom) - kHeight / 2.0;
    QSet<QString> out;
    for (int x = int(std::floor(left / 256)); x * 256 < left + kWidth; ++x)
        for (int y = int(std::floor(top / 256)); y * 256 < top + kHeight; ++y)
            out.insert(QStringLiteral("%1/%2/%3").arg(zoom).arg(x).arg(y));
    return out;
}

// Counts what goes to stderr about the map's tiles, for the duration of a test.
class NoteLines
{
public:
    NoteLines()
    {
        count = 0;
        previous = qInstallMessageHandler(&NoteLines::handler);
    }
    ~NoteLines() { qInstallMessageHandler(previous); }
    int lines() const { return count; }
    QString last() const { return lastLine; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.startsWith(kNote)) {
            ++count;
            lastLine = text;
        }
        if (previous)
            previous(type, context, text);
    }
    static inline int count = 0;
    static inline QString lastLine;
    static inline QtMessageHandler previous = nullptr;
};

// The scene as the incident dialog hosts it, with the process's tile source; the public
// server's address may be pointed elsewhere before any tile is asked for.
struct Scene
{
    std::unique_ptr<QQuickWidget> widget;
    QQuickItem *root = nullptr;
    QObject *map = nullptr;

    explicit Scene(const QList<QGeoCoordinate> &points, const QString &publicBase = QString())
        : widget(std::make_unique<QQuickWidget>())
    {
        widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
        widget->setFixedSize(kWidth, kHeight);
        maptiles::prepareEngine(widget->engine());
        QVariantList list;
        for (const QGeoCoordinate &c : points)
            list.append(QVariant::fromValue(c));
        widget->rootContext()->setContextProperty(QStringLiteral("mapCenter"), list.first());
        widget->rootContext()->setContextProperty(QStringLiteral("pointsList"), list);
        auto *component = new QQmlComponent(widget->engine(), kScene, widget.get());
        QObject *object = component->beginCreate(widget->rootContext());
        if (!object) {
            qWarning() << component->errors();
            return;
        }
        if (!publicBase.isEmpty())
            object->findChild<QObject *>(QStringLiteral("map"))->setProperty("tileBaseUrl",
                                                                             publicBase);
        component->completeCreate();
        widget->setContent(kScene, component, object);
        widget->show();
        root = widget->rootObject();
        map = root->findChild<QObject *>(QStringLiteral("map"));
    }

    QList<QQuickItem *> tiles() const
    {
        QList<QQuickItem *> out;
        for (QQuickItem *item : qobject_cast<QQuickItem *>(map)->childItems())
            if (item->objectName() == QLatin1String("tile") &&
                !item->property("source").toUrl().isEmpty())
                out.append(item);
        return out;
    }

    // Every tile in view has loaded or failed.
    bool settled() const
    {
        const QList<QQuickItem *> list = tiles();
        for (QQuickItem *tile : list)
            if (tile->property("status").toInt() == 2) // Image.Loading
                return false;
        return !list.isEmpty();
    }

    int readyTiles() const
    {
        int n = 0;
        for (QQuickItem *tile : tiles())
            n += tile->property("status").toInt() == 1; // Image.Ready
        return n;
    }

    QQuickItem *item(const char *name) const
    {
        return root->findChild<QQuickItem *>(QLatin1String(name));
    }

    // The world pixel at the view's top left corner.
    QPointF topLeft() const
    {
        const QGeoCoordinate c = map->property("center").value<QGeoCoordinate>();
        const double zoom = map->property("zoomLevel").toDouble();
        return {worldX(c.longitude(), zoom) - kWidth / 2.0,
                worldY(c.latitude(), zoom) - kHeight / 2.0};
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &event);
    }

    void drag(QPoint from, QPoint move)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, from + move, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, from + move, Qt::LeftButton, Qt::NoButton);
    }
};

} // namespace

void TestMapTileSources::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("map\\.qml")));
    QVERIFY(dir.isValid());
    maptiles::clearCache();
}

void TestMapTileSources::cleanup()
{
    tilesource::setCurrent(TileSource::publicServer());
}

// A depot's tile server: the tiles in view from its own path, with our User-Agent, kept in
// the same memory cache as the public server's, and its host in the credits.
void TestMapTileSources::serverTemplate()
{
    FakeDevice server;
    server.setFallback(tileReply());
    const QString url = server.baseUrl() + QStringLiteral("/depot/osm/{z}/{x}/{y}.png");
    const TileSource source = TileSource::fromText(url);
    QCOMPARE(source.kind, TileSource::Kind::UrlTemplate);
    QVERIFY(source.failure.isEmpty());
    tilesource::setCurrent(source);

    const QSet<QString> expected = tilesInView(kCentre, 15);
    auto requested = [&server] {
        QSet<QString> out;
        for (const FakeDevice::Request &r : server.requests()) {
            out.insert(r.path.mid(QStringLiteral("/depot/osm/").size()).chopped(4));
            if (r.headers.value("user-agent") != QByteArray("TarnLocal/" TARN_VERSION) ||
                !r.path.startsWith(QStringLiteral("/depot/osm/")) ||
                !r.path.endsWith(QStringLiteral(".png")))
                out.insert(QStringLiteral("unexpected: ") + r.path + QLatin1Char(' ') +
                           QString::fromLatin1(r.headers.value("user-agent")));
        }
        return out;
    };
    {
        Scene scene({kCentre});
        QVERIFY(scene.root);
        QVERIFY(server.waitForRequests(int(expected.size())));
        QTRY_VERIFY(scene.settled());
        QTest::qWait(200); // nothing more may follow
        QCOMPARE(server.requests().size(), expected.size());
        QCOMPARE(requested(), expected);
        QCOMPARE(scene.readyTiles(), int(expected.size()));
        QCOMPARE(scene.item("attribution")->property("text").toString(),
                 QStringLiteral("Плитки: 127.0.0.1:%1").arg(server.port()));
        QVERIFY(!scene.item("tilesUnavailable")->isVisible());

        // A pan asks only for what came into view.
        server.clearRequests();
        scene.drag(QPoint(500, 200), QPoint(-300, 0));
        const QGeoCoordinate moved = scene.map->property("center").value<QGeoCoordinate>();
        const QSet<QString> added = tilesInView(moved, 15) - expected;
        QVERIFY(!added.isEmpty());
        QVERIFY(server.waitForRequests(int(added.size())));
        QTest::qWait(200);
        QCOMPARE(requested(), added);
    }
    // The next dialog's map finds them in memory.
    server.clearRequests();
    Scene again({kCentre});
    QVERIFY(again.root);
    QTRY_COMPARE(again.readyTiles(), int(expected.size()));
    QCOMPARE(server.requests().size(), 0);
}

void TestMapTileSources::mbtilesUnderTheTrack_data()
{
    QTest::addColumn<int>("zoom");
    QTest::newRow("zoom 15, the file's own") << 15;
    QTest::newRow("zoom 17, the file's scaled up") << 17;
}

// Tiles from a file, each row and column in its own colour, lie under the route where
// they belong: the colour around the track is that of the tile there, and the rows above
// and below a tile edge differ as in the file (TMS rows read bottom up).
void TestMapTileSources::mbtilesUnderTheTrack()
{
    QFETCH(int, zoom);
    const QString file = dir.filePath(QStringLiteral("moscow.mbtiles"));
    QVERIFY(mbtilesfile::write(file,
                               mbtilesfile::parityTilesAround(15, kCentre.latitude(),
                                                              kCentre.longitude(),
                                                              kCentre.latitude(),
                                                              kCentre.longitude(), 3)));
    tilesource::setCurrent(TileSource::fromText(file));
    QVERIFY(TileSourceStatus::instance()->unavailableReason().isEmpty());

    const QGeoCoordinate east(kCentre.latitude() + 0.0004, kCentre.longitude() + 0.002);
    Scene scene({kCentre, east});
    QVERIFY(scene.root);
    QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
    scene.map->setProperty("zoomLevel", zoom);
    QTRY_VERIFY(scene.settled());
    QCOMPARE(scene.readyTiles(), int(tilesInView(kCentre, zoom).size()));
    for (QQuickItem *tile : scene.tiles())
        QVERIFY(tile->property("source").toString().startsWith(QStringLiteral("image://mbtiles/")));

    const QImage picture = scene.widget->grabFramebuffer();
    const QPointF topLeft = scene.topLeft();
    const mbtilesfile::PixelCheck check =
        mbtilesfile::checkParityPicture(picture, topLeft.x(), topLeft.y(), zoom, 15, 2);
    QVERIFY2(check.mismatched == 0, qPrintable(check.firstMismatch));
    QVERIFY2(check.matched > 3000, qPrintable(QString::number(check.matched)));
    QVERIFY2(check.matchedNearCentre > 50, qPrintable(QString::number(check.matchedNearCentre)));
    // Rows above and below a tile edge (at zoom 17 one row of the file's covers the view).
    QCOMPARE(check.rowParities.size(), zoom == 15 ? 2 : 1);
    // The route is still drawn over the tiles.
    QCOMPARE(picture.pixelColor(kWidth / 2, kHeight / 2), QColor(Qt::red));
    // A file without an attribution gets no credit line.
    QCOMPARE(scene.item("attribution")->property("text").toString(), QString());
    QVERIFY(!scene.item("attribution")->parentItem()->isVisible());
    QVERIFY(!scene.item("tilesUnavailable")->isVisible());
}

void TestMapTileSources::unavailableNote_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<QString>("reason");
    QTest::newRow("MBTiles path that does not exist") << "missing" << "файл плиток не найден";
    QTest::newRow("not an MBTiles file") << "text" << "не является базой SQLite";
    QTest::newRow("template server refusing") << "refusing" << "сервер плиток 127.0.0.1 недоступен";
    QTest::newRow("template server failing") << "failing" << "сервер плиток 127.0.0.1 ответил 502";
    QTest::newRow("public server unreachable") << "public" << "сервер плиток 127.0.0.1 недоступен";
}

// No tiles: the plain background and the track, one note in the corner with the reason on
// hovering, one line on stderr, and no box.
void TestMapTileSources::unavailableNote()
{
    QFETCH(QString, case_);
    QFETCH(QString, reason);
    BoxRecorder boxes;
    NoteLines stderrLines;
    FakeDevice server;
    FakeDevice::Reply failure;
    failure.status = 502;
    failure.reason = "Bad Gateway";
    server.setFallback(failure);
    if (case_ != QLatin1String("failing"))
        server.setRefusing(true);

    QString publicBase;
    if (case_ == QLatin1String("missing")) {
        tilesource::setCurrent(TileSource::fromText(dir.filePath(QStringLiteral("missing.mbtiles"))));
    } else if (case_ == QLatin1String("text")) {
        const QString file = dir.filePath(QStringLiteral("notes.mbtiles"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database\n");
        f.close();
        tilesource::setCurrent(TileSource::fromText(file));
    } else if (case_ == QLatin1String("public")) {
        tilesource::setCurrent(TileSource::publicServer());
        publicBase = server.baseUrl();
    } else {
        tilesource::setCurrent(
            TileSource::fromText(server.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png")));
    }

    Scene scene({kCentre}, publicBase);
    QVERIFY(scene.root);
    QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
    QQuickItem *note = scene.item("tilesUnavailable");
    QVERIFY(note);
    QTRY_VERIFY(note->isVisible());
    const QString why = note->property("toolTip").toString();
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(scene.item("tilesUnavailableText")->property("text").toString(), kNote);
    // In the corner, small.
    const QRectF box = note->mapRectToItem(scene.root, QRectF(0, 0, note->width(), note->height()));
    QVERIFY(box.left() < 10 && box.top() < 10);
    QVERIFY(box.width() < kWidth / 2 && box.height() < 30);

    // Wait until every tile has failed: still one note, one line.
    QTRY_VERIFY(scene.tiles().isEmpty() || scene.settled());
    QTest::qWait(100);
    QCOMPARE(scene.readyTiles(), 0);
    QCOMPARE(stderrLines.lines(), 1);
    QCOMPARE(stderrLines.last(), kNote + QStringLiteral(": ") + why);
    QCOMPARE(scene.root->findChildren<QQuickItem *>(QStringLiteral("tilesUnavailable")).size(), 1);

    // The reason shows on hovering over the note.
    QQuickItem *tip = scene.item("tilesUnavailableToolTip");
    auto pointAt = [&scene](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, scene.widget->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(scene.widget.get(), &move);
    };
    pointAt(QPoint(kWidth / 2, kHeight - 40));
    QTRY_VERIFY(!tip->isVisible());
    pointAt(box.center().toPoint());
    QTRY_VERIFY(tip->isVisible());
    QCOMPARE(tip->childItems().first()->property("text").toString(), why);

    const QImage picture = scene.widget->grabFramebuffer();
    QCOMPARE(picture.pixelColor(kWidth / 2, kHeight / 2), QColor(Qt::red));
    QCOMPARE(picture.pixelColor(kWidth / 2 + 100, kHeight / 2 + 60), QColor(0xe8, 0xe6, 0xe1));
    QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
}

// A server that comes back: the note goes as soon as tiles arrive again.
void TestMapTileSources::noteLeavesWhenTilesCome()
{
    FakeDevice server;
    server.setFallback(tileReply());
    server.setRefusing(true);
    tilesource::setCurrent(
        TileSource::fromText(server.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png")));
    Scene scene({kCentre});
    QVERIFY(scene.root);
    QQuickItem *note = scene.item("tilesUnavailable");
    QTRY_VERIFY(note->isVisible());

    server.setRefusing(false);
    scene.drag(QPoint(500, 200), QPoint(-300, 0)); // new tiles come into view
    QTRY_VERIFY(scene.readyTiles() > 0);
    QTRY_VERIFY(!note->isVisible());
}

namespace {
// Resident memory; in the sanitizer's build, whose quarantine keeps freed memory resident,
// the heap in use.
double memoryMiB()
{
#if defined(TARN_SANITIZE_BUILD)
    return double(procmem::heapInUseBytes()) / (1024.0 * 1024.0);
#else
    return double(procmem::residentKiB()) / 1024.0;
#endif
}
} // namespace

// An MBTiles file of 4096 × 4096 px tiles (zooms 0 to 2): the dialog's map decodes them at
// the size it draws them, so its memory stays that of a map of ordinary tiles.
void TestMapTileSources::largeTilesDecodedAtTheDrawnSize()
{
    const QString file = dir.filePath(QStringLiteral("large.mbtiles"));
    {
        const QByteArray large = mbtilesfile::solid(QColor(200, 220, 200), "PNG", 4096);
        QList<mbtilesfile::Tile> tiles;
        for (int z = 0; z <= 2; ++z)
            for (int x = 0; x < (1 << z); ++x)
                for (int y = 0; y < (1 << z); ++y)
                    tiles.append({z, x, y, large});
        QVERIFY(mbtilesfile::write(file, tiles));
    }
    tilesource::setCurrent(TileSource::fromText(file));
    QVERIFY(TileSourceStatus::instance()->unavailableReason().isEmpty());

    QElapsedTimer took;
    took.start();
    const double before = memoryMiB();
    Scene scene({kCentre});
    QVERIFY(scene.root);
    QVERIFY(QTest::qWaitForWindowExposed(scene.widget.get()));
    // Zoom 1: the four tiles of the world, each asked for once however often it repeats.
    scene.map->setProperty("zoomLevel", 1);
    QTRY_VERIFY_WITH_TIMEOUT(scene.settled(), 20000);
    const double grown = memoryMiB() - before;
    const QList<QQuickItem *> tiles = scene.tiles();
    qInfo("4096 px tiles: %d in view, %.1f MiB grown, %lld ms", int(tiles.size()), grown,
          took.elapsed());
    QCOMPARE(scene.readyTiles(), int(tiles.size()));
    // The image each tile holds, in device-independent pixels.
    for (QQuickItem *tile : tiles)
        QVERIFY2(
            tile->implicitWidth() <= 256 && tile->implicitHeight() <= 256,
            qPrintable(
                QStringLiteral("%1×%2").arg(tile->implicitWidth()).arg(tile->implicitHeight())));
    QVERIFY2(grown < 80.0, qPrintable(QString::number(grown, 'f', 1)));
    QVERIFY(!scene.item("tilesUnavailable")->isVisible());
}

QTEST_MAIN(TestMapTileSources)
#include "tst_maptilesources.moc"
