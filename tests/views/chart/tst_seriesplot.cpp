// The look both series charts share: time labels that fit, and a line that stays quick to
// draw however dense the data.
#include "api/plotdata.h"
#include "tests/support/plotdatas.h"
#include "views/chart/serieslod.h"
#include "views/chart/seriesplot.h"

#include <QtTest>

#include <qcustomplot.h>

class TestSeriesPlot : public QObject
{
    Q_OBJECT

private slots:
    void timeLabelsFit_data();
    void timeLabelsFit();
    void denseViewsDrawnWithoutAntialiasing();
    void spikeSurvivesEveryZoomStep();
    void liveAppendsReachTheDrawing();
};

namespace {
constexpr double kStart = 1709640000;
} // namespace

void TestSeriesPlot::timeLabelsFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("span");
    QTest::newRow("incident chart, 13 minutes") << QSize(710, 250) << 780.0;
    QTest::newRow("incident chart, 1 minute") << QSize(710, 250) << 60.0;
    QTest::newRow("statistics at 1580 x 750, 10 minutes") << QSize(925, 556) << 600.0;
    QTest::newRow("statistics, preferred size, a day") << QSize(1210, 650) << 86400.0;
    QTest::newRow("statistics, large, 12 days") << QSize(1800, 900) << 1.0e6;
}

// Whatever the span and wherever the ticks fall, every time label is inside the chart
// and none covers its neighbour.
void TestSeriesPlot::timeLabelsFit()
{
    QFETCH(QSize, size);
    QFETCH(double, span);
    QCustomPlot plot;
    plot.resize(size);
    QCPGraph *graph = seriesplot::addSeriesGraph(&plot);
    seriesplot::setSeries(graph, plotdatas::make({kStart, kStart + span}, {1, 2}));
    const QFontMetrics fm(plot.xAxis->tickLabelFont());
    for (int shift = 0; shift < 20; ++shift) {
        const double from = kStart + span * shift / 20;
        plot.xAxis->setRange(from, from + span);
        plot.replot();
        plot.replot(); // the tick count follows the axis width of the previous layout
        const QVector<double> ticks = plot.xAxis->tickVector();
        const QVector<QString> labels = plot.xAxis->tickVectorLabels();
        QVERIFY2(ticks.size() >= 2, qPrintable(QString::number(ticks.size())));
        double previousRight = -1000;
        for (int i = 0; i < ticks.size(); ++i) {
            const double at = plot.xAxis->coordToPixel(ticks.at(i));
            const double width = fm.horizontalAdvance(labels.at(i));
            const double left = at - width / 2;
            QVERIFY2(left >= 0 && left + width <= size.width(), qPrintable(labels.at(i)));
            QVERIFY2(left > previousRight + 5, qPrintable(labels.at(i)));
            previousRight = left + width;
        }
    }
}

// More samples in view than about two per pixel: the line is a dense zigzag, drawn
// without antialiasing; zoomed in, the line is smooth again.
void TestSeriesPlot::denseViewsDrawnWithoutAntialiasing()
{
    QCustomPlot plot;
    plot.resize(710, 250);
    QCPGraph *graph = seriesplot::addSeriesGraph(&plot);
    QList<double> x;
    QList<double> y;
    for (int i = 0; i < 20000; ++i) {
        x.append(kStart + i);
        y.append(i % 7);
    }
    seriesplot::setSeries(graph, plotdatas::make(x, y));
    graph->rescaleAxes();
    plot.replot();
    plot.replot();
    QVERIFY(!graph->antialiased());
    plot.xAxis->setRange(kStart, kStart + 300);
    plot.replot();
    QVERIFY(graph->antialiased());
}

// One spike among a million flat samples: whatever the view, the line drawn goes through
// it, from the whole span down to a handful of samples, wheel step by wheel step; and a
// view holds about four samples per pixel column until it shows fewer samples than pixels,
// which are then drawn one by one.
void TestSeriesPlot::spikeSurvivesEveryZoomStep()
{
    constexpr int kSamples = 1000000;
    constexpr int kSpikeAt = 654321;
    QVector<QCPGraphData> points(kSamples);
    for (int i = 0; i < kSamples; ++i)
        points[i] = QCPGraphData(kStart + i, i == kSpikeAt ? 100.0 : 5.0);
    const double spikeKey = kStart + kSpikeAt;
    PlotData data;
    data.points = points;

    QCustomPlot plot;
    plot.resize(1210, 650);
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&plot));
    QVERIFY(graph);
    seriesplot::setSeries(graph, data);
    graph->rescaleAxes(false);
    plot.replot();
    const int columns = plot.axisRect()->width();

    int steps = 0;
    // The pointer rests a little off the spike, between two samples.
    const double anchor = spikeKey + 0.37;
    const double factor = plot.axisRect()->rangeZoomFactor(Qt::Horizontal);
    while (true) {
        plot.replot();
        const QVector<QCPGraphData> drawn = graph->lineDataInView();
        // At its own pixel: QCustomPlot's sampling of a moderately dense view moves a
        // column's extremes within their column.
        const double spikePixel = plot.xAxis->coordToPixel(spikeKey);
        const bool hasSpike = std::any_of(drawn.cbegin(), drawn.cend(), [&](const QCPGraphData &p) {
            return p.value == 100.0 && std::abs(plot.xAxis->coordToPixel(p.key) - spikePixel) <= 1;
        });
        const QCPRange view = plot.xAxis->range();
        QVERIFY2(hasSpike, qPrintable(QStringLiteral("step %1, view %2 s, %3 samples drawn")
                                          .arg(steps)
                                          .arg(view.size())
                                          .arg(drawn.size())));
        const double inView = view.size() + 1;
        if (inView > 2 * SeriesLod::bucketSize(0) * columns)
            QVERIFY2(drawn.size() <= 4 * (columns + 2), qPrintable(QString::number(drawn.size())));
        else if (inView < columns)
            QVERIFY(drawn.size() >= int(inView) - 1);
        if (view.size() < 3)
            break;
        plot.xAxis->scaleRange(factor, anchor);
        ++steps;
    }
    QVERIFY(steps > 50);
}

// Samples a live chart appends are drawn, extremes included, without a new load.
void TestSeriesPlot::liveAppendsReachTheDrawing()
{
    QCustomPlot plot;
    plot.resize(710, 250);
    auto *graph = dynamic_cast<LodGraph *>(seriesplot::addSeriesGraph(&plot));
    QVERIFY(graph);
    QList<double> x;
    QList<double> y;
    for (int i = 0; i < 200000; ++i) {
        x.append(kStart + i);
        y.append(i % 3);
    }
    seriesplot::setSeries(graph, plotdatas::make(x, y));
    for (int i = 0; i < 100; ++i)
        graph->data()->add(QCPGraphData(kStart + 200000 + i, i == 50 ? -40.0 : 1.0));
    plot.xAxis->setRange(kStart, kStart + 200100);
    plot.replot();
    const QVector<QCPGraphData> drawn = graph->lineDataInView();
    QVERIFY(drawn.size() < 4000);
    QVERIFY(std::any_of(drawn.cbegin(), drawn.cend(), [](const QCPGraphData &p) {
        return p.key == kStart + 200050 && p.value == -40.0;
    }));
    QCOMPARE(graph->lod().sampleCount(), qsizetype(200100));
}

QTEST_MAIN(TestSeriesPlot)
#include "tst_seriesplot.moc"
