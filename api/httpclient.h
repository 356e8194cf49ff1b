#pragma once

#include <QJsonObject>
#include <QObject>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The one door to the device server. Every call is synchronous for its caller: the
// client waits in a nested event loop (timers, clicks and other requests run meanwhile),
// reports failures to the operator itself, and always returns an object; after a failure
// that object holds exactly one key, "error".
class HttpClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    // How a request ended, for the link state: a device that answered with an error
    // status counts as a failure, like one that did not answer.
    enum class Outcome { Success, Failure, TimedOut, Refused };
    Q_ENUM(Outcome)

    explicit HttpClient(QObject *parent = nullptr);

    QJsonObject get(const QString &url);
    // A read that carries parameters: like get(), Qt may send it once more when a kept-alive
    // connection turns out to be closed.
    QJsonObject post(const QString &url, const QJsonObject &json);
    // Writes: the body reaches the device at most once (see OnceBody in the source).
    QJsonObject postWrite(const QString &url, const QJsonObject &json);
    QJsonObject post(const QString &url);
    QJsonObject put(const QString &url, const QJsonObject &json);

    // For large replies with a reader of their own: the same request, wait and failure
    // policy as post(), but the body goes to `read` as it arrived, without QJsonDocument,
    // with kBodyPaddingBytes of spare room behind it, and up to kMaxSeriesReplyBytes.
    // `read` returns false when the body is not a JSON object, which the client then reports
    // as post() does. False after any failure.
    using BodyReader = std::function<bool(QByteArray &body)>;
    bool postWithReader(const QString &url, const QJsonObject &json, const BodyReader &read);
    // A reader that may also refuse a body it cannot hold (too many samples, no memory):
    // false with `refusal` set, which the client shows in the usual box.
    using RefusingReader = std::function<bool(QByteArray &body, QString *refusal)>;
    bool postWithReader(const QString &url, const QJsonObject &json, const RefusingReader &read);

    // A device that stops sending for this long ends the request as a failure, so a
    // hung device cannot hold a chain of nested requests forever.
    static constexpr int kInactivityTimeoutMs = 30000;
    void setInactivityTimeout(int ms) { inactivityTimeoutMs = ms; }
    // A device that keeps sending, but slower than this on average once the reply has been
    // arriving for the given time, ends the request as a time-out too: every byte restarts
    // the inactivity time-out, so a trickle would otherwise hold it forever.
    static constexpr int kTrickleWindowMs = 30000;
    static constexpr int kTrickleMinBytesPerSec = 1024;
    void setTrickleLimit(int windowMs, int minBytesPerSec)
    {
        trickleWindowMs = windowMs;
        trickleMinBytesPerSec = minBytesPerSec;
    }

    // Larger reply bodies are refused as a failure, as soon as the announced length or the
    // bytes received pass it. Far above any real reply but a history, low enough that a
    // runaway device cannot exhaust memory.
    static constexpr int kMaxReplyBytes = 64 * 1024 * 1024;
    // The bound of the replies read by postWithReader: a sensor's history or the track. At
    // about 21 bytes a sample, 10,000 hours at 1 Hz are some 720 MiB. A fixed bound, unlike
    // one taken from free memory, refuses the same reply on every run and machine.
    static constexpr qint64 kMaxSeriesReplyBytes = qint64(1024) * 1024 * 1024;
    // Room kept behind a body read by postWithReader, so that a reader that reads past the
    // end (simdjson's padding) does not have to move the body.
    static constexpr qsizetype kBodyPaddingBytes = 64;

signals:
    // A request went out and its reply is awaited.
    void requestSent();
    // Once per request, the moment its reply arrives, even while the request's own wait is
    // held under a newer one (waits return last in, first out); not for a wait that the
    // application's quit cut short.
    void replied(HttpClient::Outcome outcome);

private:
    QJsonObject processReply(QNetworkReply *reply);
    // Sends a write whose body goes out at most once (see OnceBody in the source).
    // `operation` is a QNetworkAccessManager::Operation: PostOperation or PutOperation.
    QNetworkReply *sendOnce(int operation, const QString &url, QByteArray data);
    // Waits for the reply and applies the failure policy to network and HTTP errors: the
    // body, or false with `failure` set once the operator has been told.
    bool awaitBody(QNetworkReply *reply, QByteArray *body, QJsonObject *failure,
                   qint64 maxBytes = kMaxReplyBytes);
    QJsonObject invalidReply();

    QNetworkAccessManager *networkManager = nullptr;
    int inactivityTimeoutMs = kInactivityTimeoutMs;
    int trickleWindowMs = kTrickleWindowMs;
    int trickleMinBytesPerSec = kTrickleMinBytesPerSec;
};
