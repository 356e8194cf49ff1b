#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

// Raster tiles from an MBTiles file (one SQLite database, table "tiles" with rows in TMS
// order). The file is only ever opened read-only and as immutable, so SQLite writes
// nothing beside it (no journal, no WAL index); each read opens its own connection, so
// any thread may read.
namespace mbtiles {

struct Info
{
    QString failure; // empty: the file can serve tiles
    QString attribution;
    int minZoom = -1;
    int maxZoom = -1;
};

// Checks that `path` is an MBTiles file with PNG or JPEG tiles (whatever its metadata
// says) and reads what the map needs to know about it.
Info inspect(const QString &path);

struct Tile
{
    QImage image;    // null: no tile (see failure)
    QString failure; // set when the file could not be read at all
};

// The side of a tile as the map scene draws it, in device-independent pixels.
inline constexpr int kTileSize = 256;

// The tile (z, x, y) in the scheme web maps use (row 0 at the top), at `size` (never
// larger than the file holds it). Deeper than `maxZoom`, the part of the deepest tile that
// covers it, scaled up. A blob or an image beyond a sane bound is a failure.
Tile read(const QString &path, int maxZoom, int z, int x, int y,
          const QSize &size = QSize(kTileSize, kTileSize));

// "PNG", "JPEG", or null for anything else.
const char *imageFormat(const QByteArray &data);

} // namespace mbtiles

// Serves image://mbtiles/z/x/y for the map scene, on the engine's image loading thread, at
// the size the scene asks for (its tile size at the device pixel ratio).
class MbTilesImageProvider : public QQuickImageProvider
{
public:
    MbTilesImageProvider(const QString &path, int maxZoom);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    const QString path;
    const int maxZoom;
};
