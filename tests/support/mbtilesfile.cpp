/*
 * Builds small MBTiles SQLite files and their tile images for tests, and checks a rendered picture
 * against the colour pattern those tiles make. Tiles are solid squares coloured by the parity of
 * their column and row, so neighbours always differ and a shifted or misplaced tile shows up as a
 * wrong colour. parityTilesAround turns a longitude and latitude box into Web Mercator tile ranges
 * for parityTiles, write stores the result, and checkParityPicture samples a picture of it and
 * counts matches, foreign colours and wrong tiles.
 */
#include "tests/support/mbtilesfile.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QLineF>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>
#include <QtMath>

#include <cmath>

namespace mbtilesfile {

namespace {

// Encodes into an in-memory buffer; JPEG gets quality 95, every other format Qt's default of -1.
QByteArray encode(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // For PNG, Qt reads a quality as little compression.
    image.save(&buffer, format, qstrcmp(format, "JPEG") == 0 ? 95 : -1);
    return buffer.data();
}

// Logs the SQL with the driver's error on failure and returns false, so callers can chain steps
// with && and skip the rest after the first failure.
bool exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    qWarning() << "mbtilesfile:" << sql << query.lastError().text();
    return false;
}

} // namespace

QByteArray solid(const QColor &colour, const char *format, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return encode(image, format);
}

// Always a 256×256 PNG cut into four 128-pixel quadrants.
QByteArray quarters(const QColor &topLeft, const QColor &topRight, const QColor &bottomLeft,
                    const QColor &bottomRight)
{
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 128, 128, topLeft);
    p.fillRect(128, 0, 128, 128, topRight);
    p.fillRect(0, 128, 128, 128, bottomLeft);
    p.fillRect(128, 128, 128, 128, bottomRight);
    p.end();
    return encode(image, "PNG");
}

bool write(const QString &path, const QList<Tile> &tiles, const Options &options)
{
    // Any earlier file is removed so the CREATE TABLE statements below do not meet existing
    // tables.
    QFile::remove(path);
    const QString name = QStringLiteral("mbtilesfile-writer");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            qWarning() << "mbtilesfile:" << db.lastError().text();
            ok = false;
        }
        QSqlQuery query(db);
        if (ok && options.wal)
            ok = exec(query, QStringLiteral("PRAGMA journal_mode=WAL"));
        ok = ok && exec(query, QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"));
        // Without a tiles table only an empty images table is made, and the tile loop below stops
        // before inserting anything.
        if (ok && options.tilesTable) {
            ok = exec(query, QStringLiteral("CREATE TABLE tiles (zoom_level INTEGER, "
                                            "tile_column INTEGER, tile_row INTEGER, "
                                            "tile_data BLOB)")) &&
                 exec(query, QStringLiteral("CREATE UNIQUE INDEX tile_index ON tiles "
                                            "(zoom_level, tile_column, tile_row)"));
        } else if (ok) {
            ok = exec(query, QStringLiteral("CREATE TABLE images (tile_data BLOB)"));
        }
        // Metadata and tiles go in one transaction; once ok is false every later step, the commit
        // included, is skipped.
        ok = ok && db.transaction();
        for (auto it = options.metadata.cbegin(); ok && it != options.metadata.cend(); ++it) {
            ok = query.prepare(QStringLiteral("INSERT INTO metadata VALUES (?, ?)"));
            query.addBindValue(it.key());
            query.addBindValue(it.value());
            ok = ok && query.exec();
        }
        for (const Tile &tile : tiles) {
            if (!ok || !options.tilesTable)
                break;
            ok = query.prepare(QStringLiteral("INSERT INTO tiles VALUES (?, ?, ?, ?)"));
            query.addBindValue(tile.zoom);
            query.addBindValue(tile.column);
            query.addBindValue(tile.row);
            query.addBindValue(tile.data);
            ok = ok && query.exec();
        }
        ok = ok && db.commit();
        if (!ok)
            qWarning() << "mbtilesfile:" << query.lastError().text() << db.lastError().text();
        // The query is finished and the connection closed, and both go out of scope, before
        // removeDatabase drops the fixed connection name, so the name is free for the next call.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QColor parityColour(int x, int y)
{
    // The index is (x & 1) + 2 * (y & 1): column 3, row 2 gives 1 + 0 = 1, the green entry.
    static const QColor colours[4] = {QColor(60, 140, 200), QColor(120, 200, 90),
                                      QColor(230, 170, 40), QColor(150, 100, 200)};
    return colours[(x & 1) + 2 * (y & 1)];
}

QList<Tile> parityTiles(int zoom, int x0, int x1, int y0, int y1)
{
    // Both ranges are inclusive; each colour is encoded once and its bytes shared, so there are at
    // most four encodings. The colour uses y, while the stored row is tmsRow(zoom, y).
    QHash<QRgb, QByteArray> encoded;
    QList<Tile> out;
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            const QColor colour = parityColour(x, y);
            QByteArray &data = encoded[colour.rgb()];
            if (data.isEmpty())
                data = solid(colour);
            out.append({zoom, x, tmsRow(zoom, y), data});
        }
    }
    return out;
}

namespace {
double worldTile(double lon, int zoom)
{
    // Fractional tile column: longitude 0 at zoom 2 gives 180 / 360 × 4 = 2.0.
    return (lon + 180.0) / 360.0 * std::pow(2.0, zoom);
}

double worldTileRow(double lat, int zoom)
{
    // Fractional Web Mercator row counted from the top: latitude 0 gives log(1) = 0, so 0.5 ×
    // 2^zoom, which is 2.0 at zoom 2.
    const double s = std::sin(qDegreesToRadians(lat));
    return (0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI)) * std::pow(2.0, zoom);
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    // Each of red, green and blue within the tolerance; alpha is not compared.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

QList<Tile> parityTilesAround(int zoom, double south, double west, double north, double east,
                              int margin)
{
    // North gives the smaller row, so it sets the lower y bound. Zoom 2, west 0, east 0, margin 1
    // gives columns 1 to 3.
    return parityTiles(zoom, int(worldTile(west, zoom)) - margin,
                       int(worldTile(east, zoom)) + margin,
                       int(worldTileRow(north, zoom)) - margin,
                       int(worldTileRow(south, zoom)) + margin);
}

PixelCheck checkParityPicture(const QImage &picture, double left, double top, int zoom,
                              int fileZoom, int tolerance)
{
    PixelCheck check;
    const QPointF centre(picture.width() / 2.0, picture.height() / 2.0);
    // left and top are the world pixel position of the picture's top-left corner at zoom; samples
    // fall every 7 pixels starting at 3.
    for (int py = 3; py < picture.height(); py += 7) {
        for (int px = 3; px < picture.width(); px += 7) {
            const double wx = left + px + 0.5;
            const double wy = top + py + 0.5;
            const double fx = std::fmod(wx, 256.0);
            const double fy = std::fmod(wy, 256.0);
            // Tiles meet at fractional pixels, where smoothing mixes the two.
            if (fx < 2 || fx > 254 || fy < 2 || fy > 254)
                continue;
            // A tile of the file covers 2^(zoom − fileZoom) rendered tiles per axis, so the shift
            // finds it: zoom 5, fileZoom 3, rendered column 13 gives 13 >> 2 = 3. zoom must not be
            // below fileZoom.
            const int tx = int(std::floor(wx / 256.0)) >> (zoom - fileZoom);
            const int ty = int(std::floor(wy / 256.0)) >> (zoom - fileZoom);
            const QColor seen = picture.pixelColor(px, py);
            const QColor expected = parityColour(tx, ty);
            if (near(seen, expected, tolerance)) {
                ++check.matched;
                // Matches within 60 pixels of the centre are also counted separately.
                if (QLineF(centre, QPointF(px, py)).length() < 60)
                    ++check.matchedNearCentre;
                if (!check.rowParities.contains(ty & 1))
                    check.rowParities.append(ty & 1);
                continue;
            }
            // A colour near none of the four parity colours counts as other; one near the wrong
            // parity colour is a mismatch.
            bool other = true;
            for (int i = 0; i < 4 && other; ++i)
                other = !near(seen, parityColour(i & 1, i >> 1), tolerance);
            if (other) {
                ++check.other;
                continue;
            }
            // Only the first mismatch is described; the post-increment makes the message get set
            // just once.
            if (check.mismatched++ == 0)
                check.firstMismatch = QStringLiteral("pixel %1,%2 (tile %3/%4/%5) shows %6, "
                                                     "expected %7")
                                          .arg(px)
                                          .arg(py)
                                          .arg(fileZoom)
                                          .arg(tx)
                                          .arg(ty)
                                          .arg(seen.name(), expected.name());
        }
    }
    return check;
}

} // namespace mbtilesfile
