/*
 * Starts the device simulator as a child QProcess, learns its port from the "listening on" line it
 * prints, and then gives access to the base URL, the process and its collected stderr. port() and
 * baseUrl() only mean something after start() has returned true. stop(), which the destructor also
 * runs, terminates the child and kills it if it does not end in time.
 */
#include "tests/support/simprocess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

SimProcess::SimProcess(QObject *parent)
    : QObject(parent)
    , child(new QProcess(this))
{}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QStringList args = arguments;
    // contains() compares whole arguments, so only a separate "--port" argument counts as naming a
    // port.
    if (!args.contains(QStringLiteral("--port")))
        args << QStringLiteral("--port") << QStringLiteral("0");
    child->start(program, args);
    if (!child->waitForStarted(timeoutMs))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on http://[^:]+:(\\d+)"));
    QByteArray out;
    // A single deadline covers all the reads and matches below; waitForStarted has already used
    // its own timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && child->state() == QProcess::Running) {
        // The wait is at least 1 ms, so the remaining time passed here is never zero or negative.
        child->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += child->readAllStandardOutput();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            listenPort = quint16(m.captured(1).toUInt());
            return true;
        }
    }
    // This is reached when the deadline passes or the child exits first; in the first case the
    // child may still be running.
    return false;
}

void SimProcess::stop()
{
    // A child that is not running returns here at once, so stop() can run twice, as it does with
    // the destructor.
    if (child->state() == QProcess::NotRunning)
        return;
    child->terminate();
    if (!child->waitForFinished(5000)) {
        child->kill();
        child->waitForFinished(5000);
    }
}

QString SimProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(listenPort);
}

QByteArray SimProcess::log()
{
    // readAllStandardError consumes what it reads, so each chunk is appended here and every call
    // returns all stderr seen so far.
    stderrSoFar += child->readAllStandardError();
    return stderrSoFar;
}
