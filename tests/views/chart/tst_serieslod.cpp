// The level of detail behind the series charts, against a brute-force walk over the samples:
// every bucket of every level, built at once or by appends, and what a view draws from them.
#include "views/chart/serieslod.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

class TestSeriesLod : public QObject
{
    Q_OBJECT

private slots:
    void levels_data();
    void levels();
    void appends_data();
    void appends();
    void views_data();
    void views();
    void fewSamplesAreLeftToTheGraph();
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keys rising, some equal; values on a few levels (so ties happen), some NaN.
QVector<QCPGraphData> randomSeries(int count, quint32 seed, int nanPercent)
{
    QRandomGenerator random(seed);
    QVector<QCPGraphData> points;
    double key = 1709640000;
    for (int i = 0; i < count; ++i) {
        key += random.bounded(4) == 0 ? 0 : random.bounded(1, 30);
        const double value =
            int(random.bounded(100)) < nanPercent ? kNaN : double(random.bounded(-20, 21));
        points.append(QCPGraphData(key, value));
    }
    return points;
}

// The earliest lowest and highest number of points [from, to), SeriesLod::kNone when none.
SeriesLod::Bucket bruteForce(const QVector<QCPGraphData> &points, qsizetype from, qsizetype to)
{
    SeriesLod::Bucket b;
    for (qsizetype i = from; i < to; ++i) {
        const double v = points.at(i).value;
        if (std::isnan(v))
            continue;
        if (b.min == SeriesLod::kNone || v < points.at(b.min).value)
            b.min = quint32(i);
        if (b.max == SeriesLod::kNone || v > points.at(b.max).value)
            b.max = quint32(i);
    }
    return b;
}

void compareWithBruteForce(const SeriesLod &lod, const QVector<QCPGraphData> &points)
{
    QCOMPARE(lod.sampleCount(), points.size());
    QVERIFY(lod.levelCount() >= 1);
    // No level missing: the coarsest holds at least one bucket, the one above it none.
    QCOMPARE(points.size() / SeriesLod::bucketSize(lod.levelCount()), 0);
    for (int l = 0; l < lod.levelCount(); ++l) {
        const qsizetype size = SeriesLod::bucketSize(l);
        QCOMPARE(qsizetype(lod.level(l).size()), points.size() / size);
        for (size_t b = 0; b < lod.level(l).size(); ++b) {
            const SeriesLod::Bucket expected =
                bruteForce(points, qsizetype(b) * size, qsizetype(b + 1) * size);
            const SeriesLod::Bucket got = lod.level(l).at(b);
            QVERIFY2(got.min == expected.min && got.max == expected.max,
                     qPrintable(QStringLiteral("level %1 bucket %2: %3/%4, expected %5/%6")
                                    .arg(l)
                                    .arg(b)
                                    .arg(got.min)
                                    .arg(got.max)
                                    .arg(expected.min)
                                    .arg(expected.max)));
        }
    }
}

void addSeriesRows()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("nanPercent");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one sample") << 1 << 0;
    QTest::newRow("one NaN") << 1 << 100;
    QTest::newRow("one short of a bucket") << 7 << 0;
    QTest::newRow("one bucket") << 8 << 0;
    QTest::newRow("uneven") << 1001 << 0;
    QTest::newRow("NaN here and there") << 3333 << 10;
    QTest::newRow("mostly NaN") << 2048 << 95;
    QTest::newRow("only NaN") << 300 << 100;
    QTest::newRow("power of two") << 16384 << 1;
}

} // namespace

void TestSeriesLod::levels_data()
{
    addSeriesRows();
}

void TestSeriesLod::levels()
{
    QFETCH(int, count);
    QFETCH(int, nanPercent);
    const QVector<QCPGraphData> points = randomSeries(count, quint32(count) + 7, nanPercent);
    SeriesLod lod;
    lod.build(points.constData(), points.size());
    compareWithBruteForce(lod, points);
    QCOMPARE(lod.memoryBytes() <= qsizetype(points.size() * sizeof(QCPGraphData)) / 8 + 64, true);
}

void TestSeriesLod::appends_data()
{
    addSeriesRows();
}

// A live chart appends a sample or a few per tick to a loaded series.
void TestSeriesLod::appends()
{
    QFETCH(int, count);
    QFETCH(int, nanPercent);
    const QVector<QCPGraphData> points = randomSeries(count, quint32(count) + 11, nanPercent);
    QRandomGenerator random{quint32(count)};
    SeriesLod lod;
    qsizetype loaded = count / 3;
    lod.build(points.constData(), loaded);
    while (loaded < count) {
        loaded = std::min<qsizetype>(count,
                                     loaded + (random.bounded(3) == 0 ? 1 : random.bounded(1, 40)));
        lod.extend(points.constData(), loaded);
    }
    compareWithBruteForce(lod, points);
}

void TestSeriesLod::views_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("nanPercent");
    QTest::addColumn<int>("columns");
    QTest::newRow("whole span, 1 % NaN") << 200003 << 1 << 300;
    QTest::newRow("narrow chart") << 50000 << 0 << 40;
    QTest::newRow("half NaN") << 120000 << 50 << 200;
    QTest::newRow("one column") << 5000 << 0 << 1;
}

// What a view draws, against the same reduction done by brute force: the samples gathered
// in buckets of the coarsest level with two buckets per column (finer ones, then single
// samples, past that level's last complete bucket), the buckets grouped by the pixel
// column of their first sample, and of each group its first, lowest, highest and last
// sample, in order.
void TestSeriesLod::views()
{
    QFETCH(int, count);
    QFETCH(int, nanPercent);
    QFETCH(int, columns);
    const QVector<QCPGraphData> points = randomSeries(count, 20240611, nanPercent);
    SeriesLod lod;
    lod.build(points.constData(), points.size() / 2);
    lod.extend(points.constData(), points.size());

    QRandomGenerator random{quint32(count)};
    for (int view = 0; view < 60; ++view) {
        qsizetype begin = view == 0 ? 0 : random.bounded(count);
        qsizetype end = view == 0 ? count : random.bounded(int(begin), count + 1);
        if (view == 1)
            begin = count - 1 - random.bounded(count / 4), end = count; // the newest samples
        const double firstKey = points.at(begin).key;
        const double lastKey = points.at(std::max(begin, end - 1)).key;
        const double width = std::max(1.0, lastKey - firstKey);
        const auto pixelOf = [=](double key) { return (key - firstKey) / width * columns; };

        QVector<QCPGraphData> drawn;
        const bool reduced = lod.reduce(points.constData(), begin, end, columns, pixelOf, &drawn);

        int level = -1;
        for (int l = 0;
             l < 40 && double(end - begin) / double(SeriesLod::bucketSize(l)) >= 2.0 * columns; ++l)
            level = l;
        QCOMPARE(reduced, level >= 0);
        if (!reduced) {
            QVERIFY(drawn.isEmpty());
            continue;
        }

        QVector<qsizetype> expected;
        const auto flush = [&](qsizetype first, qsizetype last) {
            const SeriesLod::Bucket b = bruteForce(points, first, last + 1);
            std::vector<qsizetype> picked{first, last};
            if (b.min != SeriesLod::kNone)
                picked.push_back(b.min);
            if (b.max != SeriesLod::kNone)
                picked.push_back(b.max);
            std::sort(picked.begin(), picked.end());
            picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
            for (qsizetype i : picked)
                expected.append(i);
        };
        qsizetype i = begin - begin % SeriesLod::bucketSize(level);
        qsizetype groupFirst = -1;
        qsizetype groupLast = -1;
        qint64 groupColumn = 0;
        while (i < end) {
            qsizetype size = SeriesLod::bucketSize(level);
            while (size > 1 && i + size > count)
                size = size > SeriesLod::kFinestBucket ? size / 2 : 1;
            const qint64 column = qint64(std::floor(pixelOf(points.at(i).key)));
            if (groupFirst >= 0 && column != groupColumn) {
                flush(groupFirst, groupLast);
                groupFirst = -1;
            }
            if (groupFirst < 0)
                groupFirst = i, groupColumn = column;
            groupLast = i + size - 1;
            i += size;
        }
        flush(groupFirst, groupLast);

        QCOMPARE(drawn.size(), expected.size());
        for (qsizetype k = 0; k < expected.size(); ++k) {
            const QCPGraphData &want = points.at(expected.at(k));
            QVERIFY(std::memcmp(&drawn.at(k), &want, sizeof(QCPGraphData)) == 0);
        }
        // About four samples a column, whatever the number of samples in view.
        QVERIFY2(
            drawn.size() <= 4 * (columns + 2),
            qPrintable(QStringLiteral("%1 samples for %2 columns").arg(drawn.size()).arg(columns)));
    }
}

// Views with fewer samples than two buckets per column are drawn sample by sample.
void TestSeriesLod::fewSamplesAreLeftToTheGraph()
{
    const QVector<QCPGraphData> points = randomSeries(10000, 5, 0);
    SeriesLod lod;
    lod.build(points.constData(), points.size());
    QVector<QCPGraphData> drawn;
    const auto pixelOf = [](double key) { return key; };
    QVERIFY(!lod.reduce(points.constData(), 0, 10000, 626, pixelOf, &drawn));
    QVERIFY(lod.reduce(points.constData(), 0, 10000, 625, pixelOf, &drawn));
    QVERIFY(!lod.reduce(points.constData(), 100, 100, 10, pixelOf, &drawn));
}

QTEST_MAIN(TestSeriesLod)
#include "tst_serieslod.moc"
