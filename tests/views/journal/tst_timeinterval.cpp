/*
 * Checks the start and end epoch seconds that timeinterval::forText gives for each period text and
 * a fixed now, with the process's local zone switched through the TZ variable. Rows run the same
 * texts under Moscow and UTC, so the day bounds follow the computer's zone. The Berlin rows fall
 * on days whose length changes, so yesterday's end must come from the local calendar rather than
 * from start plus a fixed day. cleanup() restores the zone read at construction after each test.
 */
#include "views/journal/timeinterval.h"

#include <QTest>

#include <ctime>

namespace {
void setLocalZone(const QByteArray &zone)
{
    // tzset() makes the C library reread TZ; setting the variable alone would leave the old zone
    // in use for local time conversions.
    qputenv("TZ", zone);
    tzset();
}

qint64 utcSecs(const char *isoUtc)
{
    return QDateTime::fromString(QLatin1String(isoUtc), Qt::ISODate).toSecsSinceEpoch();
}

// 10:00 on 15 March 2024, Moscow time.
const qint64 kNow = utcSecs("2024-03-15T07:00:00Z");
} // namespace

class TestTimeInterval : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setLocalZone(originalZone); }
    void rule_data();
    void rule();
    void yesterdayEndsAtLocalEndOfDay_data();
    void yesterdayEndsAtLocalEndOfDay();
    void missingZoneFallsBackToFixedOffset();

private:
    QByteArray originalZone = qgetenv("TZ");
};

void TestTimeInterval::rule_data()
{
    QTest::addColumn<QByteArray>("localZone");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    // kNow is 10:00 at +03:00, so today began at 21:00 UTC the evening before and yesterday 24
    // hours earlier; its end, start plus 86399, is 23:59:59 local.
    const qint64 moscowYesterday = utcSecs("2024-03-13T21:00:00Z");
    // In UTC kNow is 07:00 of the same date, so yesterday starts at midnight UTC of the day
    // before.
    const qint64 utcYesterday = utcSecs("2024-03-14T00:00:00Z");

    QTest::newRow("Moscow, yesterday") << QByteArray("Europe/Moscow") << timeinterval::kYesterday
                                       << moscowYesterday << moscowYesterday + 86399;
    QTest::newRow("Moscow, today") << QByteArray("Europe/Moscow") << timeinterval::kToday
                                   << utcSecs("2024-03-14T21:00:00Z") << kNow;
    // Seven days are today plus the six days before it: the start lies six days before today's
    // local midnight.
    QTest::newRow("Moscow, 7 days") << QByteArray("Europe/Moscow") << timeinterval::kLastSevenDays
                                    << utcSecs("2024-03-08T21:00:00Z") << kNow;
    // All time starts at 1 rather than 0, and unknown or empty texts get the same span.
    QTest::newRow("Moscow, all time")
        << QByteArray("Europe/Moscow") << timeinterval::kAllTime << qint64(1) << kNow;
    QTest::newRow("Moscow, unknown")
        << QByteArray("Europe/Moscow") << QStringLiteral("За месяц") << qint64(1) << kNow;

    // Same Moscow date, day bounds of the computer's own zone.
    QTest::newRow("UTC, yesterday")
        << QByteArray("UTC") << timeinterval::kYesterday << utcYesterday << utcYesterday + 86399;
    QTest::newRow("UTC, today") << QByteArray("UTC") << timeinterval::kToday
                                << utcSecs("2024-03-15T00:00:00Z") << kNow;
    QTest::newRow("UTC, 7 days") << QByteArray("UTC") << timeinterval::kLastSevenDays
                                 << utcSecs("2024-03-09T00:00:00Z") << kNow;
    QTest::newRow("UTC, all time")
        << QByteArray("UTC") << timeinterval::kAllTime << qint64(1) << kNow;
    QTest::newRow("UTC, unknown") << QByteArray("UTC") << QString() << qint64(1) << kNow;
}

void TestTimeInterval::rule()
{
    QFETCH(QByteArray, localZone);
    QFETCH(QString, text);
    QFETCH(qint64, start);
    QFETCH(qint64, end);

    setLocalZone(localZone);
    const timeinterval::Interval interval =
        timeinterval::forText(text, QDateTime::fromSecsSinceEpoch(kNow));

    QCOMPARE(interval.start, start);
    QCOMPARE(interval.end, end);
}

void TestTimeInterval::yesterdayEndsAtLocalEndOfDay_data()
{
    QTest::addColumn<QByteArray>("localZone");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("start"); // 00:00:00 of yesterday, local time
    QTest::addColumn<qint64>("end");   // 23:59:59 of yesterday, local time

    // Berlin goes from +01:00 to +02:00 on 31 March 2024 (23 hours) and back on 27 October
    // 2024 (25 hours); Moscow stays at +03:00.
    QTest::newRow("Berlin, spring change day")
        << QByteArray("Europe/Berlin") << utcSecs("2024-04-01T07:00:00Z")
        << utcSecs("2024-03-30T23:00:00Z") << utcSecs("2024-03-31T21:59:59Z");
    // In the spring row yesterday runs from 23:00 UTC (midnight at +01:00) to 21:59:59 UTC
    // (23:59:59 at +02:00), 82799 s; here it runs from 22:00 UTC to 22:59:59 UTC the next day,
    // 89999 s.
    QTest::newRow("Berlin, autumn change day")
        << QByteArray("Europe/Berlin") << utcSecs("2024-10-28T07:00:00Z")
        << utcSecs("2024-10-26T22:00:00Z") << utcSecs("2024-10-27T22:59:59Z");
    QTest::newRow("Berlin, summer day")
        << QByteArray("Europe/Berlin") << utcSecs("2024-07-16T07:00:00Z")
        << utcSecs("2024-07-14T22:00:00Z") << utcSecs("2024-07-15T21:59:59Z");
    // The Moscow rows take the same instants as a control: with a steady +03:00 each yesterday
    // lasts 86399 s.
    QTest::newRow("Moscow, Berlin's spring change day")
        << QByteArray("Europe/Moscow") << utcSecs("2024-04-01T07:00:00Z")
        << utcSecs("2024-03-30T21:00:00Z") << utcSecs("2024-03-31T20:59:59Z");
    QTest::newRow("Moscow, Berlin's autumn change day")
        << QByteArray("Europe/Moscow") << utcSecs("2024-10-28T07:00:00Z")
        << utcSecs("2024-10-26T21:00:00Z") << utcSecs("2024-10-27T20:59:59Z");
}

void TestTimeInterval::yesterdayEndsAtLocalEndOfDay()
{
    QFETCH(QByteArray, localZone);
    QFETCH(qint64, now);
    QFETCH(qint64, start);
    QFETCH(qint64, end);

    setLocalZone(localZone);
    const timeinterval::Interval interval =
        timeinterval::forText(timeinterval::kYesterday, QDateTime::fromSecsSinceEpoch(now));

    QCOMPARE(interval.start, start);
    QCOMPARE(interval.end, end);
}

void TestTimeInterval::missingZoneFallsBackToFixedOffset()
{
    setLocalZone("Europe/Moscow");
    // The zone name is made up; the fallback must still be valid and carry the local offset of
    // three hours at kNow.
    const QTimeZone fallback = timeinterval::dateZone("Nowhere/Missing");
    QVERIFY(fallback.isValid());
    QCOMPARE(fallback.offsetFromUtc(QDateTime::fromSecsSinceEpoch(kNow)), 3 * 3600);

    // 21:30 UTC is already half past midnight of the next day in Moscow.
    const QDateTime lateEvening = QDateTime::fromSecsSinceEpoch(utcSecs("2024-03-14T21:30:00Z"));
    // The zone is passed in, so today's bounds are counted from Moscow midnight, 21:00 UTC, and
    // end at the given now.
    const timeinterval::Interval interval =
        timeinterval::forText(timeinterval::kToday, lateEvening, fallback);
    QCOMPARE(interval.start, utcSecs("2024-03-14T21:00:00Z"));
    QCOMPARE(interval.end, lateEvening.toSecsSinceEpoch());
}

// No widgets are used, so no GUI application object is needed.
QTEST_GUILESS_MAIN(TestTimeInterval)
#include "tst_timeinterval.moc"
