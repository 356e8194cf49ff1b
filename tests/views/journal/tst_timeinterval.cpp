#include "views/journal/timeinterval.h"

#include <QTest>

#include <ctime>

namespace {
void setLocalZone(const QByteArray &zone)
{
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

    const qint64 moscowYesterday = utcSecs("2024-03-13T21:00:00Z");
    const qint64 utcYesterday = utcSecs("2024-03-14T00:00:00Z");

    QTest::newRow("Moscow, yesterday") << QByteArray("Europe/Moscow") << timeinterval::kYesterday
                                       << moscowYesterday << moscowYesterday + 86399;
    QTest::newRow("Moscow, today") << QByteArray("Europe/Moscow") << timeinterval::kToday
                                   << utcSecs("2024-03-14T21:00:00Z") << kNow;
    QTest::newRow("Moscow, 7 days") << QByteArray("Europe/Moscow") << timeinterval::kLastSevenDays
                                    << utcSecs("2024-03-08T21:00:00Z") << kNow;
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

void TestTimeInterval::missingZoneFallsBackToFixedOffset()
{
    setLocalZone("Europe/Moscow");
    const QTimeZone fallback = timeinterval::dateZone("Nowhere/Missing");
    QVERIFY(fallback.isValid());
    QCOMPARE(fallback.offsetFromUtc(QDateTime::fromSecsSinceEpoch(kNow)), 3 * 3600);

    // 21:30 UTC is already half past midnight of the next day in Moscow.
    const QDateTime lateEvening = QDateTime::fromSecsSinceEpoch(utcSecs("2024-03-14T21:30:00Z"));
    const timeinterval::Interval interval =
        timeinterval::forText(timeinterval::kToday, lateEvening, fallback);
    QCOMPARE(interval.start, utcSecs("2024-03-14T21:00:00Z"));
    QCOMPARE(interval.end, lateEvening.toSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestTimeInterval)
#include "tst_timeinterval.moc"
