#pragma once

#include "api/httpclient.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

// What the console knows about its link to the device, learnt from the replies of the
// requests it makes anyway: no request of its own. One failed request may be a hiccup;
// two in a row mean the link is gone and the data on screen has stopped.
class LinkMonitor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkMonitor)

public:
    enum class State {
        Unknown,   // no reply yet
        Connected, // the last reply was a success
        NoAnswer,  // one failure after a success
        Lost,      // two or more failures in a row
    };
    Q_ENUM(State)

    using Clock = std::function<QDateTime()>;

    // The note about an outage is shown for this long after the link is back.
    static constexpr qint64 kRecoveryNoteSecs = 60;

    explicit LinkMonitor(QObject *parent = nullptr);

    // Feeds the monitor with every reply of `client`.
    void watch(HttpClient *client);
    // Tests pin the clock; the default is the current local time.
    void setClock(Clock clock) { now = std::move(clock); }

    void record(HttpClient::Outcome outcome);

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
    Clock now;
    State current = State::Unknown;
    QDateTime success;
    QDateTime silence;
    int failures = 0;
    QDateTime recoveredAt;
    qint64 gapSecs = 0;
};
