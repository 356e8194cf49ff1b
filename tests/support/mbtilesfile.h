#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

// Small MBTiles files for tests and benchmarks, written with Qt SQL's SQLite driver.
namespace mbtilesfile {

// A tile image of one colour, encoded ("PNG" or "JPEG").
QByteArray solid(const QColor &colour, const char *format = "PNG", int size = 256);
// A tile whose four quarters have the given colours: top left, top right, bottom left,
// bottom right.
QByteArray quarters(const QColor &topLeft, const QColor &topRight, const QColor &bottomLeft,
                    const QColor &bottomRight);

struct Tile
{
    int zoom = 0;
    int column = 0;
    int row = 0; // TMS: counted from the bottom of the world
    QByteArray data;
};

// The TMS row of the tile a web map calls (z, x, y).
inline int tmsRow(int zoom, int y)
{
    return (1 << zoom) - 1 - y;
}

struct Options
{
    QMap<QString, QString> metadata;
    bool wal = false;        // the database in write-ahead-log mode
    bool tilesTable = true;  // false: a database without the tiles table
};

// Writes a new file at `path` (replacing one that is there); false on failure.
bool write(const QString &path, const QList<Tile> &tiles, const Options &options = {});

// Tiles that tell where they belong: the colour of tile (x, y) of a web map (row 0 at the
// top) follows the parity of x and y, so a row read upside down (TMS not flipped) or a
// column out of place shows another colour. None of the colours is near red, white or
// black, what the route is drawn with.
QColor parityColour(int x, int y);
// Such tiles at `zoom` for columns x0..x1 and rows y0..y1 (web map rows).
QList<Tile> parityTiles(int zoom, int x0, int x1, int y0, int y1);
// The same around the given area (degrees), `margin` tiles wider on every side.
QList<Tile> parityTilesAround(int zoom, double south, double west, double north, double east,
                              int margin);

// A picture of the map checked against parity tiles of `fileZoom`: the view's world pixel
// at its top left (`left`, `top`) at a whole `zoom` (deeper than the file: its tiles
// scaled up). Every 7th pixel is looked at, away from tile edges;
// one that shows the colour of another tile is a mismatch, one that shows none of them (the
// route, the credits) is left out.
struct PixelCheck
{
    int matched = 0;
    int mismatched = 0;
    int other = 0;
    int matchedNearCentre = 0; // within 60 px of the view's centre (the route's first point)
    QList<int> rowParities;    // parities of the rows whose colour was seen (0, 1 or both)
    QString firstMismatch;
};
PixelCheck checkParityPicture(const QImage &picture, double left, double top, int zoom,
                              int fileZoom, int tolerance);

} // namespace mbtilesfile
