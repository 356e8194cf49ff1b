/*
 * A relay on a localhost port cuts each client's byte stream into complete HTTP requests, queues
 * them, and forwards each over its own new connection to the upstream port. onClientData fills a
 * per-client buffer and the waiting list. startNext drains that list unless the relay is held or
 * gone, and it lets only one settings write be in flight at a time. forward opens the upstream
 * socket, and its finish lambda records the exchange, writes the answer back to the client and
 * calls startNext again.
 */
#include "tests/support/devicerelay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Where a complete HTTP message ends in `buffer` (head and Content-Length body), or -1.
qsizetype messageEnd(const QByteArray &buffer, QList<QByteArray> *headLines, qsizetype *bodyAt)
{
    // No blank line yet means the head is still arriving, so the caller waits for more bytes.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    *headLines = buffer.left(headEnd).split('\n');
    // Without a Content-Length header the body is taken as empty. When the header repeats, the
    // last value wins.
    qint64 length = 0;
    for (const QByteArray &line : std::as_const(*headLines)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    *bodyAt = headEnd + 4;
    // Example: a head whose blank line starts at 100 with Content-Length 12 gives bodyAt 104 and
    // end 116, so 116 buffered bytes are needed.
    const qsizetype end = *bodyAt + qsizetype(length);
    return buffer.size() >= end ? end : -1;
}

bool isSettingsWrite(const DeviceRelay::Exchange &e)
{
    return e.method == "POST" && e.path == QLatin1String("/settings/deviceSettings");
}

} // namespace

DeviceRelay::DeviceRelay(QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &DeviceRelay::onNewConnection);
}

DeviceRelay::~DeviceRelay()
{
    // Their handlers use this object's members, which are gone once this body returns.
    for (QTcpSocket *upstream : upstreams.keys()) {
        upstream->disconnect();
        delete upstream;
    }
}

bool DeviceRelay::listen()
{
    // listenPort starts at 0, so the first call takes a free port. After disappear, the same port
    // is asked for again.
    if (!server->listen(QHostAddress::LocalHost, listenPort))
        return false;
    listenPort = server->serverPort();
    return true;
}

void DeviceRelay::disappear()
{
    // Set before any socket is aborted, so finish lambdas that run later write no answers to
    // clients and new connections are turned away.
    gone = true;
    server->close();
    for (QTcpSocket *client : buffers.keys())
        client->abort();
    // Requests not yet forwarded are dropped without being recorded. Those already forwarded stay
    // in upstreams and finish normally.
    for (Pending &p : waiting)
        if (p.client)
            p.client->abort();
    waiting.clear();
}

void DeviceRelay::reappear()
{
    gone = false;
    listen();
}

void DeviceRelay::hold()
{
    held = true;
}

void DeviceRelay::resume()
{
    held = false;
    startNext();
}

void DeviceRelay::onNewConnection()
{
    while (QTcpSocket *client = server->nextPendingConnection()) {
        if (gone) {
            client->abort();
            client->deleteLater();
            continue;
        }
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientData(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            // Only the buffer goes here. Queued Pending entries hold a QPointer that turns null
            // once the socket is deleted, and startNext drops those entries.
            buffers.remove(client);
            client->deleteLater();
        });
    }
}

void DeviceRelay::onClientData(QTcpSocket *client)
{
    // The buffer lives across readyRead calls, so a request split over several reads is joined.
    // One read may also hold several pipelined requests, and the loop takes each in turn.
    QByteArray &buffer = buffers[client];
    buffer += client->readAll();
    for (;;) {
        QList<QByteArray> head;
        qsizetype bodyAt = 0;
        const qsizetype end = messageEnd(buffer, &head, &bodyAt);
        if (end < 0)
            break;
        Pending p;
        p.client = client;
        p.raw = buffer.left(end);
        const QList<QByteArray> requestLine = head.value(0).trimmed().split(' ');
        p.exchange.method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        if (const qsizetype query = target.indexOf('?'); query >= 0)
            target.truncate(query);
        p.exchange.path = QString::fromUtf8(target);
        p.exchange.requestBody = buffer.mid(bodyAt, end - bodyAt);
        buffer.remove(0, end);
        waiting.append(p);
    }
    startNext();
}

void DeviceRelay::startNext()
{
    // Settings writes reach the device one at a time, so the order the device applied
    // them in is the order recorded here.
    for (qsizetype i = 0; i < waiting.size() && !held && !gone;) {
        // A copy, because removeAt below would leave a reference dangling.
        const Pending p = waiting.at(i);
        if (!p.client) {
            waiting.removeAt(i);
            continue;
        }
        // A write waits in place while another is in flight. i moves past it, so later reads are
        // still forwarded ahead of it.
        if (isSettingsWrite(p.exchange) && writeInFlight) {
            ++i;
            continue;
        }
        // No increment after a removal: the next entry has slid down to index i.
        waiting.removeAt(i);
        forward(p);
    }
}

void DeviceRelay::forward(const Pending &pending)
{
    auto *upstream = new QTcpSocket(this);
    upstreams.insert(upstream, pending.client);
    const bool write = isSettingsWrite(pending.exchange);
    writeInFlight = writeInFlight || write;
    // Shared, so the readyRead lambda and finish see the same buffer and flag after forward
    // returns.
    auto response = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    const Exchange exchange = pending.exchange;

    const auto finish = [this, upstream, write, response, finished, exchange](bool complete) {
        // disconnected and errorOccurred can both fire for one socket, and a complete answer may
        // be followed by a close. The flag lets only the first call count.
        if (*finished)
            return;
        *finished = true;
        const QPointer<QTcpSocket> client = upstreams.take(upstream);
        if (write)
            writeInFlight = false;
        if (complete) {
            Exchange e = exchange;
            QList<QByteArray> head;
            qsizetype bodyAt = 0;
            messageEnd(*response, &head, &bodyAt);
            // Example: a status line "HTTP/1.1 204 No Content" gives 204, its second word.
            e.status = head.value(0).split(' ').value(1).toInt();
            e.responseBody = response->mid(bodyAt);
            done.append(e);
            if (client && !gone)
                client->write(*response);
        } else if (client) {
            client->abort(); // the device went away mid-answer
        }
        upstream->abort();
        upstream->deleteLater();
        // Called last, so a write held back in startNext can go now that writeInFlight is cleared.
        startNext();
    };
    // upstream is the context object, so these connections end with the socket.
    connect(upstream, &QTcpSocket::connected, upstream,
            [upstream, raw = pending.raw] { upstream->write(raw); });
    connect(upstream, &QTcpSocket::readyRead, upstream, [upstream, response, finish] {
        *response += upstream->readAll();
        QList<QByteArray> head;
        qsizetype bodyAt = 0;
        if (messageEnd(*response, &head, &bodyAt) >= 0)
            finish(true);
    });
    connect(upstream, &QTcpSocket::disconnected, upstream, [finish] { finish(false); });
    connect(upstream, &QAbstractSocket::errorOccurred, upstream,
            [finish](QAbstractSocket::SocketError) { finish(false); });
    // A client that gives up while the device works does not stop the device.
    upstream->connectToHost(QHostAddress::LocalHost, upstreamPort);
}
