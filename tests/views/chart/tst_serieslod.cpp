// The level of detail behind the series charts, against a brute-force walk over the samples:
// every bucket of every level, built at once or by appends, and what a view draws from them,
// on data with gaps; where the line is broken; and what a dense view paints.
#include "api/plotdata.h"
#include "views/chart/serieslod.h"
#include "views/chart/seriesplot.h"

#include <QRandomGenerator>
#include <QtTest>

#include "views/chart/seriesgaps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <tuple>
#include <limits>
#include <set>
#include <vector>

class TestSeriesLod : public QObject
{
    Q_OBJECT

private slots:
    void levels_data();
    void levels();
    void appends_data();
    void appends();
    void appendsCompleteEveryLevel_data();
    void appendsCompleteEveryLevel();
    void liveAppendsKeepEverySample();
    void liveAppendsAfterAChangeFromOutside_data();
    void liveAppendsAfterAChangeFromOutside();
    void views_data();
    void views();
    void fewSamplesAreLeftToTheGraph();
    void excursionAfterSwitchingOn();
    void lineBreaksAtGaps_data();
    void lineBreaksAtGaps();
    void gapThresholdKeptOnAppends();
    void denseViewPaintsLikeQCustomPlot_data();
    void denseViewPaintsLikeQCustomPlot();
    void loneSampleIsADot_data();
    void loneSampleIsADot();
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStart = 1709640000;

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

void TestSeriesLod::appendsCompleteEveryLevel_data()
{
    QTest::addColumn<int>("loaded");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("nanPercent");
    // 16^4 samples complete the first node of the fourth level.
    QTest::newRow("one at a time from nothing") << 0 << 65536 + 17 << 1 << 0;
    QTest::newRow("one short of every level") << 65535 << 65536 << 1 << 3;
    QTest::newRow("bursts across the edges") << 4095 << 70001 << 37 << 1;
    QTest::newRow("one node at a time") << 15 << 65551 << 16 << 50;
}

// Appends that complete a node of each level, one level or all of them at once, leave every
// node as a build over the same samples makes it.
void TestSeriesLod::appendsCompleteEveryLevel()
{
    QFETCH(int, loaded);
    QFETCH(int, count);
    QFETCH(int, step);
    QFETCH(int, nanPercent);
    const QVector<QCPGraphData> points = randomSeries(count, quint32(count) + 3, nanPercent);
    SeriesLod lod;
    lod.build(points.constData(), loaded);
    for (qsizetype n = loaded; n < count;) {
        n = std::min<qsizetype>(count, n + step);
        lod.extend(points.constData(), n);
    }
    QCOMPARE(lod.levelCount(), 4);
    compareWithBruteForce(lod, points);
}

// A live chart's long series grows on every tick: every sample stays, in order, across the
// moves of its storage, and the level of detail follows it.
void TestSeriesLod::liveAppendsKeepEverySample()
{
    constexpr int kLoaded = 70000;
    constexpr int kTicks = 30000;
    // Each tick a second after the one before, as the live window appends them.
    QVector<QCPGraphData> points = randomSeries(kLoaded + kTicks, 17, 1);
    for (int i = 0; i < points.size(); ++i)
        points[i].key = kStart + i;
    QCustomPlot plot;
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&plot));
    QVERIFY(graph);
    PlotData data;
    data.points = points.mid(0, kLoaded);
    seriesplot::setLiveSeries(graph, data);
    const QCPGraphData *storage = &*graph->data()->constBegin();
    int moves = 0;
    for (int i = kLoaded; i < kLoaded + kTicks; ++i) {
        graph->appendSamples({points.at(i)});
        const QCPGraphData *now = &*graph->data()->constBegin();
        moves += now != storage;
        storage = now;
        if (i % 1000 == 0)
            QCOMPARE(graph->lod().sampleCount(), qsizetype(i + 1));
    }
    QVERIFY(moves >= 1);
    QCOMPARE(graph->data()->size(), kLoaded + kTicks);
    for (int i = 0; i < kLoaded + kTicks; ++i)
        QVERIFY(std::memcmp(&*(graph->data()->constBegin() + i), &points.at(i),
                            sizeof(QCPGraphData)) == 0);
    compareWithBruteForce(graph->lod(), points);
}

void TestSeriesLod::views_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("nanPercent");
    QTest::addColumn<int>("columns");
    // Every this many samples (0: never) the keys jump by `hole` seconds.
    QTest::addColumn<int>("holeEvery");
    QTest::addColumn<double>("hole");
    QTest::newRow("whole span, 1 % NaN") << 200003 << 1 << 300 << 0 << 0.0;
    QTest::newRow("narrow chart") << 50000 << 0 << 40 << 0 << 0.0;
    QTest::newRow("half NaN") << 120000 << 50 << 200 << 0 << 0.0;
    QTest::newRow("one column") << 5000 << 0 << 1 << 0 << 0.0;
    QTest::newRow("one night") << 200003 << 0 << 1150 << 120001 << 8 * 3600.0;
    QTest::newRow("nights, bucket-aligned") << 160000 << 1 << 700 << 16384 << 8 * 3600.0;
    QTest::newRow("nights, a minute after a bucket") << 160000 << 0 << 700 << 40999 << 50000.0;
    QTest::newRow("minutes off, often") << 100000 << 2 << 500 << 997 << 150.0;
    QTest::newRow("short pauses, joined") << 100000 << 0 << 500 << 1003 << 61.0;
}

namespace {

// The view's line by brute force: the samples [begin, end) grouped by the pixel column of
// their keys, of each group its first, lowest, highest and last sample (the earliest of equal
// extremes) in order, and a mark without a value between two groups whose neighbouring
// samples lie more than `threshold` apart.
QVector<QCPGraphData> bruteLine(const QVector<QCPGraphData> &points, qsizetype begin,
                                qsizetype end, const std::function<double(double)> &pixelOf,
                                double threshold)
{
    QVector<QCPGraphData> line;
    qsizetype first = -1;
    qint64 column = 0;
    const auto flush = [&](qsizetype last) {
        const SeriesLod::Bucket b = bruteForce(points, first, last + 1);
        std::vector<qsizetype> picked{first, last};
        if (b.min != SeriesLod::kNone)
            picked.push_back(b.min);
        if (b.max != SeriesLod::kNone)
            picked.push_back(b.max);
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (qsizetype i : picked)
            line.append(points.at(i));
    };
    for (qsizetype i = begin; i < end; ++i) {
        const qint64 c = qint64(std::floor(pixelOf(points.at(i).key)));
        if (first >= 0 && c == column)
            continue;
        if (first >= 0) {
            flush(i - 1);
            const double before = points.at(i - 1).key;
            const double after = points.at(i).key;
            if (after - before > threshold)
                line.append(QCPGraphData(before + (after - before) / 2, kNaN));
        }
        first = i;
        column = c;
    }
    if (first >= 0)
        flush(end - 1);
    return line;
}

QString describe(const QCPGraphData &p)
{
    return QStringLiteral("(%1, %2)").arg(p.key, 0, 'f', 1).arg(p.value);
}

} // namespace

// What a view draws, against the brute force, on data with and without gaps: random views,
// and a zoom from the whole span in steps of a wheel click, down to a few samples, so that
// each level (and the views below them, sampled one sample at a time) is met.
void TestSeriesLod::views()
{
    QFETCH(int, count);
    QFETCH(int, nanPercent);
    QFETCH(int, columns);
    QFETCH(int, holeEvery);
    QFETCH(double, hole);
    QVector<QCPGraphData> points = randomSeries(count, 20240611, nanPercent);
    if (holeEvery > 0) {
        double shift = 0;
        for (int i = 0; i < count; ++i) {
            if (i > 0 && i % holeEvery == 0)
                shift += hole;
            points[i].key += shift;
        }
    }
    const double threshold = seriesgaps::threshold(points.constData(), points.size());
    SeriesLod lod;
    lod.build(points.constData(), points.size() / 2);
    lod.extend(points.constData(), points.size());

    const auto check = [&](qsizetype begin, qsizetype end, double firstKey, double lastKey,
                           const QString &what) {
        const double width = std::max(1.0, lastKey - firstKey);
        const std::function<double(double)> pixelOf = [=](double key) {
            return (key - firstKey) / width * columns;
        };
        QVector<QCPGraphData> drawn;
        const bool reduced =
            lod.reduce(points.constData(), begin, end, columns, pixelOf, &drawn, threshold);
        const int level = lod.viewLevel(end - begin, columns);
        if (!(level == -1 || double(end - begin) / double(SeriesLod::bucketSize(level)) >=
                                 2.0 * columns))
            return QStringLiteral("%1: level %2 has fewer than two buckets a column")
                .arg(what)
                .arg(level);
        if (level + 1 < lod.levelCount() &&
            double(end - begin) / double(SeriesLod::bucketSize(level + 1)) >= 2.0 * columns)
            return QStringLiteral("%1: level %2 is not the coarsest").arg(what).arg(level);
        if (reduced != (level >= 0))
            return QStringLiteral("%1: reduced %2 at level %3").arg(what).arg(reduced).arg(level);
        if (!reduced) {
            if (!drawn.isEmpty())
                return QStringLiteral("%1: not reduced, yet %2 samples").arg(what).arg(drawn.size());
            SeriesLod::reduceSamples(points.constData(), begin, end, pixelOf, &drawn, threshold);
        }
        const QVector<QCPGraphData> expected = bruteLine(points, begin, end, pixelOf, threshold);
        for (qsizetype k = 0; k < std::max(drawn.size(), expected.size()); ++k) {
            const bool same =
                k < drawn.size() && k < expected.size() &&
                (std::isnan(expected.at(k).value)
                     ? std::isnan(drawn.at(k).value) && drawn.at(k).key == expected.at(k).key
                     : std::memcmp(&drawn.at(k), &expected.at(k), sizeof(QCPGraphData)) == 0);
            if (!same)
                return QStringLiteral("%1, level %2: at %3 of %4 drawn %5, expected %6 of %7")
                    .arg(what)
                    .arg(level)
                    .arg(k)
                    .arg(drawn.size())
                    .arg(k < drawn.size() ? describe(drawn.at(k)) : QStringLiteral("nothing"))
                    .arg(k < expected.size() ? describe(expected.at(k)) : QStringLiteral("nothing"))
                    .arg(expected.size());
        }
        // At most four samples and a mark a column, whatever the number in view.
        if (drawn.size() > 5 * (columns + 2))
            return QStringLiteral("%1: %2 samples for %3 columns").arg(what).arg(drawn.size()).arg(columns);
        return QString();
    };

    QRandomGenerator random{quint32(count)};
    for (int view = 0; view < 40; ++view) {
        qsizetype begin = view == 0 ? 0 : random.bounded(count);
        qsizetype end = view == 0 ? count : random.bounded(int(begin), count + 1);
        if (view == 1)
            begin = count - 1 - random.bounded(count / 4), end = count; // the newest samples
        const QString failure =
            check(begin, end, points.at(begin).key, points.at(std::max(begin, end - 1)).key,
                  QStringLiteral("view %1 [%2, %3)").arg(view).arg(begin).arg(end));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Zoomed in on the middle of the series (across a hole, where there is one), as a chart
    // shows a key range: from the sample before it to the one after it.
    const double anchor = points.at(holeEvery > 0 ? holeEvery : count / 2).key - 0.37;
    double low = points.first().key;
    double high = points.last().key;
    std::set<int> levelsMet;
    int steps = 0;
    while (high - low > 2) {
        const auto from = std::lower_bound(points.cbegin(), points.cend(), low,
                                           [](const QCPGraphData &p, double k) { return p.key < k; });
        const auto to = std::upper_bound(points.cbegin(), points.cend(), high,
                                         [](double k, const QCPGraphData &p) { return k < p.key; });
        const qsizetype begin = std::max<qsizetype>(0, (from - points.cbegin()) - 1);
        const qsizetype end = std::min<qsizetype>(count, (to - points.cbegin()) + 1);
        if (begin < end) {
            levelsMet.insert(lod.viewLevel(end - begin, columns));
            const QString failure = check(begin, end, low, high,
                                          QStringLiteral("zoom step %1 [%2, %3)").arg(steps).arg(begin).arg(end));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        low = anchor - (anchor - low) * 0.85;
        high = anchor + (high - anchor) * 0.85;
        ++steps;
    }
    // Every level from the one of the whole span down, and below them single samples.
    const int top = lod.viewLevel(count, columns);
    for (int l = -1; l <= top; ++l)
        QVERIFY2(levelsMet.count(l), qPrintable(QStringLiteral("level %1 never met").arg(l)));
}

// Views with fewer samples than two buckets per column are drawn sample by sample.
void TestSeriesLod::liveAppendsAfterAChangeFromOutside_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the last samples removed") << QStringLiteral("removeAfter");
    QTest::newRow("cleared, then appended to") << QStringLiteral("clear");
    QTest::newRow("a sample added in the middle") << QStringLiteral("addOlder");
    QTest::newRow("an append going back in time") << QStringLiteral("appendOlder");
    QTest::newRow("samples removed in the middle") << QStringLiteral("removeMiddle");
    QTest::newRow("reloaded twice, the same length") << QStringLiteral("reload");
}

// Half-way through the copy of a long live series into its larger storage, the data are
// changed by other means than an append (QCustomPlot's own calls, a reload, a tick older
// than the newest sample): the appends after it keep exactly what a plain container holds.
void TestSeriesLod::liveAppendsAfterAChangeFromOutside()
{
    QFETCH(QString, change);
    constexpr int kLoaded = 70000;
    // Enough ticks for the copy to start and be a few slices in, not yet done.
    constexpr int kTicks = 11424;
    QVector<QCPGraphData> points = randomSeries(kLoaded + kTicks + 64, 5, 1);
    for (int i = 0; i < points.size(); ++i)
        points[i].key = kStart + i;
    QCustomPlot plot;
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&plot));
    QVERIFY(graph);
    PlotData data;
    data.points = points.mid(0, kLoaded);
    seriesplot::setLiveSeries(graph, data);
    QCPGraphDataContainer expected;
    expected.set(data.points, true);
    for (int i = kLoaded; i < kLoaded + kTicks; ++i) {
        graph->appendSamples({points.at(i)});
        expected.add(points.at(i));
    }
    if (change == QLatin1String("removeAfter")) {
        graph->data()->removeAfter(kStart + 1000);
        expected.removeAfter(kStart + 1000);
    } else if (change == QLatin1String("clear")) {
        graph->data()->clear();
        expected.clear();
    } else if (change == QLatin1String("addOlder")) {
        graph->data()->add(QCPGraphData(kStart + 1.5, 99));
        expected.add(QCPGraphData(kStart + 1.5, 99));
    } else if (change == QLatin1String("appendOlder")) {
        graph->appendSamples({QCPGraphData(kStart + 1.5, 99)});
        expected.add(QCPGraphData(kStart + 1.5, 99));
    } else if (change == QLatin1String("removeMiddle")) {
        graph->data()->remove(kStart + 10, kStart + 20);
        expected.remove(kStart + 10, kStart + 20);
    } else if (change == QLatin1String("reload")) {
        // Another sensor, then the first again: the storage may come back where it was.
        PlotData other;
        other.points = points.mid(100, kLoaded / 2);
        seriesplot::setLiveSeries(graph, other);
        for (QCPGraphData &p : data.points)
            p.value += 1000;
        seriesplot::setLiveSeries(graph, data);
        expected.set(data.points, true);
    }
    // Far more ticks than the copy takes to finish.
    for (int i = kLoaded + kTicks; i < points.size(); ++i) {
        const QCPGraphData fresh(points.at(i).key + 1e6, points.at(i).value);
        graph->appendSamples({fresh});
        expected.add(fresh);
    }
    QCOMPARE(graph->data()->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QCPGraphData &got = *(graph->data()->constBegin() + i);
        const QCPGraphData &want = *(expected.constBegin() + i);
        QVERIFY2(std::memcmp(&got, &want, sizeof(QCPGraphData)) == 0,
                 qPrintable(QStringLiteral("sample %1: %2, expected %3")
                                .arg(i)
                                .arg(describe(got))
                                .arg(describe(want))));
    }
    QVector<QCPGraphData> held(expected.constBegin(), expected.constEnd());
    compareWithBruteForce(graph->lod(), held);
}

void TestSeriesLod::fewSamplesAreLeftToTheGraph()
{
    const QVector<QCPGraphData> points = randomSeries(10000, 5, 0);
    SeriesLod lod;
    lod.build(points.constData(), points.size());
    QVector<QCPGraphData> drawn;
    const auto pixelOf = [](double key) { return key; };
    QVERIFY(!lod.reduce(points.constData(), 0, 10000, 313, pixelOf, &drawn));
    QVERIFY(lod.reduce(points.constData(), 0, 10000, 312, pixelOf, &drawn));
    QVERIFY(!lod.reduce(points.constData(), 100, 100, 10, pixelOf, &drawn));
}

// A vehicle switched off for a night and, within seconds of switching on, a dip and a peak
// that stay inside the range of the noisy hours before the night. The pixel column of the
// morning holds both, and so must its line, as in QCustomPlot's own sampling of the same view.
void TestSeriesLod::excursionAfterSwitchingOn()
{
    constexpr int kSamples = 400000;
    constexpr double kNight = 8 * 3600;
    constexpr int kLastBefore = 192100;
    QVector<QCPGraphData> points(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        double key = kStart + i;
        double value = 12.0;
        if (i <= kLastBefore) {
            const double golden = i * 0.6180339887498949;
            value = 4.0 + 16.0 * (golden - std::floor(golden));
        } else {
            key += kNight;
            if (i == kLastBefore + 5)
                value = 6.0;
            else if (i == kLastBefore + 9)
                value = 19.0;
        }
        points[i] = QCPGraphData(key, value);
    }
    const double switchedOn = points.at(kLastBefore + 1).key;
    PlotData data;
    data.points = points;

    QCustomPlot plot;
    plot.resize(1210, 650);
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&plot));
    QVERIFY(graph);
    seriesplot::setSeries(graph, data);
    graph->rescaleAxes(false);
    plot.replot();

    // The values drawn in the pixel column of switching on, and where the line goes first
    // after the last sample before the night.
    const auto morning = [&](const QVector<QCPGraphData> &line, QString *across) {
        const int column = int(std::floor(plot.xAxis->coordToPixel(switchedOn)));
        QList<double> values;
        for (qsizetype k = 0; k < line.size(); ++k) {
            const QCPGraphData &p = line.at(k);
            if (!std::isnan(p.value) && int(std::floor(plot.xAxis->coordToPixel(p.key))) == column)
                values.append(p.value);
            if (p.key < switchedOn && k + 1 < line.size() && line.at(k + 1).key >= switchedOn)
                *across = QStringLiteral("from %1 s (%2) to %3 s (%4)")
                              .arg(p.key - kStart)
                              .arg(p.value)
                              .arg(line.at(k + 1).key - kStart)
                              .arg(line.at(k + 1).value);
        }
        return values;
    };
    QString across;
    graph->setLevelOfDetail(false);
    const QList<double> own = morning(graph->lineDataInView(), &across);
    QVERIFY2(own.contains(6.0) && own.contains(19.0), qPrintable(across));
    graph->setLevelOfDetail(true);
    const QVector<QCPGraphData> line = graph->lineDataInView();
    const QList<double> drawn = morning(line, &across);
    QVERIFY2(drawn.contains(6.0) && drawn.contains(19.0),
             qPrintable(QStringLiteral("%1 samples drawn; in the column of switching on: %2; "
                                       "the line across the night runs %3")
                            .arg(line.size())
                            .arg([&] {
                                QStringList v;
                                for (double d : drawn)
                                    v << QString::number(d);
                                return v.join(QLatin1Char(' '));
                            }())
                            .arg(across)));
}

namespace {

// A bare chart with one LodGraph, as each series of a chart has it: the graph alone decides
// how its line is drawn. No grid, so that only the series leaves ink inside the axis rect.
struct Chart
{
    QCustomPlot plot;
    LodGraph *graph = nullptr;

    explicit Chart(const QVector<QCPGraphData> &points, QColor colour = QColor(0xCC79A7))
    {
        plot.resize(1210, 650);
        // Hidden, the plot is told its size here rather than by a resize event.
        plot.setViewport(plot.rect());
        plot.setPlottingHint(QCP::phFastPolylines, true);
        plot.xAxis->grid()->setVisible(false);
        plot.yAxis->grid()->setVisible(false);
        graph = new LodGraph(plot.xAxis, plot.yAxis);
        graph->setPen(QPen(colour, 2));
        graph->data()->set(points, true);
        graph->rescaleAxes(false);
        plot.yAxis->scaleRange(1.1);
        plot.replot();
    }

    // What the screen shows: toPixmap() paints without QCustomPlot's fast lines, and its
    // own sampling of a noisy view then takes many seconds.
    QImage picture()
    {
        plot.replot();
        return plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QRect area() const { return plot.axisRect()->rect(); }
};

// Pixels of column x, rows [top, bottom], that are clearly not the white background.
int inkIn(const QImage &image, int x, int top, int bottom)
{
    int ink = 0;
    for (int y = top; y <= bottom; ++y) {
        const QRgb c = image.pixel(x, y);
        ink += (255 - qRed(c)) + (255 - qGreen(c)) + (255 - qBlue(c)) > 150;
    }
    return ink;
}

// Of each column of the axis rect, the first and last row with ink; top > bottom for none.
struct Rows
{
    int top = INT_MAX;
    int bottom = INT_MIN;
};

std::vector<Rows> inkRows(const QImage &image, const QRect &area)
{
    std::vector<Rows> rows(size_t(area.width()));
    // One pixel in from the frame, which the axes draw.
    for (int x = area.left() + 1; x < area.right(); ++x) {
        Rows &r = rows[size_t(x - area.left())];
        for (int y = area.top() + 1; y < area.bottom(); ++y) {
            if (inkIn(image, x, y, y)) {
                r.top = std::min(r.top, y);
                r.bottom = std::max(r.bottom, y);
            }
        }
    }
    return rows;
}

bool brokenBetween(const QVector<QCPGraphData> &line, double before, double after)
{
    return std::any_of(line.cbegin(), line.cend(), [&](const QCPGraphData &p) {
        return std::isnan(p.value) && p.key > before && p.key < after;
    });
}

} // namespace

void TestSeriesLod::lineBreaksAtGaps_data()
{
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("hole");
    QTest::addColumn<bool>("broken");
    // A gap is more than ten times the usual spacing and more than a minute.
    QTest::newRow("1 Hz, 59 s") << 1.0 << 59.0 << false;
    QTest::newRow("1 Hz, 61 s") << 1.0 << 61.0 << true;
    QTest::newRow("1 Hz, a night") << 1.0 << 8 * 3600.0 << true;
    QTest::newRow("every 10 s, 99 s") << 10.0 << 99.0 << false;
    QTest::newRow("every 10 s, 101 s") << 10.0 << 101.0 << true;
    QTest::newRow("every minute, 9 min") << 60.0 << 540.0 << false;
    QTest::newRow("every minute, 11 min") << 60.0 << 660.0 << true;
}

// One hole in a regular series, in a view with fewer samples than pixels and in one with
// several samples a pixel column: the line has a break between the samples on either side
// of the hole exactly when the hole is a gap, and the picture leaves the hole empty then.
void TestSeriesLod::lineBreaksAtGaps()
{
    QFETCH(double, spacing);
    QFETCH(double, hole);
    QFETCH(bool, broken);
    constexpr int kHalf = 60000;
    QVector<QCPGraphData> points;
    for (int i = 0; i < 2 * kHalf; ++i) {
        const double key = kStart + i * spacing + (i >= kHalf ? hole - spacing : 0);
        points.append(QCPGraphData(key, 10 * std::sin(i / 300.0)));
    }
    const double before = points.at(kHalf - 1).key;
    const double after = points.at(kHalf).key;
    Chart chart(points);
    const int columns = chart.area().width();

    // Sparse: 400 samples and the hole; dense: about 2.5 samples a column, or the hole and
    // as much again when that is more.
    for (const double width : {hole + 400 * spacing, std::max(2.5 * spacing * columns, 2 * hole)}) {
        const double middle = before + (after - before) / 2;
        chart.plot.xAxis->setRange(middle - width / 2, middle + width / 2);
        const QImage image = chart.picture();
        const bool dense = width > hole + 400 * spacing;
        QCOMPARE(chart.graph->drawsColumnsInView(), dense);
        const QVector<QCPGraphData> line = chart.graph->lineDataInView();
        QCOMPARE(brokenBetween(line, before, after), broken);
        // Where the hole spans enough columns that the pen of the columns on either side
        // leaves its middle alone.
        const double from = chart.plot.xAxis->coordToPixel(before);
        const double to = chart.plot.xAxis->coordToPixel(after);
        if (to - from < 8) {
            QVERIFY(dense);
            continue;
        }
        const int x = int(std::floor((from + to) / 2));
        const int ink = inkIn(image, x, chart.area().top() + 1, chart.area().bottom() - 1);
        QVERIFY2((ink > 0) == !broken, qPrintable(QStringLiteral("%1 pixels of ink in the middle of "
                                                                 "the hole, %2 view")
                                                      .arg(ink)
                                                      .arg(dense ? "dense" : "sparse")));
    }
}

// The threshold is the series' own, measured when it is loaded: appends at another spacing
// leave it be, a new load measures it again.
void TestSeriesLod::gapThresholdKeptOnAppends()
{
    QVector<QCPGraphData> points;
    for (int i = 0; i < 1000; ++i)
        points.append(QCPGraphData(kStart + i, 1.0));
    Chart chart(points);
    QCOMPARE(chart.graph->gapThreshold(), 60.0);
    for (int i = 0; i < 3000; ++i)
        chart.graph->data()->add(QCPGraphData(kStart + 1000 + 100 * i, 2.0));
    QCOMPARE(chart.graph->lod().sampleCount(), qsizetype(4000));
    QCOMPARE(chart.graph->gapThreshold(), 60.0);
    // Drawn with its breaks: each 100 s step of the appends is a gap of the 1 Hz series.
    chart.plot.xAxis->setRange(kStart + 1000, kStart + 2000);
    QVERIFY(brokenBetween(chart.graph->lineDataInView(), kStart + 1000, kStart + 1100));
    // Loaded as it is now, it is a series sampled every 100 s.
    chart.graph->rebuildLod();
    QCOMPARE(chart.graph->gapThreshold(), 1000.0);
    QVERIFY(!brokenBetween(chart.graph->lineDataInView(), kStart + 1000, kStart + 1100));
}

void TestSeriesLod::denseViewPaintsLikeQCustomPlot_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("share"); // of the whole span in view
    for (const char *shape : {"noise", "spikes", "sine", "sawtooth"}) {
        QTest::addRow("%s, whole span", shape) << QString::fromLatin1(shape) << 1.0;
        QTest::addRow("%s, a twentieth", shape) << QString::fromLatin1(shape) << 0.05;
    }
}

// A dense view painted column by column leaves ink where QCustomPlot's own sampling, drawn
// stroke by stroke, leaves it: per pixel column the same rows, within the width of the pen
// and two columns to either side (QCustomPlot moves a column's extremes by up to a pixel
// either way, and the pen reaches a pixel further); every spike in it.
void TestSeriesLod::denseViewPaintsLikeQCustomPlot()
{
    QFETCH(QString, shape);
    QFETCH(double, share);
    constexpr int kSamples = 300000;
    QRandomGenerator random(7);
    QVector<QCPGraphData> points(kSamples);
    QList<int> spikes;
    for (int i = 0; i < kSamples; ++i) {
        double v = 0;
        if (shape == QLatin1String("noise"))
            v = random.bounded(100.0);
        else if (shape == QLatin1String("spikes"))
            v = i % 37813 == 17 ? (spikes.append(i), (spikes.size() % 2 ? 100.0 : -60.0)) : 5.0;
        else if (shape == QLatin1String("sine"))
            v = 50 + 40 * std::sin(i / 9000.0);
        else
            v = i % 7001;
        points[i] = QCPGraphData(kStart + i, v);
    }
    Chart chart(points, QColor(0x13385F));
    const QCPRange all = chart.plot.xAxis->range();
    const double centre = kStart + 150017.3;
    chart.plot.xAxis->setRange(centre - all.size() * share / 2, centre + all.size() * share / 2);

    QVERIFY(chart.graph->drawsColumnsInView());
    const QImage mine = chart.picture();
    chart.graph->setLevelOfDetail(false);
    chart.graph->setAntialiased(false);
    const QImage own = chart.picture();
    chart.graph->setLevelOfDetail(true);

    const QRect area = chart.area();
    const std::vector<Rows> a = inkRows(mine, area);
    const std::vector<Rows> b = inkRows(own, area);
    const int slack = 2;
    int columnsWithInk = 0;
    for (size_t x = 3; x + 3 < a.size(); ++x) {
        for (const auto &[one, other, name] : {std::tuple{&a, &b, "columns"},
                                               std::tuple{&b, &a, "QCustomPlot"}}) {
            const Rows &r = (*one)[x];
            Rows near;
            for (size_t n = x - 2; n <= x + 2; ++n) {
                near.top = std::min(near.top, (*other)[n].top);
                near.bottom = std::max(near.bottom, (*other)[n].bottom);
            }
            if (r.top > r.bottom)
                continue;
            QVERIFY2(near.top <= near.bottom && r.top >= near.top - slack &&
                         r.bottom <= near.bottom + slack,
                     qPrintable(QStringLiteral("column %1: %2 ink in rows %3-%4, the other's "
                                               "near it %5-%6")
                                    .arg(x)
                                    .arg(QLatin1String(name))
                                    .arg(r.top)
                                    .arg(r.bottom)
                                    .arg(near.top)
                                    .arg(near.bottom)));
        }
        columnsWithInk += a[x].top <= a[x].bottom;
    }
    QVERIFY(columnsWithInk > area.width() * 9 / 10);
    for (int i : spikes) {
        const double x = chart.plot.xAxis->coordToPixel(points.at(i).key);
        if (x < area.left() + 2 || x > area.right() - 2)
            continue;
        const int y = int(chart.plot.yAxis->coordToPixel(points.at(i).value));
        int ink = 0;
        for (int dx = -1; dx <= 1; ++dx)
            ink += inkIn(mine, int(x) + dx, y - 2, y + 2);
        QVERIFY2(ink > 0, qPrintable(QStringLiteral("spike at %1 not drawn").arg(i)));
    }
}

void TestSeriesLod::loneSampleIsADot_data()
{
    QTest::addColumn<QList<double>>("keys");
    const auto run = [](double from) {
        QList<double> keys;
        for (int i = 0; i < 10; ++i)
            keys.append(from + i);
        return keys;
    };
    // One sample with no neighbour at all, one with a gap on either side, one after a gap at
    // the end of the series.
    QTest::newRow("the series' only sample") << QList<double>{kStart};
    QTest::newRow("between two gaps")
        << run(kStart - 7210) + QList<double>{kStart} + run(kStart + 7200);
    QTest::newRow("after a gap, last") << run(kStart - 7210) + QList<double>{kStart};
}

// The sample at kStart has no line to be part of: it is drawn as a dot in the series' colour.
void TestSeriesLod::loneSampleIsADot()
{
    QFETCH(QList<double>, keys);
    QVector<QCPGraphData> points;
    for (double key : keys)
        points.append(QCPGraphData(key, key == kStart ? 5.0 : 1.0));
    const QColor colour(0xCC79A7);
    Chart chart(points, colour);
    chart.plot.xAxis->setRange(kStart - 600, kStart + 600);
    chart.plot.yAxis->setRange(0, 10);
    const QImage image = chart.picture();
    const int x = int(chart.plot.xAxis->coordToPixel(kStart));
    const int y = int(chart.plot.yAxis->coordToPixel(5.0));
    int inColour = 0;
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const QColor c = image.pixelColor(x + dx, y + dy);
            inColour += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                            std::abs(c.blue() - colour.blue()) <
                        30;
        }
    }
    QVERIFY2(inColour >= 4, qPrintable(QStringLiteral("%1 pixels in the series' colour").arg(inColour)));
}

QTEST_MAIN(TestSeriesLod)
#include "tst_serieslod.moc"
