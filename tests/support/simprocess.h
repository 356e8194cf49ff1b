#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QProcess;

// The bundled device simulator (tarn-devicesim) as a child process on a free port of
// 127.0.0.1, for tests that run real programs against it. Tests pass
// testpaths::deviceSim(). Stopped (and waited for) on destruction.
class SimProcess : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimProcess)

public:
    explicit SimProcess(QObject *parent = nullptr);
    ~SimProcess() override;

    // Starts the program with `arguments` (plus "--port 0" unless they name a port) and
    // waits for it to print the address it listens on.
    bool start(const QString &program, const QStringList &arguments = {}, int timeoutMs = 30000);
    void stop();

    quint16 port() const { return listenPort; }
    QString baseUrl() const; // "http://127.0.0.1:<port>", no trailing slash
    QProcess *process() const { return child; }
    QByteArray log(); // its request log (stderr) so far

private:
    QProcess *child = nullptr;
    quint16 listenPort = 0;
    QByteArray stderrSoFar;
};
