#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Stands between the console and a device on 127.0.0.1 and passes every HTTP exchange
// through unchanged, recording what it saw, so a test knows which writes the device
// applied. It can make the device disappear (connections dropped, new ones refused) and
// come back, and can hold requests while the device behind it is replaced. It runs in the
// test's thread.
class DeviceRelay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceRelay)

public:
    struct Exchange
    {
        QByteArray method;
        QString path;
        QByteArray requestBody;
        int status = 0; // 0: no complete answer from the device
        QByteArray responseBody;
    };

    explicit DeviceRelay(QObject *parent = nullptr);
    ~DeviceRelay() override;

    bool listen();
    quint16 port() const { return listenPort; }
    void setUpstreamPort(quint16 port) { upstreamPort = port; }

    // The device is gone: every connection is dropped and new ones are refused until it
    // reappears. Requests already with the device are still answered by it (and
    // recorded), but the answers go nowhere.
    void disappear();
    void reappear();
    // Requests wait here instead of going on, until resume().
    void hold();
    void resume();
    int inFlight() const { return int(upstreams.size()); }

    // Exchanges the device answered, in the order they were sent to it.
    const QList<Exchange> &exchanges() const { return done; }

private:
    struct Pending
    {
        QPointer<QTcpSocket> client;
        QByteArray raw;
        Exchange exchange;
    };

    void onNewConnection();
    void onClientData(QTcpSocket *client);
    void forward(const Pending &pending);
    void startNext();

    QTcpServer *server = nullptr;
    quint16 listenPort = 0;
    quint16 upstreamPort = 0;
    bool gone = false;
    bool held = false;
    bool writeInFlight = false;
    QHash<QTcpSocket *, QByteArray> buffers;
    QList<Pending> waiting;
    QHash<QTcpSocket *, QPointer<QTcpSocket>> upstreams; // upstream -> its client
    QList<Exchange> done;
};
