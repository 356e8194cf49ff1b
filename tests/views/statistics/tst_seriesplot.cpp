// The look both series charts share: time labels that fit, and a line that stays quick to
// draw however dense the data.
#include "api/plotdata.h"
#include "tests/support/plotdatas.h"
#include "views/statistics/seriesplot.h"

#include <QtTest>

#include <qcustomplot.h>

class TestSeriesPlot : public QObject
{
    Q_OBJECT

private slots:
    void timeLabelsFit_data();
    void timeLabelsFit();
    void denseViewsDrawnWithoutAntialiasing();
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

QTEST_MAIN(TestSeriesPlot)
#include "tst_seriesplot.moc"
