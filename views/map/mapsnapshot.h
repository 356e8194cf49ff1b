#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantList>

class QNetworkAccessManager;

// The route map as a picture, for a report: the whole track in view, drawn as the scene
// draws it (a red disc on every point, a thin line between them, rings on the first and the
// last point) on the tiles of the process's tile source, where they can be had without
// waiting: from the shared tile cache or the MBTiles file.
namespace mapsnapshot {

// What part of the world a picture shows: a whole zoom, and the world pixel (at that zoom) at
// its top left corner.
struct View
{
    int zoom = 15;
    double left = 0;
    double top = 0;
};

// The deepest zoom (1 to 17) that shows every valid point of `points` inside `size` with
// `padding` pixels to spare, centred on them; zoom 15 on a single point. The first point of
// an empty track is nowhere: the view then shows zoom 15 round (0, 0).
View fit(const QVariantList &points, const QSize &size, double padding);

struct Tile
{
    int z = 0;
    int x = 0; // wrapped into the world
    int y = 0;
    QPoint at; // where its top left corner goes, in picture pixels
};
// The tiles a view of `size` needs.
QList<Tile> tilesFor(const View &view, const QSize &size);

// `tileTemplate` with {z}, {x} and {y} filled in.
QUrl tileUrl(const QString &tileTemplate, const Tile &tile);

struct Picture
{
    QImage image;
    // Every tile the view needs was drawn; false: the plain background (the note belongs on it).
    bool tiles = false;
    int points = 0; // valid points drawn
};

// Draws the picture `size` pixels large at `scale` device pixels per pixel; without a valid
// point, the plain background alone. `tileTemplate`
// is what the scene loads tiles by (an http(s) URL template, or image://mbtiles/… for the
// process's MBTiles file); empty: no tiles.
Picture render(const QVariantList &points, const QSize &size, qreal scale,
               const QString &tileTemplate);

// Asks the tile server for the tiles of the report's view that the cache does not hold, so
// that they may arrive while the report waits for something else; nothing is waited for,
// and nothing asked for a track without a valid point.
// Destroying it abandons what has not arrived.
class TilePrefetch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TilePrefetch)

public:
    TilePrefetch(const QVariantList &points, const QSize &size, const QString &tileTemplate,
                 QObject *parent = nullptr);
    ~TilePrefetch() override;

    int requested() const { return asked; }

private:
    QNetworkAccessManager *manager = nullptr;
    int asked = 0;
};

} // namespace mapsnapshot
