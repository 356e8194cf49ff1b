// The incident readers on hostile replies: no crash or stall; one incident per object in
// "alarms"; start and end a readable "dd.MM.yyyy HH:mm" (the incidents tab cuts the date
// and the time at fixed places) or empty; and every count gives a page count that holds
// exactly its incidents.
#include "api/alarmsservice.h"
#include "api/querybody.h"
#include "tests/fuzz/pagecount.h"
#include "tests/support/apitest.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QRegularExpression>
#include <QtTest>

class FuzzAlarms : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
QString checkAlarms(const QByteArray &bytes)
{
    static const QRegularExpression time(
        QStringLiteral("^(0[1-9]|[12]\\d|3[01])\\.(0[1-9]|1[0-2])\\.(\\d{4}) ([01]\\d|2[0-3]):"
                       "[0-5]\\d$"));
    const QJsonObject reply = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    const QList<AlarmR> alarms = fuzzkit::timed([&] { return AlarmsService::parseAlarms(reply); });
    qsizetype objects = 0;
    for (const QJsonValue &element : reply.value("alarms").toArray())
        objects += element.isObject();
    if (alarms.size() != objects)
        return QStringLiteral("%1 incidents for %2 objects").arg(alarms.size()).arg(objects);
    for (const AlarmR &alarm : alarms) {
        for (const QString &text : {alarm.getStartTime(), alarm.getEndTime()}) {
            if (text.isEmpty())
                continue;
            const QRegularExpressionMatch m = time.match(text);
            if (!m.hasMatch() || m.captured(3) == QLatin1String("0000"))
                return QStringLiteral("unreadable time \"%1\"").arg(text);
        }
    }
    const int amount = fuzzkit::timed([&] { return querybody::amount(reply); });
    return fuzzcheck::pageCountHolds(amount, "incidents");
}
} // namespace

void FuzzAlarms::hostileReplies()
{
    // Far from UTC, so that the calendar's edges fall on other dates locally.
    apitest::setLocalTimeZone("Etc/GMT+12");
    // Without "sensors" the simulator counts every sensor.
    QJsonObject page = querybody::filter({}, 0, 4102444800);
    page.remove("sensors");
    querybody::addPage(page, 1, 24, QLatin1String("start_time"));
    QJsonObject count = querybody::filter({}, 0, 4102444800);
    count.remove("sensors");
    const QList<QJsonObject> valid{
        fuzzkit::simulatorReply("POST", "/alarms/getAlarms", page),
        fuzzkit::simulatorReply("POST", "/alarms/getAlarmsAmount", count)};
    QVERIFY(!valid.first().value("alarms").toArray().isEmpty());
    QVERIFY(valid.last().value("amount").toInt() > 0);

    fuzzkit::Campaign campaign("alarms", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/alarms"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkAlarms);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzAlarms)
#include "tst_alarms.moc"
