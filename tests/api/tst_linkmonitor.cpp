/*
 * Drives LinkMonitor with a pinned clock through outcomes, sent requests and held-back jobs, then
 * checks its state and the status line built by StatusItems::linkText. The clock is a lambda that
 * captures a local now by reference, so each call sees the time set just before it. The last test
 * checks that HttpClient emits replied once per request with the matching outcome, and that a
 * monitor linked by watch follows it.
 */
#include "api/linkmonitor.h"
#include "app/statusitems.h"
#include "tests/support/apitest.h"

#include <QSignalSpy>
#include <QtTest>

using Outcome = HttpClient::Outcome;
using State = LinkMonitor::State;
using Reply = FakeDevice::Reply;

// The link state learnt from replies, walked with a pinned clock, and the outcomes the
// client reports for what a device does.
class TestLinkMonitor : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void outageNoteLastsAMinute();
    void overdueReply_data();
    void overdueReply();
    void clientReportsEveryReply_data();
    void clientReportsEveryReply();
};

namespace {
// A fixed start keeps the clock times in the expected texts stable.
const QDateTime kStart(QDate(2026, 3, 14), QTime(14, 0, 0));

// Any letter other than S, T or R, including F, maps to Failure.
Outcome outcomeOf(QChar letter)
{
    switch (letter.toLatin1()) {
    case 'S':
        return Outcome::Success;
    case 'T':
        return Outcome::TimedOut;
    case 'R':
        return Outcome::Refused;
    default:
        return Outcome::Failure;
    }
}
} // namespace

// clang-format off
void TestLinkMonitor::states_data()
{
    // One reply every `step` seconds from 14:00:00 (S success, F failure, T time-out,
    // R refusal); the text is read `after` seconds past the last reply.
    QTest::addColumn<QString>("replies");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("after");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing yet") << "" << 5 << 0 << State::Unknown
                                 << "Ожидание ответа устройства";
    QTest::newRow("success") << "S" << 5 << 3 << State::Connected
                             << "На связи · обновлено 14:00:00";
    // One non-success gives NoAnswer and two in a row give Lost; time-outs and refusals count the
    // same as failures. For SFF with step 5 the last reply is at 10 s, read at 11 s, counted from
    // the last success at 14:00:00.
    QTest::newRow("one failure") << "SF" << 5 << 0 << State::NoAnswer
                                 << "Нет ответа с 14:00:00 · прошло 5 с";
    QTest::newRow("two failures") << "SFF" << 5 << 1 << State::Lost
                                  << "Нет связи с 14:00:00 · прошло 11 с";
    QTest::newRow("time-out and refusal") << "STR" << 5 << 0 << State::Lost
                                          << "Нет связи с 14:00:00 · прошло 10 с";
    // SRRR with step 20: last refusal at 60 s, read 65 s later, gives 125 s, shown as 2 min 05 s.
    QTest::newRow("refusals, counted each second") << "SRRR" << 20 << 65 << State::Lost
                                                   << "Нет связи с 14:00:00 · прошло 2 мин 05 с";
    QTest::newRow("one failure is no outage") << "SFS" << 5 << 0 << State::Connected
                                              << "На связи · обновлено 14:00:10";
    // Successes at 0 and 210 s give a 3 min 30 s outage, noted after the recovery.
    QTest::newRow("back after an outage") << "SFFS" << 70 << 0 << State::Connected
        << "На связи · обновлено 14:03:30 · связь восстановлена, перерыв 3 мин 30 с";
    // With no success yet, the outage is counted from the first failure.
    QTest::newRow("never answered: since the first failure") << "FT" << 5 << 0 << State::Lost
        << "Нет связи с 14:00:00 · прошло 5 с";
    // SFF with step 1800 ends at 3600 s; 125 s later gives 3725 s, shown as 1 h 02 min with the
    // seconds dropped.
    QTest::newRow("an hour lost") << "SFF" << 1800 << 125 << State::Lost
                                  << "Нет связи с 14:00:00 · прошло 1 ч 02 мин";
}
// clang-format on

void TestLinkMonitor::states()
{
    QFETCH(QString, replies);
    QFETCH(int, step);
    QFETCH(int, after);
    QFETCH(State, state);
    QFETCH(QString, text);

    QDateTime now = kStart;
    LinkMonitor monitor;
    monitor.setClock([&now] { return now; });
    QSignalSpy changed(&monitor, &LinkMonitor::changed);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        now = kStart.addSecs(i * step);
        monitor.record(outcomeOf(replies.at(i)));
    }
    // changed fires once per recorded outcome, even when the state stays the same.
    QCOMPARE(changed.count(), replies.size());
    now = now.addSecs(after);

    QCOMPARE(monitor.state(), state);
    QCOMPARE(StatusItems::linkText(monitor, now), text);
}

void TestLinkMonitor::outageNoteLastsAMinute()
{
    QDateTime now = kStart;
    LinkMonitor monitor;
    monitor.setClock([&now] { return now; });
    // Replies at 0, 10, 20 and 30 s, so recovery is at 30 s after a 30 s gap from the last
    // success.
    for (QChar reply : QStringLiteral("SFFS")) {
        monitor.record(outcomeOf(reply));
        now = now.addSecs(10);
    }
    const QDateTime back = kStart.addSecs(30);
    // The gap is reported for up to 59 s after recovery and is gone at 60 s, when the text loses
    // its note.
    QCOMPARE(monitor.recoveredGapSecs(back.addSecs(59)), std::optional<qint64>(30));
    QCOMPARE(monitor.recoveredGapSecs(back.addSecs(60)), std::nullopt);
    QCOMPARE(StatusItems::linkText(monitor, back.addSecs(60)),
             QStringLiteral("На связи · обновлено 14:00:30"));
}

// clang-format off
void TestLinkMonitor::overdueReply_data()
{
    // Events at seconds from 14:00:00: S<t> a success, F<t> a failure, O<t> a request
    // went out, H<t> a periodic job was held back; the text is read at the last event.
    QTest::addColumn<QString>("events");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("a request out, still within two intervals") << "S0 O5 H10" << State::Connected
        << "На связи · обновлено 14:00:00";
    // An overdue reply or a held-back job counts as one missed answer, giving NoAnswer without any
    // failure.
    QTest::newRow("a request out, its reply overdue") << "S0 O5 H11" << State::NoAnswer
        << "Нет ответа с 14:00:00 · прошло 11 с";
    QTest::newRow("held back, no reply for three intervals") << "S0 H15" << State::NoAnswer
        << "Нет ответа с 14:00:00 · прошло 15 с";
    // A failure after an overdue reply still leaves NoAnswer; a second failure makes it Lost, and
    // a success clears both.
    QTest::newRow("overdue, then a failure") << "S0 O1 H15 F16" << State::NoAnswer
        << "Нет ответа с 14:00:00 · прошло 16 с";
    QTest::newRow("overdue, then two failures") << "S0 O1 H15 F16 F17" << State::Lost
        << "Нет связи с 14:00:00 · прошло 17 с";
    QTest::newRow("overdue, then the reply") << "S0 O1 H15 S16" << State::Connected
        << "На связи · обновлено 14:00:16";
}
// clang-format on

void TestLinkMonitor::overdueReply()
{
    QFETCH(QString, events);
    QFETCH(State, state);
    QFETCH(QString, text);

    QDateTime now = kStart;
    LinkMonitor monitor;
    monitor.setClock([&now] { return now; });
    for (const QString &event : events.split(QLatin1Char(' '))) {
        // The event time is the number after the letter, in seconds from kStart.
        now = kStart.addSecs(event.mid(1).toInt());
        if (event.at(0) == QLatin1Char('O'))
            monitor.requestSent();
        else if (event.at(0) == QLatin1Char('H'))
            monitor.noteHeldBack();
        else
            monitor.record(outcomeOf(event.at(0)));
    }
    QCOMPARE(monitor.state(), state);
    QCOMPARE(StatusItems::linkText(monitor, now), text);
}

// clang-format off
void TestLinkMonitor::clientReportsEveryReply_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("answer") << "answer" << Outcome::Success;
    QTest::newRow("error status") << "404" << Outcome::Failure;
    QTest::newRow("closed without answer") << "close" << Outcome::Failure;
    QTest::newRow("silent device") << "hang" << Outcome::TimedOut;
    QTest::newRow("nothing listening") << "refuse" << Outcome::Refused;
}
// clang-format on

void TestLinkMonitor::clientReportsEveryReply()
{
    QFETCH(QString, device);
    QFETCH(Outcome, outcome);

    apitest::DeviceFixture f;
    // A short inactivity timeout lets the silent device end in a time-out rather than stall the
    // test.
    f.client.setInactivityTimeout(300);
    Reply reply = Reply::json("{}");
    if (device == "404")
        reply = Reply::json("{}", 404, "Not Found");
    reply.closeWithoutAnswer = device == "close";
    reply.hang = device == "hang";
    f.device.setReply("GET", "/x", reply);
    f.device.setRefusing(device == "refuse");

    LinkMonitor monitor;
    monitor.watch(&f.client);
    QSignalSpy replied(&f.client, &HttpClient::replied);
    f.client.get(utils::API_URL + "/x");
    // Each kind of device, including a refused connection, produces exactly one replied signal.
    QCOMPARE(replied.count(), 1);
    QCOMPARE(replied.at(0).at(0).value<Outcome>(), outcome);
    // A single non-success of any kind gives NoAnswer, not Lost.
    QCOMPARE(monitor.state(), outcome == Outcome::Success ? State::Connected : State::NoAnswer);
}

QTEST_MAIN(TestLinkMonitor)
#include "tst_linkmonitor.moc"
