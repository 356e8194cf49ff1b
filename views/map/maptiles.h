#pragma once

#include <QByteArray>

#include <optional>

class QNetworkAccessManager;
class QObject;
class QQmlEngine;
class QUrl;

// What the route map needs from the engine that hosts it: the tile server asks every
// application for a User-Agent of its own and for tiles to be cached. The console keeps
// nothing on disk, so tiles live in one in-memory cache shared by every map of the
// process (each engine, and the engine's image loader thread, gets its own network
// manager, all backed by the same store).
namespace maptiles {

QByteArray userAgent();

// Must be called before the engine loads anything from the network. Also makes the scene's
// own types (import TarnLocal.Map) and the process's tile source (context property
// "tileSource", and the image provider of an MBTiles file) known.
void prepareEngine(QQmlEngine *engine);

// A network manager like the scene's: the same User-Agent, the same shared cache.
QNetworkAccessManager *newNetworkManager(QObject *parent);
// The body of a tile the shared cache holds, without asking the network.
std::optional<QByteArray> cachedTile(const QUrl &url);

// Bytes of tiles held by the shared cache (for tests and benchmarks).
qint64 cachedBytes();
void clearCache();

} // namespace maptiles
