/*
 * Serves each HTTP request to the simulated device: handleRequest settles on one answer by
 * checking faults in a fixed order (unavailable, oversized body, random failure, random garbage)
 * before passing method, path and body to DeviceApi. It then writes that answer at once or after
 * the configured latency. The random generator is seeded from the constructor's seed, so with the
 * same seed, faults and request sequence the same requests get injected failures and garbage. Each
 * answer can be logged to stderr with its elapsed time and a note when it was injected.
 */
#include "tools/devicesim/simserver.h"

#include "tools/devicesim/deviceapi.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace devicesim {
namespace {

// Turns the request method into the bytes that DeviceApi::handle and the log take; any method not
// listed here comes out as "UNKNOWN".
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// Bodies a broken device or proxy might send: none of them parses as a JSON object.
const char *const kGarbage[] = {
    "<html><body><h1>Bad Gateway</h1></body></html>",
    "{\"sensors\": [{\"ID\": \"RPM\", \"LAST_VAL",
    "OK",
};

} // namespace

SimServer::SimServer(DeviceApi &api, const Faults &faults, quint64 seed, QObject *parent)
    : QAbstractHttpServer(parent)
    , api(api)
    , faults(faults)
    , random(quint32(seed ^ (seed >> 32)))
{}

bool SimServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray method = methodName(request.method());
    const QString path = request.url().path();
    const QByteArray body = request.body();

    ApiReply reply;
    QByteArray contentType = "application/json";
    const char *note = "";
    const char *const injected = " (injected)";
    // Order matters here: an unavailable device answers 503 even to oversized bodies, and the size
    // check comes before any random draw, so an oversized request uses up no randomness. The
    // failure draw is taken only when failRate > 0, and the garbage draw only when that one
    // missed.
    if (faults.unavailable) {
        reply = DeviceApi::error(503, QStringLiteral("the device is unavailable"));
        note = injected;
    } else if (body.size() > kMaxBody) {
        reply = DeviceApi::error(413, QStringLiteral("body larger than %1 bytes").arg(kMaxBody));
    } else if (faults.failRate > 0 && random.generateDouble() < faults.failRate) {
        reply = DeviceApi::error(500, QStringLiteral("simulated internal failure"));
        note = injected;
    } else if (faults.garbageRate > 0 && random.generateDouble() < faults.garbageRate) {
        // Picks one of the garbage bodies with equal chance and sends it as text/plain.
        reply.body = kGarbage[random.bounded(int(std::size(kGarbage)))];
        contentType = "text/plain";
        note = injected;
    } else {
        reply = api.handle(method, path, body);
    }

    // The responder may outlive the request (latency); the socket may not outlive the
    // client, which can give up while we wait.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    // The QPointer turns null once the socket is destroyed, which send checks before writing.
    QPointer<QTcpSocket> guard(socket);
    const bool log = logging;
    // Everything is captured by value because, with latency, the lambda runs after handleRequest
    // has returned. Copying logging means a later setLogging call does not change this request's
    // log line.
    auto send = [responder, guard, reply, contentType, method, path, clock, log, note] {
        if (!guard) {
            if (log)
                std::fprintf(stderr, "%s %s dropped by the client after %lld ms\n",
                             method.constData(), qPrintable(path), qint64(clock.elapsed()));
            return;
        }
        // reply.status is cast straight to Qt's status code, so DeviceApi must return real HTTP
        // codes.
        const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
        // The Allow header is sent only when DeviceApi filled in reply.allow.
        if (reply.allow.isEmpty())
            responder->write(reply.body, contentType, status);
        else
            responder->write(reply.body, {{"Content-Type", contentType}, {"Allow", reply.allow}},
                             status);
        if (log)
            std::fprintf(stderr, "%s %s %d %lld ms%s\n", method.constData(), qPrintable(path),
                         reply.status, qint64(clock.elapsed()), note);
    };
    // The timer uses this server as its context, so a pending answer is dropped if the server goes
    // first. Returning true tells the base class the request was handled.
    if (faults.latencyMs > 0)
        QTimer::singleShot(faults.latencyMs, this, send);
    else
        send();
    return true;
}

void SimServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest answers every request itself.
}

} // namespace devicesim
