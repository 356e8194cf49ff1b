/*
 * Holds the one tile source of the process, and the current reason tiles cannot be had, in a
 * mutex-guarded static State. TileSource::fromText turns configuration text into a source,
 * setCurrent installs it, and tile loaders on any thread report outcomes through reportFailure and
 * reportTileLoaded. Each call that changes State releases the lock and then queues
 * TileSourceStatus::changed, so the scene rereads the status properties, which take the same lock.
 * The stderr line for a reason is written at most once until the next setCurrent.
 */
#include "views/map/tilesource.h"

#include "views/map/mbtiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace {

const QString kOsmAttribution = QStringLiteral("© OpenStreetMap contributors");

// The source and what became of its tiles so far; written from the GUI thread and from
// the threads that load tiles.
struct State
{
    QMutex mutex;
    // Stays the public server until setCurrent replaces it.
    TileSource source = TileSource::publicServer();
    QString reason;
    // Only setCurrent resets this, so a source gets one stderr line however many reasons follow.
    bool told = false; // the reason went to stderr
};

State &state()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe, so loader threads may reach it first.
    static State s;
    return s;
}

// Runs in the GUI thread, where the status object lives.
void notify()
{
    TileSourceStatus *status = TileSourceStatus::instance();
    // Queued, so the signal is emitted in the status object's thread even when a loader thread
    // calls this.
    QMetaObject::invokeMethod(status, &TileSourceStatus::changed, Qt::QueuedConnection);
}

// Called with the lock held: one line per source, however many tiles fail.
void tell(State &s)
{
    if (s.told || s.reason.isEmpty())
        return;
    s.told = true;
    qWarning().noquote() << tilesource::unavailableText() + QStringLiteral(": ") + s.reason;
}

TileSource fromUrlTemplate(const QString &text)
{
    TileSource source;
    source.kind = TileSource::Kind::UrlTemplate;
    // The placeholders become 0 so that the template is checked as a URL with concrete values.
    QString probe = text;
    probe.replace(QLatin1String("{z}"), QLatin1String("0"))
        .replace(QLatin1String("{x}"), QLatin1String("0"))
        .replace(QLatin1String("{y}"), QLatin1String("0"));
    const QUrl url(probe, QUrl::StrictMode);
    // The failed source keeps Kind::UrlTemplate with an empty urlTemplate, so the status property
    // reports no tiles at all.
    if (!url.isValid() || url.host().isEmpty()) {
        source.failure = QStringLiteral("адрес сервера плиток не разобран: %1").arg(text);
        return source;
    }
    // Credits name the server, never a user name or password written into the address.
    source.attribution = QStringLiteral("Плитки: ") + url.host() +
                         (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());
    // Checked after the host, so an address that does not parse reports that first; all three
    // placeholders must be present.
    for (const char *mark : {"{z}", "{x}", "{y}"}) {
        if (!text.contains(QLatin1String(mark))) {
            source.failure =
                QStringLiteral("в адресе сервера плиток нет {z}, {x} и {y}: %1").arg(text);
            return source;
        }
    }
    source.urlTemplate = text;
    return source;
}

} // namespace

TileSource TileSource::publicServer()
{
    TileSource source;
    source.attribution = kOsmAttribution;
    return source;
}

TileSource TileSource::fromText(const QString &text)
{
    if (text.isEmpty())
        return publicServer();
    // Only used when "://" is present; the scheme is compared in lower case, so "HTTPS" is
    // accepted.
    const QString scheme = text.section(QLatin1String("://"), 0, 0).toLower();
    if (text.contains(QLatin1String("://"))) {
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return fromUrlTemplate(text);
        // Another scheme still gives a UrlTemplate source that carries a failure, so it is not
        // tried as a file path.
        TileSource source;
        source.kind = Kind::UrlTemplate;
        source.failure =
            QStringLiteral("сервер плиток задаётся адресом http:// или https://: %1").arg(text);
        return source;
    }
    TileSource source;
    source.kind = Kind::MbTilesFile;
    source.path = text;
    const mbtiles::Info info = mbtiles::inspect(text);
    source.failure = info.failure;
    source.attribution = info.attribution;
    source.maxZoom = info.maxZoom;
    // The provider URL is set only when inspect found nothing wrong.
    if (info.failure.isEmpty())
        source.urlTemplate = QStringLiteral("image://%1/{z}/{x}/{y}").arg(tilesource::kMbTilesProvider);
    return source;
}

TileSourceStatus::TileSourceStatus(QObject *parent)
    : QObject(parent)
{
}

TileSourceStatus *TileSourceStatus::instance()
{
    // Never destroyed: engines of any lifetime may hold it as a context property.
    static TileSourceStatus *status = [] {
        // Has no parent. It is moved to the application's thread when one exists, so that thread
        // handles the queued changed even if a loader thread built the object.
        auto *object = new TileSourceStatus;
        if (QCoreApplication *app = QCoreApplication::instance())
            object->moveToThread(app->thread());
        return object;
    }();
    return status;
}

bool TileSourceStatus::publicServer() const
{
    QMutexLocker lock(&state().mutex);
    return state().source.kind == TileSource::Kind::PublicServer;
}

QString TileSourceStatus::urlTemplate() const
{
    QMutexLocker lock(&state().mutex);
    // A source with a failure yields an empty template, which the scene reads as no tiles.
    return state().source.failure.isEmpty() ? state().source.urlTemplate : QString();
}

QString TileSourceStatus::attribution() const
{
    QMutexLocker lock(&state().mutex);
    return state().source.attribution;
}

QString TileSourceStatus::unavailableReason() const
{
    QMutexLocker lock(&state().mutex);
    return state().reason;
}

namespace tilesource {

QString unavailableText()
{
    return QStringLiteral("Подложка карты недоступна");
}

TileSource current()
{
    QMutexLocker lock(&state().mutex);
    return state().source;
}

void setCurrent(const TileSource &source)
{
    {
        // Inner scope: the lock is released before notify.
        State &s = state();
        QMutexLocker lock(&s.mutex);
        s.source = source;
        // The source's own failure becomes the reason at once, and told is cleared so the new
        // source gets its line.
        s.reason = source.failure;
        s.told = false;
        tell(s);
    }
    notify();
}

void reportTileLoaded()
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // With no reason there is nothing to clear. A source that failed from the start keeps its
        // failure whatever tile arrives.
        if (s.reason.isEmpty() || !s.source.failure.isEmpty())
            return;
        s.reason.clear();
    }
    notify();
}

void reportFailure(const QString &reason)
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // A source that failed from the start keeps its own reason.
        if (s.reason == reason || !s.source.failure.isEmpty())
            return;
        s.reason = reason;
        tell(s);
    }
    notify();
}

} // namespace tilesource
