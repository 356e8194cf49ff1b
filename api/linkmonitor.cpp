#include "api/linkmonitor.h"

#include <QTimer>

#include <algorithm>

LinkMonitor::LinkMonitor(QObject *parent)
    : QObject(parent)
    , now([] { return QDateTime::currentDateTime(); })
    , overdueCheck(new QTimer(this))
{
    overdueCheck->setInterval(1000);
    connect(overdueCheck, &QTimer::timeout, this, &LinkMonitor::checkOverdue);
}

void LinkMonitor::watch(HttpClient *client)
{
    connect(client, &HttpClient::requestSent, this, &LinkMonitor::requestSent);
    connect(client, &HttpClient::replied, this, &LinkMonitor::record);
}

void LinkMonitor::setRefreshInterval(qint64 ms)
{
    overdueMs = 2 * ms;
    // Often enough for the status to change within a small part of an interval.
    overdueCheck->setInterval(int(std::clamp<qint64>(ms / 5, 10, 1000)));
    checkOverdue();
}

void LinkMonitor::requestSent()
{
    checkOverdue();
}

void LinkMonitor::noteHeldBack()
{
    checkOverdue();
}

void LinkMonitor::checkOverdue()
{
    // Not only while a request is out: under a dialog opened inside a refresh's wait no
    // request goes out at all, and the last reply only grows older.
    const bool watching = current == State::Connected;
    if (watching != overdueCheck->isActive()) {
        if (watching)
            overdueCheck->start();
        else
            overdueCheck->stop();
    }
    const QDateTime at = now();
    // While the console runs, looks come every few hundred milliseconds. One far later
    // than that means the console itself stood still (the computer slept) or the clock was
    // set forward: the device was asked nothing meanwhile, so its silence counts from now.
    if (lastLook.isValid() && lastLook.msecsTo(at) > kStandstillOverdues * overdueMs)
        awakeSince = at;
    lastLook = at;
    if (!watching || !lastReply.isValid())
        return;
    const QDateTime from =
        awakeSince.isValid() && awakeSince > lastReply ? awakeSince : lastReply;
    if (from.msecsTo(at) <= overdueMs)
        return;
    current = State::NoAnswer;
    silence = success;
    overdueCheck->stop();
    emit changed();
}

void LinkMonitor::record(HttpClient::Outcome outcome)
{
    const QDateTime at = now();
    lastReply = at;
    if (outcome == HttpClient::Outcome::Success) {
        if (current == State::Lost) {
            recoveredAt = at;
            gapSecs = silence.secsTo(at);
        }
        current = State::Connected;
        success = at;
        silence = QDateTime();
        failures = 0;
        checkOverdue();
        emit changed();
        return;
    }

    ++failures;
    if (!silence.isValid())
        silence = success.isValid() ? success : at;
    // A device that never answered is not "one failure after a success": the first
    // failures of a run are counted the same way, so the second one means lost.
    current = failures >= 2 ? State::Lost : State::NoAnswer;
    checkOverdue();
    emit changed();
}

std::optional<qint64> LinkMonitor::recoveredGapSecs(const QDateTime &at) const
{
    if (current != State::Connected || !recoveredAt.isValid())
        return std::nullopt;
    const qint64 since = recoveredAt.secsTo(at);
    if (since < 0 || since >= kRecoveryNoteSecs)
        return std::nullopt;
    return gapSecs;
}
