/*
 * Checks TrackTimes::pointAt, which picks the track point to show for a moment from the points'
 * recorded times, with -1 meaning none. Each data row gives a list of times, a moment and the
 * expected index; the pointAt slot builds a TrackTimes from the list and compares its answer with
 * that index.
 */
#include "views/map/tracktimes.h"

#include <QtTest>

class TestTrackTimes : public QObject
{
    Q_OBJECT

private slots:
    void pointAt_data();
    void pointAt();
};

void TestTrackTimes::pointAt_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("point");
    const double nan = qQNaN();
    const QList<double> track{100, 160, 220, 280};
    QTest::newRow("before the first point: none") << track << 99.5 << -1;
    QTest::newRow("at the first point's time") << track << 100.0 << 0;
    QTest::newRow("at a point's exact time") << track << 220.0 << 2;
    QTest::newRow("between two points: the earlier") << track << 219.9 << 1;
    QTest::newRow("at the last point's time") << track << 280.0 << 3;
    QTest::newRow("after the last point: the last") << track << 1e9 << 3;
    QTest::newRow("a time that is not a number") << track << nan << -1;
    QTest::newRow("infinitely late: the last") << track << qInf() << 3;
    QTest::newRow("a point without a time is passed over")
        << QList<double>{100, nan, 220} << 200.0 << 0;
    QTest::newRow("a point without a time is never the one")
        << QList<double>{100, 160, nan} << 500.0 << 1;
    QTest::newRow("the first point without a time: none before the second")
        << QList<double>{nan, 160, 220} << 150.0 << -1;
    QTest::newRow("no point has a time") << QList<double>{nan, nan} << 150.0 << -1;
    QTest::newRow("no points") << QList<double>{} << 150.0 << -1;
    // With ties the later index wins: 170 comes after both 160s, and the answer is index 2, not 1.
    QTest::newRow("equal times: the last in track order")
        << QList<double>{100, 160, 160, 220} << 170.0 << 2;
    // The device's clock stepped back: the latest time at or before the moment counts.
    QTest::newRow("out of order: latest time before")
        << QList<double>{100, 300, 200, 400} << 250.0 << 2;
    QTest::newRow("out of order: after the latest time")
        << QList<double>{100, 300, 200} << 350.0 << 1;
    // If -inf were counted, it would lie before 50 and index 0 would be the answer.
    QTest::newRow("infinite times take no part")
        << QList<double>{-qInf(), 100, qInf()} << 50.0 << -1;
}

void TestTrackTimes::pointAt()
{
    QFETCH(QList<double>, times);
    QFETCH(double, time);
    QFETCH(int, point);
    QCOMPARE(TrackTimes(times).pointAt(time), point);
}

QTEST_MAIN(TestTrackTimes)
#include "tst_tracktimes.moc"
