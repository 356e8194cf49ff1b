#pragma once

#include "api/httpclient.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

class QTimer;

// What the console knows about its link to the device, learnt from the replies of the
// requests it makes anyway: no request of its own. One failed request may be a hiccup;
// two in a row mean the link is gone and the data on screen has stopped. A reply counts
// when it arrives. And silence counts too: while the console waits for a reply (a request
// is out, or periodic work is held back behind one), none for longer than two refresh
// intervals is no answer, even though no request has failed yet.
class LinkMonitor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkMonitor)

public:
    enum class State {
        Unknown,   // no reply yet
        Connected, // the last reply was a success
        NoAnswer,  // one failure after a success, or a reply overdue
        Lost,      // two or more failures in a row
    };
    Q_ENUM(State)

    using Clock = std::function<QDateTime()>;

    // The note about an outage is shown for this long after the link is back.
    static constexpr qint64 kRecoveryNoteSecs = 60;
    // The console refreshes this often; a reply is overdue after two of them.
    static constexpr qint64 kRefreshIntervalMs = 5000;
    static constexpr qint64 kOverdueMs = 2 * kRefreshIntervalMs;

    explicit LinkMonitor(QObject *parent = nullptr);

    // Feeds the monitor with every reply of `client`.
    void watch(HttpClient *client);
    // Tests pin the clock; the default is the current local time.
    void setClock(Clock clock) { now = std::move(clock); }

    // A reply, in the order replies arrive, stamped with the clock's time.
    void record(HttpClient::Outcome outcome);
    // A request went out: a reply is awaited.
    void requestSent();
    // Periodic work did not run because its last run is still inside its wait: a reply is
    // awaited, although nothing new went out.
    void noteHeldBack();

    State state() const { return current; }
    // The last successful reply; invalid before the first one.
    QDateTime lastSuccess() const { return success; }
    // Since when no data has come: the last success, or the first failure when the device
    // never answered.
    QDateTime silentSince() const { return silence; }
    int failuresInARow() const { return failures; }
    // How long the last outage (state Lost) lasted, while its note is due at `at`; nothing
    // when there is no note to show.
    std::optional<qint64> recoveredGapSecs(const QDateTime &at) const;
    QDateTime currentTime() const { return now(); }

signals:
    // After every reply: views that come and go (the live chart) catch up on the next one.
    void changed();

private:
    // While a reply is awaited, none for longer than kOverdueMs means no answer.
    void checkOverdue();
    bool awaiting() const { return outstanding > 0 || heldBack; }

    Clock now;
    State current = State::Unknown;
    QDateTime success;
    QDateTime silence;
    int failures = 0;
    QDateTime recoveredAt;
    qint64 gapSecs = 0;
    QDateTime lastReply; // of any outcome
    int outstanding = 0;
    bool heldBack = false;
    QTimer *overdueCheck = nullptr;
};
