#include "views/map/mbtiles.h"

#include "views/map/tilesource.h"

#include <QAtomicInteger>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
// Deep enough for any map; keeps 1 << zoom well inside an int.
constexpr int kMaxZoom = 24;
// A tile larger than this is no map tile: it is refused unread, or undecoded.
constexpr qint64 kMaxTileBytes = 4 * 1024 * 1024;
constexpr int kMaxTileSide = 4096;
// The most a scene asks a tile for: 256 px at a device pixel ratio of 4.
constexpr int kMaxRequestedSide = 1024;

// One connection for one piece of work in one thread: Qt's SQL connections belong to the
// thread that made them, and the image loader has a thread of its own.
class Connection
{
public:
    explicit Connection(const QString &path)
        : name(QStringLiteral("tarn-mbtiles-%1").arg(counter().fetchAndAddRelaxed(1)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
        // Read-only and immutable: SQLite takes no lock and keeps no journal, WAL index or
        // shared-memory file, so nothing is ever created beside the file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        uri.setQuery(QStringLiteral("mode=ro&immutable=1"));
        db.setDatabaseName(uri.toString(QUrl::FullyEncoded));
        if (!db.open())
            error = db.lastError().text();
    }

    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return error.isEmpty(); }
    QString errorText() const { return error; }
    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }

private:
    static QAtomicInteger<quint64> &counter()
    {
        static QAtomicInteger<quint64> n;
        return n;
    }

    const QString name;
    QString error;
};

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// What a tile that is neither PNG nor JPEG most likely is, for the reason shown.
QString describe(const QByteArray &data)
{
    if (data.startsWith("\x1f\x8b"))
        return QStringLiteral("сжатые данные, вероятно векторные плитки pbf");
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    if (data.startsWith("GIF8"))
        return QStringLiteral("GIF");
    return QStringLiteral("неизвестный формат");
}

// The metadata's attribution is often HTML (a link); the map shows it as plain text.
QString plainAttribution(const QString &value)
{
    const QString text = value.contains(QLatin1Char('<')) || value.contains(QLatin1Char('&'))
                             ? QTextDocumentFragment::fromHtml(value).toPlainText()
                             : value;
    return text.simplified();
}

QString metadataValue(const QSqlDatabase &db, const QString &name)
{
    QSqlQuery query(db);
    // A file without a metadata table simply has nothing to say.
    if (!query.prepare(QStringLiteral("SELECT value FROM metadata WHERE name = ?")))
        return QString();
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

// The part of `tile` that covers a tile `depth` zooms deeper, at (dx, dy) among the
// 2^depth × 2^depth parts, at `size`.
QImage scaledPart(const QImage &tile, int depth, qint64 dx, qint64 dy, const QSize &size)
{
    const qint64 w = tile.width();
    const qint64 h = tile.height();
    const QRect part(int((dx * w) >> depth), int((dy * h) >> depth), std::max<int>(1, int(w >> depth)),
                     std::max<int>(1, int(h >> depth)));
    return tile.copy(part).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString tooLarge(const QString &path, int z, int x, int y, const QString &what)
{
    return QStringLiteral("плитка %1/%2/%3 в файле слишком велика (%4): %5")
        .arg(z)
        .arg(x)
        .arg(y)
        .arg(what, shown(path));
}

} // namespace

namespace mbtiles {

const char *imageFormat(const QByteArray &data)
{
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return "PNG";
    if (data.startsWith("\xff\xd8\xff"))
        return "JPEG";
    return nullptr;
}

Info inspect(const QString &path)
{
    Info info;
    const QFileInfo file(path);
    if (!file.exists()) {
        info.failure = QStringLiteral("файл плиток не найден: %1").arg(shown(path));
        return info;
    }
    if (!file.isFile()) {
        info.failure = QStringLiteral("это не файл плиток: %1").arg(shown(path));
        return info;
    }
    if (file.size() == 0) {
        info.failure = QStringLiteral("файл плиток пуст: %1").arg(shown(path));
        return info;
    }
    {
        QFile header(path);
        if (!header.open(QIODevice::ReadOnly)) {
            info.failure = QStringLiteral("файл плиток не читается: %1 (%2)")
                               .arg(shown(path), header.errorString());
            return info;
        }
        if (header.read(16) != QByteArray("SQLite format 3\0", 16)) {
            info.failure =
                QStringLiteral("файл плиток не является базой SQLite (MBTiles): %1").arg(shown(path));
            return info;
        }
    }
    if (!QSqlDatabase::isDriverAvailable(kDriver)) {
        info.failure = QStringLiteral("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)");
        return info;
    }

    Connection connection(path);
    if (!connection.isOpen()) {
        info.failure = QStringLiteral("файл плиток не открывается: %1 (%2)")
                           .arg(shown(path), connection.errorText());
        return info;
    }
    const QSqlDatabase db = connection.database();
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT 1 FROM sqlite_master "
                                       "WHERE type IN ('table', 'view') AND name = 'tiles'"))) {
            info.failure = QStringLiteral("файл плиток не читается как база SQLite: %1 (%2)")
                               .arg(shown(path), query.lastError().text());
            return info;
        }
        if (!query.next()) {
            info.failure = QStringLiteral("в файле нет таблицы плиток tiles: %1").arg(shown(path));
            return info;
        }
    }
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT tile_data FROM tiles LIMIT 1"))) {
            info.failure = QStringLiteral("таблица плиток не читается: %1 (%2)")
                               .arg(shown(path), query.lastError().text());
            return info;
        }
        if (!query.next()) {
            info.failure = QStringLiteral("в файле нет ни одной плитки: %1").arg(shown(path));
            return info;
        }
        // The tiles' own bytes decide, not the metadata's "format".
        const QByteArray data = query.value(0).toByteArray();
        if (!imageFormat(data)) {
            info.failure = QStringLiteral("плитки в файле не PNG и не JPEG (%1): %2")
                               .arg(describe(data), shown(path));
            return info;
        }
    }
    {
        QSqlQuery query(db);
        // Each from the index's end: MIN and MAX side by side would scan the whole index.
        if (query.exec(QStringLiteral(
                "SELECT (SELECT zoom_level FROM tiles ORDER BY zoom_level ASC LIMIT 1), "
                "(SELECT zoom_level FROM tiles ORDER BY zoom_level DESC LIMIT 1)")) &&
            query.next()) {
            info.minZoom = query.value(0).toInt();
            info.maxZoom = query.value(1).toInt();
        }
    }
    info.attribution = plainAttribution(metadataValue(db, QStringLiteral("attribution")));
    return info;
}

Tile read(const QString &path, int maxZoom, int z, int x, int y, const QSize &size)
{
    Tile tile;
    if (z < 0 || z > kMaxZoom || x < 0 || y < 0 || x >= (1 << z) || y >= (1 << z))
        return tile;
    int depth = 0;
    if (maxZoom >= 0 && z > maxZoom)
        depth = z - maxZoom;
    const int fileZoom = z - depth;
    const int column = x >> depth;
    const int row = (1 << fileZoom) - 1 - (y >> depth); // TMS rows count from the bottom

    QByteArray data;
    {
        Connection connection(path);
        if (!connection.isOpen()) {
            tile.failure = QStringLiteral("файл плиток не открывается: %1 (%2)")
                               .arg(shown(path), connection.errorText());
            return tile;
        }
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        // SQLite tells a blob's length without reading it: an oversized one is never loaded.
        if (!query.prepare(
                QStringLiteral("SELECT length(tile_data), "
                               "CASE WHEN length(tile_data) <= ? THEN tile_data END "
                               "FROM tiles "
                               "WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?"))) {
            tile.failure = QStringLiteral("таблица плиток не читается: %1 (%2)")
                               .arg(shown(path), query.lastError().text());
            return tile;
        }
        query.addBindValue(kMaxTileBytes);
        query.addBindValue(fileZoom);
        query.addBindValue(column);
        query.addBindValue(row);
        if (!query.exec()) {
            tile.failure = QStringLiteral("таблица плиток не читается: %1 (%2)")
                               .arg(shown(path), query.lastError().text());
            return tile;
        }
        if (!query.next())
            return tile;
        const qint64 bytes = query.value(0).toLongLong();
        if (bytes > kMaxTileBytes) {
            tile.failure =
                tooLarge(path, fileZoom, column, y >> depth,
                         QStringLiteral("%1 байт, не больше %2").arg(bytes).arg(kMaxTileBytes));
            return tile;
        }
        data = query.value(1).toByteArray();
    }
    // A tile of another kind or a damaged one is one blank square, like a missing tile.
    const char *format = imageFormat(data);
    if (!format)
        return tile;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return tile;
    if (full.width() > kMaxTileSide || full.height() > kMaxTileSide) {
        tile.failure = tooLarge(path, fileZoom, column, y >> depth,
                                QStringLiteral("%1×%2 пикселей, не больше %3×%3")
                                    .arg(full.width())
                                    .arg(full.height())
                                    .arg(kMaxTileSide));
        return tile;
    }
    // Never larger than the scene draws it, nor than the file holds it.
    const QSize out = size.isValid() && !size.isEmpty() ? size.boundedTo(full) : full;
    // Deeper than the file, a part of the tile is shown: decoded no finer than that part
    // needs.
    const qint64 parts = qint64(1) << depth;
    const QSize decoded(int(std::min<qint64>(full.width(), out.width() * parts)),
                        int(std::min<qint64>(full.height(), out.height() * parts)));
    if (decoded != full)
        reader.setScaledSize(decoded);
    const QImage image = reader.read();
    if (image.isNull())
        return tile;
    tile.image = depth == 0 ? image : scaledPart(image, depth, x % parts, y % parts, out);
    return tile;
}

} // namespace mbtiles

MbTilesImageProvider::MbTilesImageProvider(const QString &path, int maxZoom)
    : QQuickImageProvider(QQuickImageProvider::Image,
                          QQmlImageProviderBase::ForceAsynchronousImageLoading)
    , path(path)
    , maxZoom(maxZoom)
{
}

QImage MbTilesImageProvider::requestImage(const QString &id, QSize *size,
                                          const QSize &requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    bool ok[3] = {false, false, false};
    const int z = parts.value(0).toInt(&ok[0]);
    const int x = parts.value(1).toInt(&ok[1]);
    const int y = parts.value(2).toInt(&ok[2]);
    if (parts.size() != 3 || !ok[0] || !ok[1] || !ok[2])
        return QImage();
    // Tiles are square: one side given stands for both; none, the size the scene draws.
    QSize wanted = requestedSize;
    if (wanted.width() <= 0)
        wanted.setWidth(wanted.height());
    if (wanted.height() <= 0)
        wanted.setHeight(wanted.width());
    if (wanted.isEmpty())
        wanted = QSize(mbtiles::kTileSize, mbtiles::kTileSize);
    wanted = wanted.boundedTo(QSize(kMaxRequestedSide, kMaxRequestedSide));
    const mbtiles::Tile tile = mbtiles::read(path, maxZoom, z, x, y, wanted);
    if (!tile.failure.isEmpty())
        tilesource::reportFailure(tile.failure);
    else if (!tile.image.isNull())
        tilesource::reportTileLoaded();
    if (size)
        *size = tile.image.size();
    return tile.image;
}
