#pragma once

#include <QJsonObject>
#include <QObject>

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
    explicit HttpClient(QObject *parent = nullptr);

    QJsonObject get(const QString &url);
    QJsonObject post(const QString &url, const QJsonObject &json);
    QJsonObject post(const QString &url);
    QJsonObject put(const QString &url, const QJsonObject &json);

    // A device that stops sending for this long ends the request as a failure, so a
    // hung device cannot hold a chain of nested requests forever.
    static constexpr int kInactivityTimeoutMs = 30000;
    void setInactivityTimeout(int ms) { inactivityTimeoutMs = ms; }

    // Larger reply bodies are refused as a failure, as soon as the announced length or the
    // bytes received pass it. Far above any real reply (a million-sample series is about
    // 15 MiB), low enough that a runaway device cannot exhaust memory.
    static constexpr int kMaxReplyBytes = 64 * 1024 * 1024;

private:
    QJsonObject processReply(QNetworkReply *reply);
    // Sends a write whose body goes out at most once (see OnceBody in the source).
    // `operation` is a QNetworkAccessManager::Operation: PostOperation or PutOperation.
    QNetworkReply *sendOnce(int operation, const QString &url, QByteArray data);

    QNetworkAccessManager *networkManager = nullptr;
    int inactivityTimeoutMs = kInactivityTimeoutMs;
};
