/*
 * Turns a track's coordinates into a report picture. Valid points are projected to Web Mercator at
 * zoom 0, fitProjected picks the deepest zoom and top-left world pixel that frame them, and
 * tilesFor lists the tiles that view covers. render paints those tiles only when every one is at
 * hand, then the thinned line, one disc per 2 px cell and the end rings. TilePrefetch runs the
 * same projection, fit and padding, so the URLs it asks the network for are exactly the ones
 * render later looks up in the shared cache; it must therefore be created before render is called.
 */
#include "views/map/mapsnapshot.h"

#include "views/map/maptiles.h"
#include "views/map/mbtiles.h"
#include "views/map/tilesource.h"

#include <QGeoCoordinate>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mapsnapshot {

namespace {

constexpr double kTileSize = 256;
// Clamping keeps the sine below 1 in magnitude, so the log in project stays finite at the poles.
constexpr double kMaxLatitude = 85.05112878;
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 17;
constexpr int kPointZoom = 15; // the scene's own zoom on opening
constexpr double kDiscDiameter = 20;
constexpr double kRingWidth = 3;
constexpr double kHaloWidth = 1.5;
const QColor kBackground(0xe8, 0xe6, 0xe1);
const QColor kDiscColor(Qt::red);
const QColor kLineColor(255, 0, 0, 140);
const QColor kFirstColor(0x1b, 0x8a, 0x3c);
const QColor kLastColor(0x13, 0x38, 0x5f);
const QString kMbTilesPrefix = QStringLiteral("image://");

// Web Mercator at zoom 0: the world is 256 pixels square.
QPointF project(const QGeoCoordinate &c)
{
    const double lat = std::clamp(c.latitude(), -kMaxLatitude, kMaxLatitude);
    // Example: latitude 0, longitude 0 gives s = 0 and the point (128, 128), the centre of the
    // zoom-0 world.
    const double s = std::sin(lat * M_PI / 180);
    return {(c.longitude() + 180) / 360 * kTileSize,
            (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * kTileSize};
}

QList<QPointF> projected(const QVariantList &points)
{
    QList<QPointF> out;
    out.reserve(points.size());
    for (const QVariant &v : points) {
        const QGeoCoordinate c = v.value<QGeoCoordinate>();
        if (c.isValid())
            out.append(project(c));
    }
    return out;
}

// With no point the view centres world pixel (128, 128) at zoom 15. Otherwise it steps down from
// zoom 17 until the bounding box fits. Example: a box 0.01 px wide in a 600 px room gives 1310 at
// zoom 17 and 655 at 16, then fits at 15 with 327.
View fitProjected(const QList<QPointF> &world, const QSize &size, double padding)
{
    View view;
    if (world.isEmpty()) {
        view.zoom = kPointZoom;
        const double scale = std::ldexp(1.0, view.zoom);
        view.left = kTileSize / 2 * scale - size.width() / 2.0;
        view.top = kTileSize / 2 * scale - size.height() / 2.0;
        return view;
    }
    double minX = std::numeric_limits<double>::max();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (const QPointF &p : world) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // At least 1, so padding larger than the picture still leaves a target to fit against.
    const double roomX = std::max(1.0, size.width() - 2 * padding);
    const double roomY = std::max(1.0, size.height() - 2 * padding);
    int zoom = kPointZoom;
    // A box of zero span, such as one point or repeats of it, keeps the point zoom instead of
    // descending from 17.
    if (maxX > minX || maxY > minY) {
        zoom = kMaxZoom;
        // Stops at zoom 1 even if the track still overflows the room.
        while (zoom > kMinZoom && ((maxX - minX) * std::ldexp(1.0, zoom) > roomX ||
                                   (maxY - minY) * std::ldexp(1.0, zoom) > roomY))
            --zoom;
    }
    const double scale = std::ldexp(1.0, zoom);
    view.zoom = zoom;
    view.left = (minX + maxX) / 2 * scale - size.width() / 2.0;
    view.top = (minY + maxY) / 2 * scale - size.height() / 2.0;
    return view;
}

QImage tileImage(const QString &tileTemplate, const Tile &tile)
{
    if (tileTemplate.startsWith(kMbTilesPrefix)) {
        // An MBTiles template without a usable file yields a null image, which leaves the whole
        // picture on the background.
        const TileSource source = tilesource::current();
        if (source.kind != TileSource::Kind::MbTilesFile || !source.failure.isEmpty())
            return {};
        return mbtiles::read(source.path, source.maxZoom, tile.z, tile.x, tile.y).image;
    }
    // Only the shared cache is consulted; nothing is fetched here.
    const std::optional<QByteArray> body = maptiles::cachedTile(tileUrl(tileTemplate, tile));
    if (!body)
        return {};
    QImage image;
    image.loadFromData(*body);
    return image;
}

} // namespace

View fit(const QVariantList &points, const QSize &size, double padding)
{
    return fitProjected(projected(points), size, padding);
}

QList<Tile> tilesFor(const View &view, const QSize &size)
{
    QList<Tile> tiles;
    // Tiles per axis at this zoom.
    const int count = 1 << view.zoom;
    const int firstX = int(std::floor(view.left / kTileSize));
    // The -1 makes the last pixel column count, so a view ending exactly on a tile edge does not
    // ask for the next tile.
    const int lastX = int(std::floor((view.left + size.width() - 1) / kTileSize));
    // Rows are clamped to the world, but columns may run past either edge and are wrapped below.
    const int firstY = std::max(0, int(std::floor(view.top / kTileSize)));
    const int lastY =
        std::min(count - 1, int(std::floor((view.top + size.height() - 1) / kTileSize)));
    for (int y = firstY; y <= lastY; ++y) {
        for (int x = firstX; x <= lastX; ++x) {
            Tile t;
            t.z = view.zoom;
            // Example: count 2 and x = -1 give ((-1 % 2) + 2) % 2 = 1.
            t.x = ((x % count) + count) % count;
            t.y = y;
            // Negative when the view starts partway into a tile.
            t.at = QPoint(int(std::lround(x * kTileSize - view.left)),
                          int(std::lround(y * kTileSize - view.top)));
            tiles.append(t);
        }
    }
    return tiles;
}

QUrl tileUrl(const QString &tileTemplate, const Tile &tile)
{
    QString text = tileTemplate;
    text.replace(QLatin1String("{z}"), QString::number(tile.z))
        .replace(QLatin1String("{x}"), QString::number(tile.x))
        .replace(QLatin1String("{y}"), QString::number(tile.y));
    return QUrl(text);
}

Picture render(const QVariantList &points, const QSize &size, qreal scale,
               const QString &tileTemplate)
{
    Picture picture;
    // The buffer is in device pixels; the painter scale lets all drawing use logical pixels.
    picture.image = QImage((QSizeF(size) * scale).toSize(), QImage::Format_RGB32);
    picture.image.fill(kBackground);
    const QList<QPointF> world = projected(points);
    // 20 + 2 × (3 + 1.5) = 29 px keeps a ring and its halo inside the picture; TilePrefetch must
    // use the same value.
    const View view = fitProjected(world, size, kDiscDiameter + 2 * (kRingWidth + kHaloWidth));

    QPainter painter(&picture.image);
    painter.scale(scale, scale);
    // Without a point the view is nowhere in particular: no tiles for it.
    if (!tileTemplate.isEmpty() && !world.isEmpty()) {
        const QList<Tile> tiles = tilesFor(view, size);
        QList<QImage> images;
        for (const Tile &t : tiles) {
            QImage image = tileImage(tileTemplate, t);
            // The first missing tile ends the loop, since a partial set is never drawn.
            if (image.isNull())
                break;
            images.append(std::move(image));
        }
        // A map with holes reads as a broken one: tiles only when every one is there.
        if (!tiles.isEmpty() && images.size() == tiles.size()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (qsizetype i = 0; i < tiles.size(); ++i)
                painter.drawImage(QRectF(tiles[i].at, QSizeF(kTileSize, kTileSize)), images[i]);
            picture.tiles = true;
        }
    }
    if (world.isEmpty())
        return picture;

    // In picture pixels; a point that shares a pixel with the one drawn before adds nothing.
    const double worldScale = std::ldexp(1.0, view.zoom);
    QList<QPointF> at;
    at.reserve(world.size());
    for (const QPointF &p : world)
        at.append(QPointF(p.x() * worldScale - view.left, p.y() * worldScale - view.top));
    // Counts every valid point, including those the line skips.
    picture.points = int(at.size());

    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath line;
    line.moveTo(at.first());
    QPointF last = at.first();
    for (const QPointF &p : at) {
        if (std::abs(p.x() - last.x()) >= 1 || std::abs(p.y() - last.y()) >= 1) {
            line.lineTo(p);
            last = p;
        }
    }
    // Reaches the final point even when it lies within a pixel of the last vertex added.
    line.lineTo(at.last());
    painter.setPen(QPen(kLineColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);

    // One disc per 2 px cell: on a day-long track the discs overlap into one band anyway.
    QHash<quint64, bool> cells;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDiscColor);
    const double radius = kDiscDiameter / 2;
    for (const QPointF &p : at) {
        // x cell in the high 32 bits, y cell in the low; the pass through qint32 keeps negative
        // cells distinct. Example: (5, 3) lands in cell (2, 1).
        const quint64 cell = (quint64(quint32(qint32(std::floor(p.x() / 2)))) << 32) |
                             quint32(qint32(std::floor(p.y() / 2)));
        if (cells.contains(cell))
            continue;
        cells.insert(cell, true);
        painter.drawEllipse(p, radius, radius);
    }

    painter.setBrush(Qt::NoBrush);
    // 10 + 1.5 + 1.5 = 13, so the 6 px white pen spans radii 10 to 16 and meets the disc's edge.
    const double ring = radius + kHaloWidth + kRingWidth / 2;
    auto outline = [&painter](const QPointF &c, double r, const QColor &colour) {
        painter.setPen(QPen(Qt::white, kRingWidth + 2 * kHaloWidth));
        painter.drawEllipse(c, r, r);
        painter.setPen(QPen(colour, kRingWidth));
        painter.drawEllipse(c, r, r);
    };
    // The last point is drawn first so that the first point's ring lies on top of it.
    outline(at.last(), ring, kLastColor);
    const bool onLast = QLineF(at.first(), at.last()).length() < kRingWidth;
    // Points under 3 px apart would hide one ring, so the first one grows to 17.5.
    outline(at.first(), onLast ? ring + kRingWidth + kHaloWidth : ring, kFirstColor);
    return picture;
}

TilePrefetch::TilePrefetch(const QVariantList &points, const QSize &size,
                           const QString &tileTemplate, QObject *parent)
    : QObject(parent)
{
    // An MBTiles file is read directly and an empty template has no tiles, so neither has anything
    // to request.
    if (tileTemplate.isEmpty() || tileTemplate.startsWith(kMbTilesPrefix))
        return;
    const QList<QPointF> world = projected(points);
    // A track without a point has no view to ask tiles for.
    if (world.isEmpty())
        return;
    const View view = fitProjected(world, size, kDiscDiameter + 2 * (kRingWidth + kHaloWidth));
    for (const Tile &t : tilesFor(view, size)) {
        const QUrl url = tileUrl(tileTemplate, t);
        if (maptiles::cachedTile(url))
            continue;
        // The manager is made only once a tile is actually missing.
        if (!manager)
            manager = maptiles::newNetworkManager(this);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::PreferCache);
        QNetworkReply *reply = manager->get(request);
        // Once finished, the reply's body has gone into the shared cache through the manager's
        // cache.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        ++asked;
    }
}

TilePrefetch::~TilePrefetch()
{
    if (!manager)
        return;
    // Replies not yet deleted are still children of the manager; aborting them ends their
    // downloads before the manager is destroyed along with this object.
    for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
        reply->abort();
}

} // namespace mapsnapshot
