#include "views/map/maptiles.h"

#include "views/map/mbtiles.h"
#include "views/map/routetrack.h"
#include "views/map/tilesource.h"

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQmlNetworkAccessManagerFactory>
#include <qqml.h>

#include <optional>

namespace {

// Several hundred screens of tiles; the least recently used go first beyond that.
constexpr qint64 kCacheLimitBytes = 64 * 1024 * 1024;

// Shared by every network manager of the process. QML loads images in a thread of its
// own, so the store is locked.
class TileStore
{
public:
    static TileStore &instance()
    {
        static TileStore store;
        return store;
    }

    QNetworkCacheMetaData metaData(const QUrl &url) const
    {
        QMutexLocker lock(&mutex);
        const auto it = entries.constFind(url);
        return it == entries.cend() ? QNetworkCacheMetaData() : it->meta;
    }

    void updateMetaData(const QNetworkCacheMetaData &meta)
    {
        QMutexLocker lock(&mutex);
        const auto it = entries.find(meta.url());
        if (it != entries.end())
            it->meta = meta;
    }

    std::optional<QByteArray> body(const QUrl &url)
    {
        QMutexLocker lock(&mutex);
        const auto it = entries.find(url);
        if (it == entries.end())
            return std::nullopt;
        it->lastUse = ++clock;
        return it->body;
    }

    bool remove(const QUrl &url)
    {
        QMutexLocker lock(&mutex);
        return removeLocked(url);
    }

    void insert(const QNetworkCacheMetaData &meta, const QByteArray &body)
    {
        if (body.size() > kCacheLimitBytes)
            return;
        QMutexLocker lock(&mutex);
        removeLocked(meta.url());
        entries.insert(meta.url(), Entry{meta, body, ++clock});
        bytes += body.size();
        while (bytes > kCacheLimitBytes) {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->lastUse < oldest->lastUse)
                    oldest = it;
            bytes -= oldest->body.size();
            entries.erase(oldest);
        }
    }

    qint64 size() const
    {
        QMutexLocker lock(&mutex);
        return bytes;
    }

    void clear()
    {
        QMutexLocker lock(&mutex);
        entries.clear();
        bytes = 0;
    }

private:
    struct Entry
    {
        QNetworkCacheMetaData meta;
        QByteArray body;
        quint64 lastUse = 0;
    };

    bool removeLocked(const QUrl &url)
    {
        const auto it = entries.find(url);
        if (it == entries.end())
            return false;
        bytes -= it->body.size();
        entries.erase(it);
        return true;
    }

    mutable QMutex mutex;
    QHash<QUrl, Entry> entries;
    qint64 bytes = 0;
    quint64 clock = 0;
};

// The network manager's view of the shared store; QNetworkAccessManager applies the
// HTTP caching rules (freshness, revalidation, no-store) on top of it.
class MemoryCache : public QAbstractNetworkCache
{
public:
    using QAbstractNetworkCache::QAbstractNetworkCache;

    QNetworkCacheMetaData metaData(const QUrl &url) override
    {
        return TileStore::instance().metaData(url);
    }

    void updateMetaData(const QNetworkCacheMetaData &meta) override
    {
        TileStore::instance().updateMetaData(meta);
    }

    QIODevice *data(const QUrl &url) override
    {
        const std::optional<QByteArray> body = TileStore::instance().body(url);
        if (!body)
            return nullptr;
        auto *buffer = new QBuffer;
        buffer->setData(*body);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    bool remove(const QUrl &url) override
    {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it.value().url() == url) {
                it.key()->deleteLater();
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        return TileStore::instance().remove(url);
    }

    qint64 cacheSize() const override { return TileStore::instance().size(); }

    QIODevice *prepare(const QNetworkCacheMetaData &meta) override
    {
        // saveToDisk is false for replies that may not be stored at all (no-store).
        if (!meta.isValid() || !meta.url().isValid() || !meta.saveToDisk())
            return nullptr;
        auto *buffer = new QBuffer(this);
        buffer->open(QIODevice::WriteOnly);
        pending.insert(buffer, meta);
        return buffer;
    }

    void insert(QIODevice *device) override
    {
        const auto it = pending.find(device);
        if (it == pending.end())
            return;
        if (auto *buffer = qobject_cast<QBuffer *>(device))
            TileStore::instance().insert(it.value(), buffer->data());
        pending.erase(it);
        device->deleteLater();
    }

    void clear() override
    {
        qDeleteAll(pending.keys());
        pending.clear();
        TileStore::instance().clear();
    }

private:
    QHash<QIODevice *, QNetworkCacheMetaData> pending;
};

// Whether the tile server gives tiles, as the map's note shows it. Runs in the thread that
// loads the tile, before the scene hears of the outcome.
void noteOutcome(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::NoError:
        tilesource::reportTileLoaded();
        return;
    case QNetworkReply::OperationCanceledError: // the view moved on before it arrived
    case QNetworkReply::ContentNotFoundError:   // a server without a tile for this place
        return;
    default:
        break;
    }
    const QString host = reply->url().host();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0) {
        tilesource::reportFailure(
            QStringLiteral("сервер плиток %1 ответил %2 %3")
                .arg(host)
                .arg(status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    } else {
        tilesource::reportFailure(
            QStringLiteral("сервер плиток %1 недоступен: %2").arg(host, reply->errorString()));
    }
}

class TileNetworkManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        QNetworkRequest ours(request);
        ours.setHeader(QNetworkRequest::UserAgentHeader, maptiles::userAgent());
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, ours, outgoingData);
        connect(reply, &QNetworkReply::finished, reply, [reply] { noteOutcome(reply); });
        return reply;
    }
};

// Called from the GUI thread and from QML's image loader thread; holds no state.
class TileNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *manager = new TileNetworkManager(parent);
        manager->setCache(new MemoryCache);
        return manager;
    }
};

} // namespace

namespace maptiles {

QByteArray userAgent()
{
    return QByteArrayLiteral("TarnLocal/" TARN_VERSION);
}

void prepareEngine(QQmlEngine *engine)
{
    static TileNetworkFactory factory;
    engine->setNetworkAccessManagerFactory(&factory);
    static const int trackType = qmlRegisterType<RouteTrack>("TarnLocal.Map", 1, 0, "RouteTrack");
    Q_UNUSED(trackType)

    engine->rootContext()->setContextProperty(QStringLiteral("tileSource"),
                                              TileSourceStatus::instance());
    const TileSource source = tilesource::current();
    if (source.kind == TileSource::Kind::MbTilesFile && source.failure.isEmpty() &&
        !engine->imageProvider(QLatin1String(tilesource::kMbTilesProvider)))
        engine->addImageProvider(QLatin1String(tilesource::kMbTilesProvider),
                                 new MbTilesImageProvider(source.path, source.maxZoom));

    // A tile that cannot be loaded (no network, server down) just leaves its square
    // empty; it is not worth a line on the console per tile (the map's note and one line
    // from the tile source tell why). Anything else the scene says still goes out as a
    // warning.
    engine->setOutputWarningsToStandardError(false);
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings) {
            // The scene's only images are its tiles.
            if (warning.description().startsWith(QLatin1String("QML Image:")))
                continue;
            qWarning().noquote() << warning.toString();
        }
    });
}

QNetworkAccessManager *newNetworkManager(QObject *parent)
{
    auto *manager = new TileNetworkManager(parent);
    manager->setCache(new MemoryCache);
    return manager;
}

std::optional<QByteArray> cachedTile(const QUrl &url)
{
    return TileStore::instance().body(url);
}

qint64 cachedBytes()
{
    return TileStore::instance().size();
}

void clearCache()
{
    TileStore::instance().clear();
}

} // namespace maptiles
