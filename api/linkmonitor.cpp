#include "api/linkmonitor.h"

LinkMonitor::LinkMonitor(QObject *parent)
    : QObject(parent)
    , now([] { return QDateTime::currentDateTime(); })
{}

void LinkMonitor::watch(HttpClient *client)
{
    connect(client, &HttpClient::replied, this, &LinkMonitor::record);
}

void LinkMonitor::record(HttpClient::Outcome outcome)
{
    const QDateTime at = now();
    if (outcome == HttpClient::Outcome::Success) {
        if (current == State::Lost) {
            recoveredAt = at;
            gapSecs = silence.secsTo(at);
        }
        current = State::Connected;
        success = at;
        silence = QDateTime();
        failures = 0;
        emit changed();
        return;
    }

    ++failures;
    if (!silence.isValid())
        silence = success.isValid() ? success : at;
    // A device that never answered is not "one failure after a success": the first
    // failures of a run are counted the same way, so the second one means lost.
    current = failures >= 2 ? State::Lost : State::NoAnswer;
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
