// What a live tick asks the device for and what it keeps of the answer.
#include "api/plotdata.h"
#include "tests/support/plotdatas.h"
#include "views/chart/livewindow.h"

#include <QtTest>

#include <qcustomplot.h>

#include <optional>

using OptionalKey = std::optional<double>;
// Lets std::optional<double> serve as a QTest data column and be read back with QFETCH; an empty
// value stands for a chart with no samples.
Q_DECLARE_METATYPE(OptionalKey)

class TestLiveWindow : public QObject
{
    Q_OBJECT

private slots:
    void nextSpan_data();
    void nextSpan();
    void newerThan_data();
    void newerThan();
    void appendKeepsEachKeyOnce();
    void lookBackCountsOnlyWhenAnswered();
};

namespace {
// A fixed current time in whole seconds, passed in explicitly, so every expected span is exact
// arithmetic on it and no real clock is read.
constexpr qint64 kNow = 1709640600;
} // namespace

void TestLiveWindow::nextSpan_data()
{
    QTest::addColumn<OptionalKey>("lastKey");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    // Read off the rows: with no key the span is [now-5, now]; otherwise it starts at the second
    // after the last key, floor(key)+1, no earlier than now-600, and ends at now.
    QTest::newRow("empty chart: the last five seconds") << OptionalKey() << kNow - 5 << kNow;
    QTest::newRow("on time: from the next second") << OptionalKey(kNow - 5) << kNow - 4 << kNow;
    QTest::newRow("late tick: from the next second still")
        << OptionalKey(kNow - 17) << kNow - 16 << kNow;
    // kNow-5000 would start at kNow-4999, which the ten-minute limit raises to kNow-600.
    QTest::newRow("ten minutes back at most") << OptionalKey(kNow - 5000) << kNow - 600 << kNow;
    QTest::newRow("exactly ten minutes") << OptionalKey(kNow - 601) << kNow - 600 << kNow;
    QTest::newRow("placeholder far left") << OptionalKey(43200000.0) << kNow - 600 << kNow;
    // kNow-9.5 floors to kNow-10, so the next whole second is kNow-9.
    QTest::newRow("fraction counts as its second") << OptionalKey(kNow - 9.5) << kNow - 9 << kNow;
    // The next second, kNow+1, lies past now, so the span is the single second [kNow, kNow].
    QTest::newRow("same second again: just that second") << OptionalKey(kNow) << kNow << kNow;
    // Our clock behind the chart's newest key (it stepped back, or the device's clock runs
    // ahead): from that key onward, so that the device's new samples keep coming.
    QTest::newRow("device ahead of us: from its newest key onward")
        << OptionalKey(kNow + 30) << kNow + 31 << kNow + 631;
    // When the newest key is ahead of now, the span runs 600 seconds on from the second after it:
    // kNow+3600 gives [kNow+3601, kNow+4201].
    QTest::newRow("our clock stepped back an hour")
        << OptionalKey(kNow + 3600) << kNow + 3601 << kNow + 4201;
    QTest::newRow("next second is now: that second") << OptionalKey(kNow - 1) << kNow << kNow;
}

void TestLiveWindow::nextSpan()
{
    QFETCH(OptionalKey, lastKey);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    const livewindow::Span span = livewindow::nextSpan(lastKey, kNow);
    QCOMPARE(span.start, start);
    QCOMPARE(span.end, end);
}

void TestLiveWindow::newerThan_data()
{
    QTest::addColumn<QList<double>>("keys");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<OptionalKey>("after");
    QTest::addColumn<QList<double>>("wantKeys");
    QTest::addColumn<QList<double>>("wantValues");
    // Only keys strictly greater than `after` survive, sorted by key, and a key sent twice keeps
    // the value it was first sent with.
    QTest::newRow("all new") << QList<double>{11, 12} << QList<double>{1, 2} << OptionalKey(10)
                             << QList<double>{11, 12} << QList<double>{1, 2};
    QTest::newRow("overlap dropped") << QList<double>{9, 10, 11} << QList<double>{1, 2, 3}
                                     << OptionalKey(10) << QList<double>{11} << QList<double>{3};
    QTest::newRow("nothing new") << QList<double>{8, 10} << QList<double>{1, 2} << OptionalKey(10)
                                 << QList<double>{} << QList<double>{};
    QTest::newRow("twice in one reply: the first sent wins")
        << QList<double>{11, 11, 12} << QList<double>{5, 6, 7} << OptionalKey(10)
        << QList<double>{11, 12} << QList<double>{5, 7};
    QTest::newRow("out of order comes sorted")
        << QList<double>{13, 11, 12} << QList<double>{3, 1, 2} << OptionalKey(10)
        << QList<double>{11, 12, 13} << QList<double>{1, 2, 3};
    // With no key every sample counts as new: keys {5, 5, 4} with values {1, 2, 3} sort to {4, 5},
    // where 4 keeps 3 and 5 keeps the first-sent 1.
    QTest::newRow("empty chart keeps everything once")
        << QList<double>{5, 5, 4} << QList<double>{1, 2, 3} << OptionalKey() << QList<double>{4, 5}
        << QList<double>{3, 1};
}

void TestLiveWindow::newerThan()
{
    QFETCH(QList<double>, keys);
    QFETCH(QList<double>, values);
    QFETCH(OptionalKey, after);
    QFETCH(QList<double>, wantKeys);
    QFETCH(QList<double>, wantValues);
    // plotdatas::make pairs keys with values by index.
    const PlotData fresh = livewindow::newerThan(plotdatas::make(keys, values), after);
    QCOMPARE(plotdatas::keys(fresh), wantKeys);
    QCOMPARE(plotdatas::values(fresh), wantValues);
}

void TestLiveWindow::appendKeepsEachKeyOnce()
{
    QCustomPlot plot;
    QCPGraph *graph = plot.addGraph();
    // An empty graph has no last key.
    QCOMPARE(livewindow::lastKey(graph), OptionalKey());
    // All three samples are new to an empty graph, and the return value is the number actually
    // added.
    QCOMPARE(livewindow::appendNew(graph, plotdatas::make({1, 2, 3}, {1, 2, 3})), 3);
    QCOMPARE(livewindow::lastKey(graph), OptionalKey(3));
    // Keys 2 and 3 are not past the last key 3, so nothing is added.
    QCOMPARE(livewindow::appendNew(graph, plotdatas::make({2, 3}, {9, 9})), 0);
    // Of 3, 4, 4, 5 only 4 and 5 are new, and the repeated 4 keeps its first value 4, so two
    // samples are added and the graph reads 1 to 5.
    QCOMPARE(livewindow::appendNew(graph, plotdatas::make({3, 4, 4, 5}, {9, 4, 9, 5})), 2);
    QList<double> keys;
    QList<double> values;
    for (const QCPGraphData &d : *graph->data()) {
        keys.append(d.key);
        values.append(d.value);
    }
    QCOMPARE(keys, (QList<double>{1, 2, 3, 4, 5}));
    QCOMPARE(values, (QList<double>{1, 2, 3, 4, 5}));
}

// The look back for samples restarting earlier is offered until a reply to it is read: a
// failed request leaves it for the next tick.
void TestLiveWindow::lookBackCountsOnlyWhenAnswered()
{
    QCustomPlot plot;
    QCPGraph *graph = plot.addGraph();
    // Two samples ten seconds apart, the newest at kNow-10.
    livewindow::appendNew(graph, plotdatas::make({double(kNow - 20), double(kNow - 10)}, {1, 2}));

    const std::optional<livewindow::Span> first = livewindow::restartProbe(graph, kNow);
    QVERIFY(first);
    // The probe's span ends at the graph's newest key.
    QCOMPARE(first->end, kNow - 10);
    // Its request failed: nothing was read, so the next tick may look back again.
    const std::optional<livewindow::Span> again = livewindow::restartProbe(graph, kNow + 5);
    QVERIFY(again);
    // A later tick gets the same start, so an unanswered probe is offered again unchanged rather
    // than moved along with now.
    QCOMPARE(again->start, first->start);

    // Answered with nothing earlier: spent for this newest key.
    QVERIFY(!livewindow::restartIfEarlier(
        graph, *again, plotdatas::make({double(kNow - 20), double(kNow - 10)}, {1, 2})));
    // A reply with nothing earlier returns false and uses up the look back: no probe is offered
    // until resetRestart.
    QVERIFY(!livewindow::restartProbe(graph, kNow + 10));

    // The samples restart earlier: the next answer shows them.
    livewindow::resetRestart(graph);
    // After resetRestart the probe is offered again.
    const std::optional<livewindow::Span> probe = livewindow::restartProbe(graph, kNow + 15);
    QVERIFY(probe);
    QVERIFY(livewindow::restartIfEarlier(
        graph, *probe, plotdatas::make({double(kNow - 3600), double(kNow - 3599)}, {7, 8})));
    // A reply starting an hour earlier returns true and replaces what the graph held: its last key
    // is now kNow-3599, no longer kNow-10.
    QCOMPARE(livewindow::lastKey(graph), OptionalKey(kNow - 3599));
}

QTEST_MAIN(TestLiveWindow)
#include "tst_livewindow.moc"
