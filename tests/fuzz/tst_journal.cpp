// The journal readers on hostile replies: no crash or stall; one entry per object in
// "logs"; every time a readable "HH:mm dd.MM.yyyy" or empty; and every count gives a page
// count that holds exactly its entries.
#include "api/journalservice.h"
#include "api/querybody.h"
#include "tests/fuzz/pagecount.h"
#include "tests/support/apitest.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QRegularExpression>
#include <QtTest>

class FuzzJournal : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
QString checkJournal(const QByteArray &bytes)
{
    static const QRegularExpression time(
        QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d (0[1-9]|[12]\\d|3[01])\\.(0[1-9]|1[0-2])\\."
                       "(\\d{4})$"));
    const QJsonObject reply = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    const QList<LogsR> logs = fuzzkit::timed([&] { return JournalService::parseLogs(reply); });
    qsizetype objects = 0;
    for (const QJsonValue &element : reply.value("logs").toArray())
        objects += element.isObject();
    if (logs.size() != objects)
        return QStringLiteral("%1 entries for %2 objects").arg(logs.size()).arg(objects);
    for (const LogsR &log : logs) {
        const QString text = log.getTime();
        if (text.isEmpty())
            continue;
        const QRegularExpressionMatch m = time.match(text);
        if (!m.hasMatch() || m.captured(4) == QLatin1String("0000"))
            return QStringLiteral("unreadable time \"%1\"").arg(text);
    }
    return fuzzcheck::pageCountHolds(fuzzkit::timed([&] { return querybody::amount(reply); }),
                                     "entries");
}
} // namespace

void FuzzJournal::hostileReplies()
{
    // Far from UTC, so that the calendar's edges fall on other dates locally.
    apitest::setLocalTimeZone("Pacific/Kiritimati");
    // Without "sensors" the simulator counts every sensor.
    QJsonObject page = querybody::filter({}, 0, 4102444800);
    page.remove("sensors");
    page.insert("threat_levels", QJsonArray());
    querybody::addPage(page, 1, 24, QLatin1String("date"));
    QJsonObject count = querybody::filter({}, 0, 4102444800);
    count.remove("sensors");
    count.insert("threat_levels", QJsonArray());
    const QList<QJsonObject> valid{fuzzkit::simulatorReply("POST", "/logs/getLogs", page),
                                   fuzzkit::simulatorReply("POST", "/logs/getLogsAmount", count)};
    QVERIFY(!valid.first().value("logs").toArray().isEmpty());
    QVERIFY(valid.last().value("amount").toInt() > 0);

    fuzzkit::Campaign campaign("journal", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/journal"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkJournal);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzJournal)
#include "tst_journal.moc"
