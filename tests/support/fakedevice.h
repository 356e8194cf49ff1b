#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A scriptable device on 127.0.0.1 that speaks raw HTTP/1.1, so a test controls the
// status line (code and reason phrase), headers, body, a delay, or a close without an
// answer. It runs in the test's thread: the client's nested event loop serves it.
class FakeDevice : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeDevice)

public:
    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool closeWithoutAnswer = false; // drop the connection instead of answering
        bool hang = false;               // never answer (for time-outs)
        bool held = false;               // answer once the test calls releaseHeld()

        // Raw modes, what a broken or hostile device sends: `raw` goes out byte for byte
        // instead of a well-formed answer, then either `drip` one byte every `dripMs`, or
        // `fillerBytes` of filler written at a network's pace as the socket drains (a huge
        // body without holding it in memory); then the connection is closed or left open.
        bool rawMode = false;
        QByteArray raw;
        QByteArray drip;
        int dripMs = 1000;
        qint64 fillerBytes = 0;
        bool chunkedFiller = false; // the filler as chunks of a chunked body
        char fillerByte = 'x';
        QByteArray afterFiller; // after a plain filler (e.g. the end of a JSON document)
        bool closeAfterRaw = false;
        bool resetAfterRaw = false; // abort (RST) instead of an orderly close

        static Reply json(const QByteArray &body, int status = 200,
                          const QByteArray &reason = "OK");
        static Reply json(const class QJsonObject &object);
        static Reply status503(const QByteArray &reason = "Service Unavailable");
        static Reply rawBytes(const QByteArray &bytes, bool close);
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        class QJsonObject json() const;
    };

    explicit FakeDevice(QObject *parent = nullptr);
    ~FakeDevice() override;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>", no trailing slash

    // Replies queued per "METHOD /path" (query string ignored); once a queue has one
    // reply left, that reply keeps being served.
    void enqueue(const QByteArray &method, const QString &path, const Reply &reply);
    void setReply(const QByteArray &method, const QString &path, const Reply &reply);
    // Served when no queue matches (default: 404 Not Found with "{}").
    void setFallback(const Reply &reply);
    // Closes every new connection before reading from it.
    void setCloseOnAccept(bool close) { closeOnAccept = close; }
    int connectionCount() const { return connections; }
    // Connections that ended in the middle of a request (a head without all of its body).
    int partialRequestCount() const { return partialRequests; }

    const QList<Request> &requests() const { return recorded; }
    QList<Request> requestsTo(const QString &path) const;
    int count(const QString &path) const { return requestsTo(path).size(); }
    void clearRequests() { recorded.clear(); }

    // Waits (spinning the event loop) until `n` requests in all have arrived.
    bool waitForRequests(int n, int timeoutMs = 5000);

    // A device that went away: connections are refused, open ones are dropped. Switched
    // back, it listens on the same port again.
    void setRefusing(bool refusing);
    // Sends the answers of the requests whose reply was scripted as held.
    void releaseHeld();

signals:
    void requestReceived(const FakeDevice::Request &request);
    // The reply to `request` was sent, or its connection dropped as scripted.
    void requestAnswered(const FakeDevice::Request &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void sendRaw(QTcpSocket *socket, const Reply &reply);
    Reply takeReply(const QByteArray &method, const QString &path);

    QTcpServer *server = nullptr;
    QHash<QString, QQueue<Reply>> scripted;
    Reply fallback;
    QList<Request> recorded;
    QHash<QTcpSocket *, QByteArray> buffers;
    bool closeOnAccept = false;
    int connections = 0;
    int partialRequests = 0;
    quint16 listenPort = 0;
    QList<std::function<void()>> heldAnswers;
};
