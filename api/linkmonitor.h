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
// when it arrives. And silence counts too: the console refreshes every interval, so no
// reply for longer than two of them is no answer, even though no request has failed yet,
// whatever keeps the replies away: a request that hangs, periodic work held back behind
// one, or a dialog opened inside a refresh's wait (a timer does not fire again while its
// own handler is on the stack, so nothing goes out under that dialog at all).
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
    // The refresh interval the silence is measured in (tests shorten it).
    void setRefreshInterval(qint64 ms);

    // A request went out: the silence so far is looked at now.
    void requestSent();
    // Periodic work did not run because its last run is still inside its wait: the same.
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
    // While connected, no reply for longer than two refresh intervals means no answer.
    void checkOverdue();

    Clock now;
    State current = State::Unknown;
    QDateTime success;
    QDateTime silence;
    int failures = 0;
    QDateTime recoveredAt;
    qint64 gapSecs = 0;
    QDateTime lastReply; // of any outcome
    qint64 overdueMs = kOverdueMs;
    // A gap between two looks at the silence longer than this many overdue spans is time
    // the console did not run, not silence of the device.
    static constexpr qint64 kStandstillOverdues = 3;
    QDateTime lastLook;   // when the silence was last looked at
    QDateTime awakeSince; // after the console last stood still
    QTimer *overdueCheck = nullptr;
};
