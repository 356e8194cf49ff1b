// How long the incident dialog's route map takes to open (load the scene and render its first
// frame) and to follow a drag (one frame after a 3 px move), for tracks of 100 to 1,000,000
// points, each figure next to the 100-point figure of the same run. The scene as it drew the
// track before, one QML item per point, is timed in the same run for comparison. Then what
// the dialog does before the scene: getPoints for a day-long track.
// Then the whole incident dialog opening on a day-long track from an in-process fake device.
// Then the same scene with each tile source: none, an MBTiles file, and a tile server (the
// fake device, from the memory cache), and what reading one tile from the file costs.
// Usage: bench_map [--old-max N] [--screenshot FILE]
//   --old-max N        the old scene up to N points (default 10000: beyond, one size takes
//                      minutes)
//   --screenshot FILE  also save the incident dialog with the day-long track as a PNG
// Runs offscreen with the software scene graph unless QT_QPA_PLATFORM / QT_QUICK_BACKEND say
// otherwise; OpenGL: xvfb-run with QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=rhi
// QSG_RHI_BACKEND=opengl.
#include "api/httpclient.h"
#include "api/sensorservice.h"
#include "api/seriesreader.h"
#include "app/utils.h"
#include "tests/support/apitest.h"
#include "tests/support/fakedevice.h"
#include "tests/support/localonlyproxy.h"
#include "tests/support/mbtilesfile.h"
#include "views/statistics/alarmdialog.h"
#include "views/map/maptiles.h"
#include "views/map/mbtiles.h"
#include "views/map/routetrack.h"
#include "views/map/tilesource.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGeoCoordinate>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

const QUrl kScene(QStringLiteral("qrc:/qml/map.qml"));
const QUrl kOldScene(QStringLiteral("qrc:/bench/map_repeater.qml"));
constexpr int kWidth = 710;
constexpr int kHeight = 320;
constexpr int kPanFrames = 21;
constexpr int kLoads = 7;
const qint64 kSizes[] = {100, 1000, 10000, 86400, 1000000};

// One lap of a closed route round the centre of Moscow, about 4.4 km across: at zoom 15 the
// view shows a stretch of it next to its first point.
QVariantList track(qint64 n)
{
    QVariantList out;
    out.reserve(n);
    for (qint64 i = 0; i < n; ++i) {
        const double a = 2 * M_PI * double(i) / double(n);
        const double wobble = 1 + 0.08 * std::sin(7 * a);
        out.append(QVariant::fromValue(QGeoCoordinate(55.7539 + 0.02 * wobble * std::sin(a),
                                                      37.6208 + 0.035 * wobble * std::cos(a))));
    }
    return out;
}

// A day at 1 Hz of a vehicle going its rounds in a district about 2 km across, many times
// over the same streets, drifting a few hundred metres north-east over the day.
QVariantList dayRounds()
{
    QVariantList out;
    constexpr int kSeconds = 86400;
    out.reserve(kSeconds);
    for (int i = 0; i < kSeconds; ++i) {
        const double t = 2 * M_PI * double(i) / kSeconds;
        const double drift = double(i) / kSeconds;
        const double lat = 55.7539 + 0.007 * std::sin(11 * t) * std::cos(t) +
                           0.001 * std::sin(97 * t) + 0.002 * drift;
        const double lon = 37.6208 + 0.013 * std::sin(17 * t + 0.5) * std::sin(t + 0.3) +
                           0.0015 * std::cos(61 * t);
        out.append(QVariant::fromValue(QGeoCoordinate(lat, lon)));
    }
    return out;
}

// A plain street-map-like tile.
QByteArray pngTile()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 9));
    p.drawLine(0, 70, 256, 120);
    p.drawLine(160, 0, 110, 256);
    p.setPen(QPen(QColor(0xaa, 0xd3, 0xdf), 16));
    p.drawLine(0, 220, 256, 190);
    p.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Wall and processor time (all threads of the process) of one step.
struct Time
{
    double wall = 0;
    double cpu = 0;
};

class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall.start();
        cpu = std::clock();
    }
    Time elapsed() const
    {
        return {msSince(wall), double(std::clock() - cpu) * 1000 / CLOCKS_PER_SEC};
    }

private:
    QElapsedTimer wall;
    std::clock_t cpu = 0;
};

Time median(const std::vector<Time> &times)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Time &t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {median(wall), median(cpu)};
}

struct Figures
{
    Time load;
    Time pan;
};

void mouse(QQuickWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// The scene as the incident dialog hosts it, up to its first frame; the public server's
// tiles from `tileBase` when given.
std::unique_ptr<QQuickWidget> openScene(const QUrl &scene, const QVariantList &points,
                                        const QString &tileBase)
{
    auto widget = std::make_unique<QQuickWidget>();
    widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget->setFixedSize(kWidth, kHeight);
    maptiles::prepareEngine(widget->engine());
    widget->rootContext()->setContextProperty(QStringLiteral("mapCenter"), points.first());
    widget->rootContext()->setContextProperty(QStringLiteral("pointsList"), QVariant(points));
    auto *component = new QQmlComponent(widget->engine(), scene, widget.get());
    QObject *root = component->beginCreate(widget->rootContext());
    if (!root)
        qFatal("%s", qPrintable(component->errorString()));
    if (!tileBase.isEmpty())
        root->findChild<QObject *>(QStringLiteral("map"))->setProperty("tileBaseUrl", tileBase);
    component->completeCreate();
    widget->setContent(scene, component, root);
    widget->show();
    widget->grabFramebuffer();
    return widget;
}

// Median of `loads` openings, then the median of `pans` frames of a drag on the last one.
Figures measureScene(const QUrl &scene, const QVariantList &points, FakeDevice &tiles, int loads,
                     int pans)
{
    Figures out;
    std::vector<Time> times;
    std::unique_ptr<QQuickWidget> widget;
    for (int i = 0; i < loads; ++i) {
        widget.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Stopwatch watch;
        widget = openScene(scene, points, tiles.baseUrl());
        times.push_back(watch.elapsed());
    }
    out.load = median(times);

    // Let the tiles arrive, so that the pan frames draw them rather than wait for them.
    QElapsedTimer settle;
    settle.start();
    qsizetype seen = -1;
    while (settle.elapsed() < 3000 && seen != tiles.requests().size()) {
        seen = tiles.requests().size();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    widget->grabFramebuffer();

    times.clear();
    const QPoint from(kWidth / 2, kHeight / 2);
    mouse(widget.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= pans; ++i) {
        Stopwatch watch;
        mouse(widget.get(), QEvent::MouseMove, from + QPoint(3 * i, 2 * i), Qt::NoButton,
              Qt::LeftButton);
        widget->grabFramebuffer();
        times.push_back(watch.elapsed());
    }
    mouse(widget.get(), QEvent::MouseButtonRelease, from + QPoint(3 * pans, 2 * pans),
          Qt::LeftButton, Qt::NoButton);
    out.pan = median(times);
    return out;
}

// Tiles of the scene that are still loading; -1 while there is no scene.
int tilesLoading(QQuickWidget *widget)
{
    QObject *map = widget->rootObject()
                       ? widget->rootObject()->findChild<QObject *>(QStringLiteral("map"))
                       : nullptr;
    if (!map)
        return -1;
    int loading = 0;
    for (QQuickItem *item : qobject_cast<QQuickItem *>(map)->childItems())
        loading += item->objectName() == QLatin1String("tile") &&
                   item->property("status").toInt() == 2; // Image.Loading
    return loading;
}

struct SourceFigures
{
    Time load;          // up to the first frame (tiles may still be on their way)
    double inPlace = 0; // up to the first frame that shows every tile, wall ms
    double coldInPlace = 0;
    Time pan;
};

// The scene with the process's tile source, as measureScene; each opening also waits for
// its tiles and a frame that shows them.
SourceFigures measureSource(const QVariantList &points, int loads, int pans)
{
    SourceFigures out;
    std::vector<Time> times;
    std::vector<double> inPlace;
    std::unique_ptr<QQuickWidget> widget;
    for (int i = 0; i < loads; ++i) {
        widget.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Stopwatch watch;
        widget = openScene(kScene, points, QString());
        times.push_back(watch.elapsed());
        QElapsedTimer limit;
        limit.start();
        while (tilesLoading(widget.get()) != 0 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        widget->grabFramebuffer();
        inPlace.push_back(watch.elapsed().wall);
    }
    out.load = median(times);
    out.inPlace = median(inPlace);
    out.coldInPlace = inPlace.front();

    times.clear();
    const QPoint from(kWidth / 2, kHeight / 2);
    mouse(widget.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= pans; ++i) {
        Stopwatch watch;
        mouse(widget.get(), QEvent::MouseMove, from + QPoint(3 * i, 2 * i), Qt::NoButton,
              Qt::LeftButton);
        widget->grabFramebuffer();
        times.push_back(watch.elapsed());
    }
    mouse(widget.get(), QEvent::MouseButtonRelease, from + QPoint(3 * pans, 2 * pans),
          Qt::LeftButton, Qt::NoButton);
    out.pan = median(times);
    return out;
}

QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" ms");
}

QString ratio(double v, double base)
{
    return QString::number(v / base, 'f', 2) + QLatin1Char('x');
}

QByteArray pointsReply(const QVariantList &points)
{
    QJsonArray time;
    QJsonArray lat;
    QJsonArray lon;
    for (int i = 0; i < points.size(); ++i) {
        const QGeoCoordinate c = points.at(i).value<QGeoCoordinate>();
        time.append(1767200000 + i);
        lat.append(c.latitude());
        lon.append(c.longitude());
    }
    return QJsonDocument(QJsonObject{{"time", time}, {"latitude", lat}, {"longitude", lon}})
        .toJson(QJsonDocument::Compact);
}

template <typename F> double medianMs(int rounds, F &&f)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(msSince(t));
    }
    return median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    // The incident dialog's scene asks the public tile server until told otherwise.
    QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory);
    qint64 oldMax = 10000;
    QString screenshot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--old-max")
            oldMax = QByteArray(argv[i + 1]).toLongLong();
        else if (QByteArray(argv[i]) == "--screenshot")
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
    }

    FakeDevice tiles;
    FakeDevice::Reply tile;
    tile.body = pngTile();
    tile.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    tile.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    tiles.setFallback(tile);

    QTextStream out(stdout);
    out << "route map " << kWidth << "x" << kHeight << ", platform "
        << QGuiApplication::platformName() << ", scene graph "
        << qEnvironmentVariable("QT_QUICK_BACKEND") << " "
        << qEnvironmentVariable("QSG_RHI_BACKEND") << "\n"
        << "load+first frame: median of " << kLoads << " openings (100 points: " << 3 * kLoads
        << ", 1,000,000 points: 3); pan "
        << "frame: median of " << kPanFrames << " frames of a drag\n"
        << "old scene: one QML item per point, as shipped before; 10,000 points and more: one "
        << "opening and 5 frames\n"
        << "ms wall, (ratio to 100 points), [processor time of all threads, ratio]\n";
    // Warm-up: the engine's first scene, the tile cache and the font cache.
    // The same drag, so that every size finds the tiles it passes in the cache.
    measureScene(kScene, track(100), tiles, 3, kPanFrames);
    measureScene(kOldScene, track(100), tiles, 3, kPanFrames);

    auto cell = [](const Time &t, const Time &base) {
        return ms(t.wall) + QStringLiteral(" (") + ratio(t.wall, base.wall) +
               QStringLiteral(") [") + ratio(t.cpu, base.cpu) + QStringLiteral("]");
    };
    out << qSetFieldWidth(8) << Qt::right << "points" << qSetFieldWidth(28) << "load+first frame"
        << "pan frame" << qSetFieldWidth(4) << "|" << qSetFieldWidth(34) << "old: load+first frame"
        << qSetFieldWidth(32) << "pan frame" << qSetFieldWidth(0) << "\n";
    out.flush();
    Figures base;
    Figures oldBase;
    double worst = 0;
    double worstCpu = 0;
    for (const qint64 n : kSizes) {
        const QVariantList points = track(n);
        // The baseline of every ratio gets more openings: its figure is the smallest.
        const int loads = n == kSizes[0] ? 3 * kLoads : n > 100000 ? 3 : kLoads;
        const Figures f = measureScene(kScene, points, tiles, loads, kPanFrames);
        if (n == kSizes[0])
            base = f;
        out << qSetFieldWidth(8) << n << qSetFieldWidth(28) << cell(f.load, base.load)
            << cell(f.pan, base.pan) << qSetFieldWidth(4) << "|";
        if (n == 86400) {
            worst = std::max(f.load.wall / base.load.wall, f.pan.wall / base.pan.wall);
            worstCpu = std::max(f.load.cpu / base.load.cpu, f.pan.cpu / base.pan.cpu);
        }
        if (n <= oldMax) {
            out.flush();
            const bool large = n >= 10000;
            const Figures o =
                measureScene(kOldScene, points, tiles, large ? 1 : kLoads, large ? 5 : kPanFrames);
            if (n == kSizes[0])
                oldBase = o;
            out << qSetFieldWidth(34) << cell(o.load, oldBase.load) << qSetFieldWidth(32)
                << cell(o.pan, oldBase.pan);
        } else {
            out << qSetFieldWidth(34) << "not run";
        }
        out << qSetFieldWidth(0) << "\n";
        out.flush();
    }

    // What the dialog does before the scene, for a day at 1 Hz.
    const QVariantList day = track(86400);
    QByteArray body = pointsReply(day);
    FakeDevice device;
    device.setReply("POST", QStringLiteral("/data/geo/getPoints"), FakeDevice::Reply::json(body));
    utils::API_URL = device.baseUrl();
    HttpClient client;
    SensorService service(&client);
    constexpr int kRounds = 7;
    const double request = medianMs(kRounds, [&] {
        if (service.getPoints(0, 1).size() != day.size())
            qFatal("getPoints lost points");
    });
    const double read = medianMs(kRounds, [&] {
        QVariantList points;
        QByteArray copy = body;
        seriesreader::readPoints(copy, &points);
    });
    const double jsonOnly = medianMs(kRounds, [&] { QJsonDocument::fromJson(body); });
    std::vector<QGeoCoordinate> plain;
    for (const QVariant &v : day)
        plain.push_back(v.value<QGeoCoordinate>());
    const double listOnly = medianMs(kRounds, [&] {
        QVariantList list;
        list.reserve(qsizetype(plain.size()));
        for (const QGeoCoordinate &c : plain)
            list.append(QVariant::fromValue(QGeoCoordinate(c.latitude(), c.longitude())));
    });
    RouteTrack item;
    const double ingest = medianMs(kRounds, [&] { item.setPoints(QVariant(day)); });
    out << "getPoints, 86400 points (" << body.size() << " bytes), median of " << kRounds << ":\n"
        << "  request + read + coordinate list  " << ms(request) << "\n"
        << "  read + coordinate list alone      " << ms(read) << "\n"
        << "  of which the coordinate list      " << ms(listOnly) << "\n"
        << "  baseline: QJsonDocument::fromJson " << ms(jsonOnly) << " (" << ratio(read, jsonOnly)
        << " for the read)\n"
        << "  the track item taking the list    " << ms(ingest)
        << " (projection and Z order, inside load+first frame)\n";
    // The whole dialog on a day-long track: the series (one sample a minute here), the track,
    // the alarm bounds, the chart and the scene up to its first frame.
    const QVariantList rounds = dayRounds();
    device.setReply("POST", QStringLiteral("/data/geo/getPoints"),
                    FakeDevice::Reply::json(pointsReply(rounds)));
    QList<qint64> keys;
    QList<int> values;
    for (int i = 0; i < 1440; ++i) {
        keys.append(1767200000 + i * 60);
        values.append(60 + int(20 * std::sin(i / 100.0)));
    }
    device.setReply("POST", QStringLiteral("/data/getDeviceSensorData"),
                    FakeDevice::Reply::json(apitest::seriesReply(keys, values)));
    device.setReply("POST", QStringLiteral("/data/getDeviceSensors"),
                    FakeDevice::Reply::json(QByteArray(R"({"sensors": []})")));
    device.setFallback(tile);
    std::unique_ptr<alarmdialog> dialog;
    std::vector<Time> opens;
    for (int i = 0; i < 5; ++i) {
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Stopwatch watch;
        dialog = std::make_unique<alarmdialog>(
            nullptr, QStringLiteral("SPEED"), QStringLiteral("Скорость"),
            QStringLiteral("NAVIGATION"), QStringLiteral("31.12.2025 15:00"),
            QStringLiteral("01.01.2026 15:00"), &service);
        dialog->show();
        dialog->findChild<QQuickWidget *>(QStringLiteral("map"))->grabFramebuffer();
        opens.push_back(watch.elapsed());
    }
    const Time open = median(opens);
    out << "incident dialog, 86400 points, median of 5: open up to the map's first frame "
        << ms(open.wall) << " [processor " << ms(open.cpu) << "]\n";
    if (!screenshot.isEmpty()) {
        auto *map = dialog->findChild<QQuickWidget *>(QStringLiteral("map"));
        map->rootObject()
            ->findChild<QObject *>(QStringLiteral("map"))
            ->setProperty("tileBaseUrl", device.baseUrl());
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!dialog->grab().save(screenshot))
            qFatal("cannot write %s", qPrintable(screenshot));
        out << "saved " << screenshot << "\n";
    }
    dialog.reset();

    // Tile sources, on the day-long track. An MBTiles file of the area round the track (the
    // same street-like tile everywhere, as the fake server's), a tile server (the fake
    // device: its tiles in memory by now), and none (a source without tiles).
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("moscow.mbtiles"));
    {
        QList<mbtilesfile::Tile> area = mbtilesfile::parityTilesAround(15, 55.70, 37.55, 55.81,
                                                                        37.70, 3);
        for (mbtilesfile::Tile &t : area)
            t.data = tile.body;
        if (!mbtilesfile::write(file, area))
            qFatal("cannot write %s", qPrintable(file));
    }
    TileSource none;
    none.kind = TileSource::Kind::UrlTemplate;
    const TileSource fromFile = TileSource::fromText(file);
    if (!fromFile.failure.isEmpty())
        qFatal("%s", qPrintable(fromFile.failure));
    const TileSource fromServer =
        TileSource::fromText(tiles.baseUrl() + QStringLiteral("/{z}/{x}/{y}.png"));
    struct Row
    {
        const char *name;
        TileSource source;
    };
    const Row rows[] = {{"no tiles", none}, {"MBTiles file", fromFile},
                        {"tile server (memory cache)", fromServer}};
    out << "tile sources, 86400 points, median of " << kLoads << " openings and " << kPanFrames
        << " pan frames; (ratio to no tiles) [processor, ratio]\n";
    out << qSetFieldWidth(28) << Qt::left << "source" << Qt::right << "load+first frame"
        << qSetFieldWidth(22) << "tiles in place" << qSetFieldWidth(16) << "(first opening)"
        << qSetFieldWidth(28) << "pan frame" << qSetFieldWidth(0) << "\n";
    SourceFigures noTiles;
    for (const Row &row : rows) {
        tilesource::setCurrent(row.source);
        const SourceFigures f = measureSource(day, kLoads, kPanFrames);
        if (row.source.urlTemplate.isEmpty())
            noTiles = f;
        out << qSetFieldWidth(28) << Qt::left << row.name << Qt::right
            << cell(f.load, noTiles.load) << qSetFieldWidth(22)
            << ms(f.inPlace) + QStringLiteral(" (") + ratio(f.inPlace, noTiles.inPlace) +
                   QStringLiteral(")")
            << qSetFieldWidth(16) << ms(f.coldInPlace) << qSetFieldWidth(28)
            << cell(f.pan, noTiles.pan) << qSetFieldWidth(0) << "\n";
        out.flush();
    }
    tilesource::setCurrent(TileSource::publicServer());

    // One tile from the file, as the scene's loader thread reads it: open, query, decode.
    QList<QPoint> cells;
    for (int x = 19812; x < 19818; ++x)
        for (int y = 10240; y < 10250; ++y)
            cells.append(QPoint(x, y));
    int missing = 0;
    int next = 0;
    const double tileRead = medianMs(5 * int(cells.size()), [&] {
        const QPoint c = cells.at(next++ % cells.size());
        missing += mbtiles::read(file, fromFile.maxZoom, 15, c.x(), c.y()).image.isNull();
    });
    const double deeper = medianMs(int(cells.size()), [&] {
        const QPoint c = cells.at(next++ % cells.size());
        missing += mbtiles::read(file, fromFile.maxZoom, 17, 4 * c.x() + 1, 4 * c.y() + 2)
                       .image.isNull();
    });
    const double decodeOnly = medianMs(5 * int(cells.size()), [&] {
        if (QImage::fromData(tile.body, "PNG").isNull())
            ++missing;
    });
    if (missing)
        qFatal("%d tiles missing from the file", missing);
    out << "MBTiles, one tile (open read-only, query, decode), median of " << 5 * cells.size()
        << ": " << ms(tileRead) << "; two zooms deeper (scaled up) " << ms(deeper)
        << "; baseline: decoding the PNG alone " << ms(decodeOnly) << " ("
        << ratio(tileRead, decodeOnly)
        << "); a frame at 60 Hz is 16.67 ms, and reads run in the scene's image loading thread\n";

    out << "processor time, worst 86400/100 ratio: " << QString::number(worstCpu, 'f', 2) << "\n";
    out << "worst 86400/100 ratio: " << QString::number(worst, 'f', 2) << "\n";
    return 0;
}
