#include "api/linkmonitor.h"

#include <QTimer>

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
    connect(client, &HttpClient::replied, this, [this](HttpClient::Outcome outcome) {
        if (outstanding > 0)
            --outstanding;
        record(outcome);
    });
}

void LinkMonitor::requestSent()
{
    ++outstanding;
    checkOverdue();
}

void LinkMonitor::noteHeldBack()
{
    heldBack = true;
    checkOverdue();
}

void LinkMonitor::checkOverdue()
{
    const bool watching = awaiting() && current == State::Connected;
    if (watching != overdueCheck->isActive()) {
        if (watching)
            overdueCheck->start();
        else
            overdueCheck->stop();
    }
    if (!watching || !lastReply.isValid() || lastReply.msecsTo(now()) <= kOverdueMs)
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
    // Held-back work runs again once its wait has its reply; if it stays held, the next
    // refusal says so.
    heldBack = false;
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
