#pragma once

#include <QObject>
#include <QString>

// Where the route map's raster tiles come from, chosen once at start-up: the public
// OpenStreetMap server, a tile server of the operator's own given as a URL template, or an
// MBTiles file. Every map of the process uses the same source.
struct TileSource
{
    enum class Kind { PublicServer, UrlTemplate, MbTilesFile };

    Kind kind = Kind::PublicServer;
    // UrlTemplate: as given, with {z}, {x} and {y}.
    QString urlTemplate;
    // MbTilesFile: the file, and the deepest zoom it holds (deeper views scale it up).
    QString path;
    int maxZoom = -1;
    // What the map's corner credits; empty: nothing.
    QString attribution;
    // Why no tiles can be had from it, known before any tile is asked for; empty when
    // they may be.
    QString failure;

    static TileSource publicServer();
    // A URL with {z}, {x} and {y} (http or https) or the path of an MBTiles file; an
    // MBTiles file is opened and checked here, read-only.
    static TileSource fromText(const QString &text);
};

// What the map scene binds to, as its context property "tileSource". One object for the
// process, living in the GUI thread; tile loaders in other threads report through the
// functions below.
class TileSourceStatus : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TileSourceStatus)
    // True: the scene names the public server's tiles itself.
    Q_PROPERTY(bool publicServer READ publicServer NOTIFY changed)
    // Other sources: the tile URL with {z}, {x} and {y}; empty: no tiles at all.
    Q_PROPERTY(QString urlTemplate READ urlTemplate NOTIFY changed)
    Q_PROPERTY(QString attribution READ attribution NOTIFY changed)
    // Empty while tiles can be had; otherwise why not, for the note in the map's corner.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY changed)

public:
    static TileSourceStatus *instance();

    bool publicServer() const;
    QString urlTemplate() const;
    QString attribution() const;
    QString unavailableReason() const;

signals:
    void changed();

private:
    explicit TileSourceStatus(QObject *parent = nullptr);
};

namespace tilesource {

// The image provider id (image://mbtiles/z/x/y) that serves an MBTiles file's tiles.
inline constexpr char kMbTilesProvider[] = "mbtiles";

// The note the map shows when no tiles can be had.
QString unavailableText();

TileSource current();
// Makes `source` the process's tile source; a failure known already goes to stderr.
void setCurrent(const TileSource &source);

// Outcomes of single tiles, from any thread. A tile that arrives clears an earlier
// failure; a failure shows the note (its reason goes to stderr once per source). A tile
// the source simply does not hold is neither.
void reportTileLoaded();
void reportFailure(const QString &reason);

} // namespace tilesource
