#pragma once

#include <QAbstractHttpServer>
#include <QRandomGenerator>

class QHttpServerRequest;
class QTcpSocket;

namespace devicesim {

class DeviceApi;

// Misbehaviour on request, so the console's failure paths can be exercised.
struct Faults
{
    int latencyMs = 0;        // every answer waits this long
    double failRate = 0;      // share of answers that are 500 Internal Server Error
    bool unavailable = false; // every answer is 503 Service Unavailable
    double garbageRate = 0;   // share of answers whose body is not JSON
};

// The device's HTTP face on Qt's HTTP server: routing and answers come from DeviceApi;
// this class adds the body limit, fault injection and the request log.
class SimServer : public QAbstractHttpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimServer)

public:
    SimServer(DeviceApi &api, const Faults &faults, quint64 seed, QObject *parent = nullptr);

    // One line per request on stderr: method, path, status, milliseconds.
    void setLogging(bool on) { logging = on; }

    static constexpr qint64 kMaxBody = 1024 * 1024;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    DeviceApi &api;
    Faults faults;
    QRandomGenerator random;
    bool logging = true;
};

} // namespace devicesim
