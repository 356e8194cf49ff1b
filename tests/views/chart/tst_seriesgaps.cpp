/*
 * Tests the gap threshold seriesgaps computes from a series' key spacing, and isGap against that
 * threshold. The rows show the threshold as ten times the median spacing between consecutive
 * finite keys, never below 60 seconds. A long series checks that rare long pauses don't shift it.
 */
#include "views/chart/seriesgaps.h"

#include <QTest>

#include <qcustomplot.h>

#include <cmath>
#include <limits>

class SeriesGapsTest : public QObject
{
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();
    void longSeriesFollowsItsSpacing();
};

namespace {
// Every value is 1, since only the keys enter the threshold.
QVector<QCPGraphData> keys(const QList<double> &ks)
{
    QVector<QCPGraphData> out;
    for (double k : ks)
        out.append(QCPGraphData(k, 1.0));
    return out;
}
} // namespace

void SeriesGapsTest::threshold_data()
{
    QTest::addColumn<QList<double>>("keyList");
    QTest::addColumn<double>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("empty") << QList<double>{} << 60.0;
    QTest::newRow("one sample") << QList<double>{5} << 60.0;
    // Spacings of 1 s give 10 s, raised to the 60 s floor.
    QTest::newRow("1 Hz: floor of a minute") << QList<double>{0, 1, 2, 3, 4} << 60.0;
    QTest::newRow("every 10 s: 100 s") << QList<double>{0, 10, 20, 30, 40} << 100.0;
    // One night in a short history moves the median not at all.
    QTest::newRow("10 s with an 8 h gap")
        << QList<double>{0, 10, 20, 30 + 8 * 3600, 40 + 8 * 3600, 50 + 8 * 3600} << 100.0;
    // All spacings are 0, which leaves the threshold at the 60 s floor.
    QTest::newRow("duplicate keys") << QList<double>{7, 7, 7, 7} << 60.0;
    // With the NaN skipped the spacings are all 30 s, giving 300.
    QTest::newRow("non-finite keys skipped") << QList<double>{0, 30, nan, 60, 90, 120} << 300.0;
}

void SeriesGapsTest::threshold()
{
    QFETCH(QList<double>, keyList);
    QFETCH(double, expected);
    const QVector<QCPGraphData> points = keys(keyList);
    QCOMPARE(seriesgaps::threshold(points.constData(), points.size()), expected);
}

void SeriesGapsTest::longSeriesFollowsItsSpacing()
{
    // More spacings than are sampled, every 20 s, with gaps of a night every 10,000 samples.
    QVector<QCPGraphData> points;
    double key = 0;
    for (int i = 0; i < 500000; ++i) {
        points.append(QCPGraphData(key, 0.0));
        // Every 10,000th step is eight hours, so about 50 long spacings among 499,999 leave the
        // median at 20 and the threshold at 200.
        key += (i % 10000 == 9999) ? 8 * 3600 : 20;
    }
    const double t = seriesgaps::threshold(points.constData(), points.size());
    QCOMPARE(t, 200.0);
    QVERIFY(seriesgaps::isGap(0, 8 * 3600, t));
    QVERIFY(!seriesgaps::isGap(0, 20, t));
}

// No widgets are created, so a non-GUI test application is enough.
QTEST_GUILESS_MAIN(SeriesGapsTest)
#include "tst_seriesgaps.moc"
