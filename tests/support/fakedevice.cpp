/*
 * A scripted HTTP/1.1 server runs on a free localhost port. Each socket has its own buffer, from
 * which onReadyRead parses complete requests; it records each one, emits requestReceived, then
 * passes it to answer. answer takes the reply queued for the method and path, or the fallback, and
 * sends it at once, after a delay, or when releaseHeld runs. Raw replies go through sendRaw, which
 * writes the given bytes, then optionally drips single bytes or pumps paced filler before closing
 * or resetting. requestReceived is emitted before answer, so a connected slot can set the very
 * reply this request gets.
 */
#include "tests/support/fakedevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
// One filler write. The pump writes at most one such piece per millisecond tick.
constexpr qint64 kFillerPiece = 256 * 1024;
// The pump adds no piece while this much is still unsent, which bounds what a slow reader makes
// the socket hold.
constexpr qint64 kFillerAhead = 1024 * 1024;

QString keyOf(const QByteArray &method, const QString &path)
{
    // Example: POST and /settings give the key "POST /settings".
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}
} // namespace

FakeDevice::Reply FakeDevice::Reply::json(const QByteArray &body, int status,
                                          const QByteArray &reason)
{
    Reply r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    // Content-Length is added when the answer is built, so only the content type is stored here.
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

FakeDevice::Reply FakeDevice::Reply::json(const QJsonObject &object)
{
    return json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeDevice::Reply FakeDevice::Reply::status503(const QByteArray &reason)
{
    return json("{}", 503, reason);
}

FakeDevice::Reply FakeDevice::Reply::rawBytes(const QByteArray &bytes, bool close)
{
    Reply r;
    // The other fields keep their defaults. Once rawMode is set, status, reason, headers and body
    // go unused.
    r.rawMode = true;
    r.raw = bytes;
    r.closeAfterRaw = close;
    return r;
}

QJsonObject FakeDevice::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeDevice::FakeDevice(QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    fallback = Reply::json("{}", 404, "Not Found");
    connect(server, &QTcpServer::newConnection, this, &FakeDevice::onNewConnection);
    // Port 0 asks for a free port. It is read back so setRefusing(false) can listen on the same
    // one.
    server->listen(QHostAddress::LocalHost, 0);
    listenPort = server->serverPort();
}

FakeDevice::~FakeDevice() = default;

quint16 FakeDevice::port() const
{
    return listenPort;
}

void FakeDevice::setRefusing(bool refusing)
{
    if (!refusing) {
        // It listens again only when closed, so repeated calls change nothing.
        if (!server->isListening())
            server->listen(QHostAddress::LocalHost, listenPort);
        return;
    }
    server->close();
    // Accepted sockets are children of the server, which is how the open connections are found.
    // abort drops them without an orderly close.
    for (QTcpSocket *socket : server->findChildren<QTcpSocket *>())
        socket->abort();
}

QString FakeDevice::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeDevice::enqueue(const QByteArray &method, const QString &path, const Reply &reply)
{
    scripted[keyOf(method, path)].enqueue(reply);
}

void FakeDevice::setReply(const QByteArray &method, const QString &path, const Reply &reply)
{
    auto &queue = scripted[keyOf(method, path)];
    queue.clear();
    queue.enqueue(reply);
}

void FakeDevice::setFallback(const Reply &reply)
{
    fallback = reply;
}

QList<FakeDevice::Request> FakeDevice::requestsTo(const QString &path) const
{
    QList<Request> out;
    for (const Request &r : recorded)
        if (r.path == path)
            out.append(r);
    return out;
}

bool FakeDevice::waitForRequests(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Spins in slices of up to 20 ms, so both this device and the client under test make progress
    // on the one thread.
    while (recorded.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return recorded.size() >= n;
}

FakeDevice::Reply FakeDevice::takeReply(const QByteArray &method, const QString &path)
{
    auto it = scripted.find(keyOf(method, path));
    // A method and path never scripted get the fallback.
    if (it == scripted.end() || it->isEmpty())
        return fallback;
    // The last reply is peeked, not taken, so it answers every later request. Example: with A and
    // B queued, the requests get A, B, B, B.
    if (it->size() > 1)
        return it->dequeue();
    return it->head();
}

void FakeDevice::onNewConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Counted before the close-on-accept check, so connections closed at once are included
        // too.
        ++connections;
        if (closeOnAccept) {
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Whitespace alone left in the buffer does not count as a partial request.
            if (!buffers.value(socket).trimmed().isEmpty())
                ++partialRequests;
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeDevice::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        const int query = target.indexOf('?');
        if (query >= 0)
            target.truncate(query);
        request.path = QString::fromUtf8(target);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        // A missing header means no body, and a value that is not a number reads as 0.
        const int length = request.headers.value("content-length", "0").toInt();
        // The body is incomplete: wait for the next readyRead, which parses the head again from
        // the start of the buffer.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Several requests in one read are answered in order, one per pass of the loop.
        buffer.remove(0, headerEnd + 4 + length);
        recorded.append(request);
        emit requestReceived(request);
        answer(socket, request);
    }
}

void FakeDevice::answer(QTcpSocket *socket, const Request &request)
{
    const Reply reply = takeReply(request.method, request.path);
    // Nothing is sent, and the socket stays open until the client gives up.
    if (reply.hang)
        return;
    // The guard turns null if the socket is deleted before a delayed or held send runs, and that
    // send then does nothing.
    QPointer<QTcpSocket> guard(socket);
    auto send = [this, guard, reply, request] {
        if (!guard)
            return;
        if (reply.rawMode) {
            sendRaw(guard, reply);
            return;
        }
        if (reply.closeWithoutAnswer) {
            guard->abort();
            emit requestAnswered(request);
            return;
        }
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        // Content-Length always follows the body's real size. keep-alive lets the client send its
        // next request on the same socket.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        out += reply.body;
        guard->write(out);
        guard->flush();
        emit requestAnswered(request);
    };
    // held comes before delayMs: a held reply goes out as soon as releaseHeld runs, whatever its
    // delay.
    if (reply.held)
        heldAnswers.append(send);
    else if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}

void FakeDevice::sendRaw(QTcpSocket *socket, const Reply &reply)
{
    QPointer<QTcpSocket> guard(socket);
    const auto finish = [guard, reply] {
        if (!guard)
            return;
        if (reply.resetAfterRaw)
            guard->abort();
        else if (reply.closeAfterRaw)
            guard->disconnectFromHost();
    };

    // The raw bytes always go first, before any drip or filler.
    socket->write(reply.raw);
    if (!reply.drip.isEmpty()) {
        socket->flush();
        // The timer is a child of the socket, so it ends with it.
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [guard, timer, sent, reply, finish] {
            // The tick after the last byte ends the stream. Example: three drip bytes at 1000 ms
            // finish about 4 s after the raw bytes.
            if (*sent >= reply.drip.size()) {
                timer->stop();
                finish();
                return;
            }
            guard->write(reply.drip.mid((*sent)++, 1));
            guard->flush();
        });
        timer->start(reply.dripMs);
        return;
    }
    // Nothing more to send, so the connection is closed or reset at once as scripted.
    if (reply.fillerBytes <= 0) {
        socket->flush();
        finish();
        return;
    }

    // The filler is produced as the client takes it, so the device holds little of it, and
    // at a bounded rate (a piece a millisecond: about 250 MB/s, twice a gigabit link), as a
    // device on a network would send it.
    auto left = std::make_shared<qint64>(reply.fillerBytes);
    auto *pace = new QTimer(socket);
    const QByteArray piece(kFillerPiece, reply.fillerByte);
    const auto pump = [guard, left, pace, reply, finish, piece] {
        if (!guard)
            return;
        // Each tick adds a piece only while less than kFillerAhead is queued. In chunked form a
        // piece is framed as its size in hex, CRLF, the data and CRLF, so a full piece is
        // announced as 40000.
        if (*left > 0 && guard->bytesToWrite() < kFillerAhead) {
            const qint64 n = std::min(*left, kFillerPiece);
            if (reply.chunkedFiller)
                guard->write(QByteArray::number(n, 16) + "\r\n" + piece.left(n) + "\r\n");
            else
                guard->write(piece.constData(), n);
            *left -= n;
        }
        // Reached once the last piece is in the socket. afterFiller and the chunked terminator
        // follow, then the close or reset.
        if (*left == 0) {
            pace->stop();
            if (!reply.afterFiller.isEmpty())
                guard->write(reply.afterFiller);
            if (reply.chunkedFiller)
                guard->write("0\r\n\r\n");
            guard->flush();
            finish();
        }
    };
    connect(pace, &QTimer::timeout, socket, pump);
    pace->start(1);
}

void FakeDevice::releaseHeld()
{
    // The list is emptied before any send runs, so answers held while this loop runs wait for the
    // next release.
    const QList<std::function<void()>> answers = std::exchange(heldAnswers, {});
    for (const auto &send : answers)
        send();
}
