#pragma once

#include <QtGlobal>

#include <memory>

// Every request waits in a nested event loop, where timers, clicks and other requests run;
// waits finish last in, first out. Two small tools keep the actions that span a wait
// apart. Both keep their state in a shared block, so a ticket or a busy scope held across
// a wait stays safe to use even if its owner is destroyed meanwhile.
namespace reentry {

class LatestWins;

// Taken before a wait; afterwards it tells whether a newer action of the same kind
// started meanwhile and owns the result.
class Ticket
{
public:
    Ticket() = default;

    // False once a newer ticket was taken, after LatestWins::supersede(), and when the
    // issuer is gone.
    bool isCurrent() const
    {
        const std::shared_ptr<const quint64> newest = issued.lock();
        return newest && *newest == serial;
    }

private:
    friend class LatestWins;
    Ticket(std::weak_ptr<const quint64> newest, quint64 serial)
        : issued(std::move(newest))
        , serial(serial)
    {}

    std::weak_ptr<const quint64> issued;
    quint64 serial = 0;
};

// Latest wins: of the actions of one kind whose waits overlap, only the newest acts on
// its result; the others drop theirs.
class LatestWins
{
public:
    Ticket take() { return Ticket(newest, ++*newest); }
    // A ticket of the newest action so far, for work that only adds to what that action
    // showed (a periodic refresh): it goes stale with the next take() or supersede(), and
    // it does not make the newest action's own ticket stale.
    Ticket peek() const { return Ticket(newest, *newest); }
    // Makes every outstanding ticket stale without starting a new action (a mode switch
    // that leaves the results of earlier loads nowhere to go).
    void supersede() { ++*newest; }

private:
    std::shared_ptr<quint64> newest = std::make_shared<quint64>(0);
};

class Busy;

// Held by an action for as long as it runs, waits and error boxes included. Empty when
// the action was refused.
class BusyScope
{
public:
    BusyScope() = default;
    BusyScope(BusyScope &&other) noexcept
        : running(std::move(other.running))
    {}
    BusyScope &operator=(BusyScope &&other) noexcept
    {
        if (this != &other) {
            release();
            running = std::move(other.running);
        }
        return *this;
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
    ~BusyScope() { release(); }

    explicit operator bool() const { return running != nullptr; }

private:
    friend class Busy;
    explicit BusyScope(std::shared_ptr<bool> flag)
        : running(std::move(flag))
    {
        *running = true;
    }
    void release()
    {
        if (running)
            *running = false;
        running.reset();
    }

    std::shared_ptr<bool> running;
};

// An action that must not run twice at once (a save, opening a dialog, a periodic tick):
// while one run is inside its wait, another is refused, not queued.
class Busy
{
public:
    // An engaged scope when free (the action goes ahead and holds it to the end); an empty
    // one while a previous run still holds its scope.
    [[nodiscard]] BusyScope tryEnter()
    {
        if (*running)
            return {};
        return BusyScope(running);
    }
    bool isBusy() const { return *running; }

private:
    std::shared_ptr<bool> running = std::make_shared<bool>(false);
};

} // namespace reentry
