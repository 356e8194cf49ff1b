#include "api/reentry.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
// Waits the way a request does: a nested event loop that timers run inside.
void nestedWait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

class TestReentry : public QObject
{
    Q_OBJECT

private slots:
    void ticketStaysCurrentUntilNewerOne();
    void supersedeStalesWithoutNewAction();
    void ticketOutlivesItsIssuer();
    void overlappingWaitsLastStartedWins();

    void busyRefusesSecondRun();
    void emptyScopeLeavesRunningOneAlone();
    void movedScopeKeepsItBusy();
    void scopeOutlivesItsGuard();
    void periodicTickSkipsInsteadOfNesting();
};

void TestReentry::ticketStaysCurrentUntilNewerOne()
{
    reentry::LatestWins kind;
    QVERIFY(!reentry::Ticket().isCurrent());
    const reentry::Ticket first = kind.take();
    QVERIFY(first.isCurrent());
    QVERIFY(first.isCurrent()); // asking does not use it up

    const reentry::Ticket second = kind.take();
    QVERIFY(!first.isCurrent());
    QVERIFY(second.isCurrent());

    // Kinds are independent.
    reentry::LatestWins other;
    const reentry::Ticket elsewhere = other.take();
    QVERIFY(second.isCurrent());
    QVERIFY(elsewhere.isCurrent());
}

void TestReentry::supersedeStalesWithoutNewAction()
{
    reentry::LatestWins kind;
    const reentry::Ticket load = kind.take();
    const reentry::Ticket follower = kind.peek();
    QVERIFY(follower.isCurrent());
    kind.supersede();
    QVERIFY(!load.isCurrent());
    QVERIFY(!follower.isCurrent());
    QVERIFY(kind.take().isCurrent());
}

void TestReentry::ticketOutlivesItsIssuer()
{
    reentry::Ticket ticket;
    {
        reentry::LatestWins kind;
        ticket = kind.take();
        QVERIFY(ticket.isCurrent());
    }
    QVERIFY(!ticket.isCurrent());
}

// Two loads whose waits overlap: the second starts inside the first one's wait and
// returns first; the first, returning last, must not act.
void TestReentry::overlappingWaitsLastStartedWins()
{
    reentry::LatestWins loads;
    QStringList acted;
    const auto load = [&](const QString &name, int waitMs) {
        const reentry::Ticket ticket = loads.take();
        nestedWait(waitMs);
        if (ticket.isCurrent())
            acted.append(name);
    };
    QTimer::singleShot(10, this, [&] { load(QStringLiteral("second"), 10); });
    load(QStringLiteral("first"), 50);
    QCOMPARE(acted, QStringList{QStringLiteral("second")});
}

void TestReentry::busyRefusesSecondRun()
{
    reentry::Busy save;
    QVERIFY(!save.isBusy());
    {
        const reentry::BusyScope run = save.tryEnter();
        QVERIFY(run);
        QVERIFY(save.isBusy());
        QVERIFY(!save.tryEnter());
        QVERIFY(!save.tryEnter());
    }
    QVERIFY(!save.isBusy());
    QVERIFY(save.tryEnter());
}

void TestReentry::emptyScopeLeavesRunningOneAlone()
{
    reentry::Busy save;
    const reentry::BusyScope run = save.tryEnter();
    {
        const reentry::BusyScope refused = save.tryEnter();
        QVERIFY(!refused);
    }
    QVERIFY(save.isBusy());
}

void TestReentry::movedScopeKeepsItBusy()
{
    reentry::Busy save;
    reentry::BusyScope held;
    {
        reentry::BusyScope run = save.tryEnter();
        held = std::move(run);
    }
    QVERIFY(held);
    QVERIFY(save.isBusy());
    held = reentry::BusyScope();
    QVERIFY(!save.isBusy());
}

void TestReentry::scopeOutlivesItsGuard()
{
    reentry::BusyScope run;
    {
        reentry::Busy dialog;
        run = dialog.tryEnter();
        QVERIFY(run);
    }
    run = reentry::BusyScope(); // releases into the block the scope kept alive
    QVERIFY(!run);
}

// Ticks every 20 ms, each run from a fresh event (as a restarted timer or a queued call
// delivers them, unlike a QTimer that is still inside its own timeout), while a run waits
// 70 ms: the ticks that arrive inside that wait are skipped, runs never overlap, and
// ticking resumes once the wait is over.
void TestReentry::periodicTickSkipsInsteadOfNesting()
{
    reentry::Busy tick;
    int depth = 0;
    int maxDepth = 0;
    int runs = 0;
    int skipped = 0;
    const std::function<void()> run = [&] {
        const reentry::BusyScope scope = tick.tryEnter();
        if (!scope) {
            ++skipped;
            return;
        }
        ++runs;
        maxDepth = std::max(maxDepth, ++depth);
        nestedWait(runs < 3 ? 70 : 0);
        --depth;
    };
    QTimer clock;
    clock.setInterval(20);
    connect(&clock, &QTimer::timeout, this,
            [&] { QMetaObject::invokeMethod(this, run, Qt::QueuedConnection); });
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(runs >= 4, 5000);
    clock.stop();
    QCOMPARE(maxDepth, 1);
    QVERIFY(skipped >= 2);
}

QTEST_GUILESS_MAIN(TestReentry)
#include "tst_reentry.moc"
