/*
 * Tests the chart that compares several series: each test builds a page with a SeriesLegend above
 * a QCustomPlot, a first graph from seriesplot, a ChartExtras for cursor, readout and export, and
 * a SeriesSet that adds, hides and removes the other series. makeChart replaces the whole page,
 * and cleanup drops it after every test function, so no widget outlives its test. The checks go
 * through the set and the extras, through the legend's buttons found by accessible or object name,
 * and through the plot's axes, items and paint events. initTestCase fixes the time zone to UTC so
 * that the expected time strings match kT0.
 */
#include "api/plotdata.h"
#include "tests/support/apitest.h"
#include "views/chart/chartexport.h"
#include "views/chart/chartextras.h"
#include "views/chart/serieslegend.h"
#include "views/chart/seriesplot.h"
#include "views/chart/seriesset.h"

#include <QBuffer>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

namespace {

// 00:00:00 on 1 January 2025, UTC: the test runs in UTC.
constexpr double kT0 = 1735689600.0;

// An unopenable file reads as an empty array, which then fails any comparison with non-empty
// expected content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Levels of the dashed horizontal lines, lowest first, each with its colour.
QStringList dashedLines(QCustomPlot *plot)
{
    // Pairs of level and colour name; std::sort below orders them by level first, then by colour.
    QList<QPair<double, QString>> lines;
    for (int i = 0; i < plot->itemCount(); ++i) {
        auto *line = qobject_cast<QCPItemStraightLine *>(plot->item(i));
        // Only dashed items whose two points share one y count, so a line that is not horizontal,
        // or not dashed, is skipped.
        if (line && line->pen().style() == Qt::DashLine &&
            line->point1->coords().y() == line->point2->coords().y())
            lines.append({line->point1->coords().y(), line->pen().color().name()});
    }
    std::sort(lines.begin(), lines.end());
    QStringList out;
    // Each entry reads as level then colour, for example "5 #ff453a", the level in QString::arg's
    // shortest form.
    for (const auto &[level, colour] : lines)
        out.append(QStringLiteral("%1 %2").arg(level).arg(colour));
    return out;
}

// keys and values are parallel lists of equal length, and keys must already be ascending.
QCPGraphDataContainer makeContainer(const QList<double> &keys, const QList<double> &values)
{
    QCPGraphDataContainer data;
    QVector<QCPGraphData> samples;
    for (int i = 0; i < keys.size(); ++i)
        samples.append(QCPGraphData(keys.at(i), values.at(i)));
    // The true flag tells QCustomPlot the samples are already sorted, so it keeps them in the
    // given order, which is why equal keys stay in row order.
    data.set(samples, true);
    return data;
}

} // namespace

// The compared series of one chart: their axes, their legend, the joined export and the
// one cursor that reads them all.
class TestSeriesSet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void axes_data();
    void axes();
    void legendAddRemoveHide();
    void csvJoin_data();
    void csvJoin();
    void csvOneSeriesIsTodays();
    void readoutValues_data();
    void readoutValues();
    void readoutOutsideSamples_data();
    void readoutOutsideSamples();
    void moveRepaintsOnlyTheReadout();
    void moveLeavesThePlotUnderTheBoxAlone();
    void pinAndUnpin();
    void cursorApi();
    void bothSeriesInPicture();
    void removingTheLinesOwner_data();
    void removingTheLinesOwner();

private:
    // A chart with the first series "G/s0" and `extra` more, each with the samples given.
    void makeChart(int extra);
    // Builds a PlotData from parallel lists and hands it to the graph of the series at that index,
    // so the index must exist in the set.
    void setData(int index, const QList<double> &keys, const QList<double> &values)
    {
        PlotData d;
        for (int i = 0; i < keys.size(); ++i)
            d.points.append(QCPGraphData(keys.at(i), values.at(i)));
        seriesplot::setSeries(set->at(index).graph, d);
    }
    // x comes from the current key range, and y is the axis rect's vertical centre, so the point
    // lands inside the plotting area; this holds only after a replot has laid the axis rect out.
    QPoint pixelAt(double key) const
    {
        return QPoint(int(plot->xAxis->coordToPixel(key)), plot->axisRect()->center().y());
    }

    // plot and legend are children of page, so resetting it destroys them; the raw pointers below
    // are not cleared and must not be used until the next makeChart.
    std::unique_ptr<QWidget> page;
    QCustomPlot *plot = nullptr;
    ChartExtras *extras = nullptr;
    SeriesLegend *legend = nullptr;
    SeriesSet *set = nullptr;
    // One temporary directory for the whole test object; each test overwrites its files there.
    QTemporaryDir dir;
};

void TestSeriesSet::initTestCase()
{
    // With UTC, kT0 prints as "2025-01-01T00:00:00+00:00" in CSV and as "00:00:00 01.01.2025" in
    // readouts.
    apitest::setLocalTimeZone("UTC");
}

void TestSeriesSet::cleanup()
{
    // QtTest calls this after every test function, so each test starts with no chart.
    page.reset();
}

void TestSeriesSet::makeChart(int extra)
{
    page = std::make_unique<QWidget>();
    page->resize(1000, 500);
    auto *column = new QVBoxLayout(page.get());
    legend = new SeriesLegend(page.get());
    plot = new QCustomPlot(page.get());
    column->addWidget(legend);
    column->addWidget(plot);
    // The first graph exists before ChartExtras and SeriesSet, both of which are built around it.
    QCPGraph *first = seriesplot::addSeriesGraph(plot);
    // Shows the top and right axes as a frame without tick labels; this is the yAxis2 that axes()
    // expects to stay unlabelled with a single unit.
    plot->axisRect()->setupFullAxesBox(false);
    extras = new ChartExtras(plot, first);
    // The first series is announced to the extras before the set takes it over through setFirst.
    extras->newSeries(QStringLiteral("G/s0"));
    set = new SeriesSet(plot, first, extras, legend);
    set->setFirst(QStringLiteral("G/s0"), QStringLiteral("Группа/Датчик 0"));
    for (int i = 1; i <= extra; ++i)
        QVERIFY(
            set->add(QStringLiteral("G/s%1").arg(i), QStringLiteral("Группа/Датчик %1").arg(i)));
    // Showing the page and waiting for exposure lets visibility checks, mouse events and paint
    // events work.
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

void TestSeriesSet::axes_data()
{
    // "?" marks a yes/no sensor.
    QTest::addColumn<QStringList>("units");  // "?" marks a yes/no sensor
    QTest::addColumn<QList<int>>("axisOf");  // 0: left; 1, 2…: right axes outward
    QTest::addColumn<QStringList>("labels"); // by axis
    QTest::newRow("one sensor, as a chart always looked")
        << QStringList{"°C"} << QList<int>{0} << QStringList{""};
    QTest::newRow("one unit") << QStringList{"°C", "°C"} << QList<int>{0, 0} << QStringList{"°C"};
    QTest::newRow("three units") << QStringList{"°C", "В", "бар"} << QList<int>{0, 1, 2}
                                 << QStringList{"°C", "В", "бар"};
    QTest::newRow("two sensors sharing a unit")
        << QStringList{"°C", "В", "°C", "В"} << QList<int>{0, 1, 0, 1} << QStringList{"°C", "В"};
    QTest::newRow("a yes/no sensor")
        << QStringList{"°C", "?"} << QList<int>{0, 1} << QStringList{"°C", ""};
}

void TestSeriesSet::axes()
{
    QFETCH(QStringList, units);
    QFETCH(QList<int>, axisOf);
    QFETCH(QStringList, labels);
    // One series per entry of units: the first plus size − 1 extra ones.
    makeChart(int(units.size()) - 1);
    for (int i = 0; i < units.size(); ++i) {
        const bool yesNo = units.at(i) == "?";
        // A yes/no series gets no unit and the yes/no flag; no series gets alarm limits here.
        set->setInfo(set->at(i).id, yesNo ? QString() : units.at(i), yesNo, std::nullopt);
        // A measured series i gets 10·i, 20 and 5, so its range is min(10·i, 5) to 20; a yes/no
        // series gets 0, 1, 0.
        setData(i, {kT0, kT0 + 60, kT0 + 120},
                {yesNo ? 0.0 : 10.0 * i, yesNo ? 1.0 : 20.0, 5.0 * (yesNo ? 0 : 1)});
    }
    set->fitValueAxes();
    plot->replot();

    // Index 0 is the left axis and 1 is yAxis2; any further right axes follow in the axis rect's
    // order, matching the outward numbering of axisOf.
    QList<QCPAxis *> axes{plot->yAxis, plot->yAxis2};
    for (QCPAxis *a : plot->axisRect()->axes(QCPAxis::atRight))
        if (!axes.contains(a))
            axes.append(a);
    const int used = int(labels.size());
    // yAxis2 always exists, and each label beyond the second adds one right axis: "three units"
    // gives 2, while one or two labels give 1.
    QCOMPARE(plot->axisRect()->axes(QCPAxis::atRight).size(), std::max(1, used - 1));
    for (int i = 0; i < units.size(); ++i) {
        QCPAxis *axis = set->at(i).graph->valueAxis();
        QCOMPARE(axis, axes.at(axisOf.at(i)));
        QCOMPARE(set->at(i).graph->pen().color(), SeriesSet::colour(i));
        QCOMPARE(set->at(i).graph->lineStyle(),
                 units.at(i) == "?" ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
        if (units.at(i) == "?") {
            auto ticker = axis->ticker().dynamicCast<QCPAxisTickerText>();
            QVERIFY(ticker);
            QCOMPARE(ticker->ticks().values(), (QList<QString>{"нет", "да"}));
            // The yes/no axis must show both states, whatever margin it adds.
            QVERIFY(axis->range().contains(0.0) && axis->range().contains(1.0));
        } else if (units.size() > 1) {
            // Each axis fits its own series with the margin of a single chart.
            double low = 1e300;
            double high = -1e300;
            for (int j = 0; j < units.size(); ++j) {
                if (set->at(j).graph->valueAxis() != axis)
                    continue;
                for (const QCPGraphData &d : *set->at(j).graph->data()) {
                    low = std::min(low, d.value);
                    high = std::max(high, d.value);
                }
            }
            QCOMPARE(axis->range(), QCPRange(low - 10, high + 10));
        }
    }
    for (int a = 0; a < used; ++a) {
        QCPAxis *axis = axes.at(a);
        QCOMPARE(axis->label(), labels.at(a));
        QVERIFY(axis->tickLabels());
        // The first series placed on axis a; its colour is the one the axis' tick labels must
        // take.
        const int firstOnAxis = int(axisOf.indexOf(a));
        // Tick labels in the colour of the axis' first series (QCustomPlot's black alone).
        QCOMPARE(axis->tickLabelColor(),
                 units.size() > 1 ? SeriesSet::colour(firstOnAxis) : QColor(Qt::black));
    }
    // With one label, yAxis2 stays the frame's edge, ticked but unlabelled.
    if (used < 2)
        QVERIFY(!plot->yAxis2->tickLabels()); // the frame's edge, as before
    // The legend shows only when more than one series is on the chart.
    QCOMPARE(legend->isVisible(), units.size() > 1);
}

void TestSeriesSet::legendAddRemoveHide()
{
    makeChart(0);
    QVERIFY(!legend->isVisible());
    // Adding kMaxSeries − 1 series beside the first, followed by a count of 6, pins kMaxSeries at
    // 6.
    for (int i = 1; i < SeriesSet::kMaxSeries; ++i)
        QVERIFY(
            set->add(QStringLiteral("G/s%1").arg(i), QStringLiteral("Группа/Датчик %1").arg(i)));
    QCOMPARE(set->count(), 6);
    // A seventh series is refused at capacity, and a known id is refused even under another name;
    // neither adds a graph.
    QVERIFY(!set->add(QStringLiteral("G/s9"), QStringLiteral("Группа/Датчик 9"))); // the 7th
    QVERIFY(!set->add(QStringLiteral("G/s2"), QStringLiteral("again")));           // no twice
    QCOMPARE(plot->graphCount(), 6);
    // QTRY_ macros spin the event loop until the condition holds or a timeout passes.
    QTRY_VERIFY(legend->isVisible());

    // One entry per series in order, "×" on all but the first.
    const auto boxes = [this] {
        QStringList names;
        for (QCheckBox *b : legend->findChildren<QCheckBox *>())
            if (b->isVisible())
                names.append(b->accessibleName());
        return names;
    };
    const auto removers = [this] {
        QStringList names;
        for (QToolButton *b : legend->findChildren<QToolButton *>())
            if (b->isVisible())
                names.append(b->accessibleName());
        return names;
    };
    QTRY_COMPARE(boxes().size(), 6);
    QCOMPARE(boxes().first(), QStringLiteral("Группа/Датчик 0"));
    // Six entries but five "×" buttons: the first series has none.
    QCOMPARE(removers().size(), 5);
    QVERIFY(!removers().contains(QStringLiteral("Убрать с графика: Группа/Датчик 0")));

    // Hide and show by the check box.
    const auto third = [this] {
        for (QCheckBox *b : legend->findChildren<QCheckBox *>())
            if (b->accessibleName() == QStringLiteral("Группа/Датчик 2") && b->isVisible())
                return b;
        return static_cast<QCheckBox *>(nullptr);
    };
    QVERIFY(third() && third()->isChecked());
    // A click unchecks the box and hides that series' graph; a second click shows it again.
    third()->click();
    QVERIFY(!set->at(2).graph->visible());
    QVERIFY(third() && !third()->isChecked());
    third()->click();
    QVERIFY(set->at(2).graph->visible());

    // Removing by "×" releases the series; the first cannot be removed.
    QToolButton *x = nullptr;
    for (QToolButton *b : legend->findChildren<QToolButton *>())
        if (b->accessibleName() == QStringLiteral("Убрать с графика: Группа/Датчик 3") &&
            b->isVisible())
            x = b;
    QVERIFY(x);
    // QPointer becomes null when the graph object is deleted, so !removed proves the graph was
    // destroyed, not just hidden.
    QPointer<QCPGraph> removed = set->at(3).graph;
    x->click();
    QCOMPARE(set->count(), 5);
    QVERIFY(!removed);
    QCOMPARE(set->indexOf(QStringLiteral("G/s3")), -1);
    // The series that moved up into index 3 takes colour(3): colours follow position, not the
    // series.
    QCOMPARE(set->at(3).graph->pen().color(), SeriesSet::colour(3)); // colours stay in order
    // The first series cannot be removed, and the count stays 5.
    QVERIFY(!set->remove(QStringLiteral("G/s0")));
    QCOMPARE(set->count(), 5);
    // Back to six series; removing index 1 four times leaves two, and one more removal leaves only
    // the first.
    QVERIFY(set->add(QStringLiteral("G/s9"), QStringLiteral("Группа/Датчик 9")));
    for (int i = 1; i < 5; ++i)
        QVERIFY(set->remove(set->at(1).id));
    QCOMPARE(set->count(), 2);
    QVERIFY(set->remove(set->at(1).id));
    QCOMPARE(plot->graphCount(), 1);
    QTRY_VERIFY(!legend->isVisible());
    // With one series left, only yAxis2 stays on the right; the extra right axes are gone.
    QCOMPARE(plot->axisRect()->axes(QCPAxis::atRight).size(), 1);
}

void TestSeriesSet::csvJoin_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QList<QList<double>>>("keys");
    QTest::addColumn<QList<QList<double>>>("values");
    QTest::addColumn<QByteArray>("expected");
    // Rows follow the union of times in ascending order, and a series with no sample at a time
    // leaves its cell empty.
    QTest::newRow("the union of times, gaps left empty")
        << QStringList{"A/a (°C)", "B/b (В)"}
        << QList<QList<double>>{{kT0, kT0 + 2}, {kT0 + 1, kT0 + 2, kT0 + 3}}
        << QList<QList<double>>{{1.5, 2}, {-1, 0.1, 7}}
        << QByteArray("time,A/a (°C),B/b (В)\n"
                      "2025-01-01T00:00:00+00:00,1.5,\n"
                      "2025-01-01T00:00:01+00:00,,-1\n"
                      "2025-01-01T00:00:02+00:00,2,0.1\n"
                      "2025-01-01T00:00:03+00:00,,7\n");
    // Headers holding a comma or a quote are quoted, with inner quotes doubled; an empty series
    // still gets a column and an empty cell.
    QTest::newRow("names with commas and quotes")
        << QStringList{"Двигатель, левый/t", "Бак \"Б\"/уровень (л)", "plain"}
        << QList<QList<double>>{{kT0}, {kT0}, {}} << QList<QList<double>>{{1}, {2}, {}}
        << QByteArray("time,\"Двигатель, левый/t\",\"Бак \"\"Б\"\"/уровень (л)\",plain\n"
                      "2025-01-01T00:00:00+00:00,1,2,\n");
    // Two samples of one series at one time give two rows; the other series fills only the first.
    QTest::newRow("two samples at one time both written")
        << QStringList{"A", "B"} << QList<QList<double>>{{kT0, kT0}, {kT0}}
        << QList<QList<double>>{{1, 2}, {3}}
        << QByteArray("time,A,B\n"
                      "2025-01-01T00:00:00+00:00,1,3\n"
                      "2025-01-01T00:00:00+00:00,2,\n");
}

void TestSeriesSet::csvJoin()
{
    QFETCH(QStringList, headers);
    QFETCH(QList<QList<double>>, keys);
    QFETCH(QList<QList<double>>, values);
    QFETCH(QByteArray, expected);
    // Every container is added before any address is taken, since a later push_back could
    // reallocate the vector and leave earlier pointers dangling.
    std::vector<QCPGraphDataContainer> data;
    for (int i = 0; i < headers.size(); ++i)
        data.push_back(makeContainer(keys.at(i), values.at(i)));
    QList<chartexport::CsvColumn> columns;
    for (int i = 0; i < headers.size(); ++i)
        columns.append({headers.at(i), &data.at(size_t(i))});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(chartexport::writeCsv(columns, out));
    QCOMPARE(out.data(), expected);
}

// The export of one series, whatever was added and taken off meanwhile, is what a chart of
// one sensor always wrote; with a second series shown it joins them.
void TestSeriesSet::csvOneSeriesIsTodays()
{
    makeChart(0);
    // 0.1 + 0.2 prints as 0.30000000000000004 and 1e-300 stays 1e-300, so values are written in
    // full precision; 1.25 s gives the ".250" milliseconds below.
    setData(0, {kT0, kT0 + 1.25, kT0 + 7}, {0.1 + 0.2, -3, 1e-300});
    QBuffer today;
    today.open(QIODevice::WriteOnly);
    // The export of a bare container starts with the header "time,value".
    QVERIFY(chartexport::writeCsv(*set->at(0).graph->data(), today));
    QCOMPARE(today.data().left(11), QByteArray("time,value\n"));

    const QString path = dir.filePath("one.csv");
    // With a single series, the chart's own export must be byte for byte the same as the bare
    // container's.
    QVERIFY(extras->saveCsv(path));
    QCOMPARE(readFile(path), today.data());

    QVERIFY(set->add("G/s1", "Группа/Датчик 1"));
    // A unit shows in the header in parentheses; the first series has none, so its header is its
    // name alone.
    set->setInfo("G/s1", "В", false, std::nullopt);
    setData(1, {kT0 + 1.25}, {4});
    QVERIFY(extras->saveCsv(path));
    QCOMPARE(readFile(path), QByteArray("time,Группа/Датчик 0,Группа/Датчик 1 (В)\n"
                                        "2025-01-01T00:00:00+00:00,0.30000000000000004,\n"
                                        "2025-01-01T00:00:01.250+00:00,-3,4\n"
                                        "2025-01-01T00:00:07+00:00,1e-300,\n"));
    // A hidden series is left out.
    set->setShown(0, false);
    QVERIFY(extras->saveCsv(path));
    QCOMPARE(readFile(path), QByteArray("time,Группа/Датчик 1 (В)\n"
                                        "2025-01-01T00:00:01.250+00:00,4\n"));
    // Shown again and with the second series gone, the export must match the single-series bytes
    // once more.
    set->setShown(0, true);
    QVERIFY(set->remove("G/s1"));
    QVERIFY(extras->saveCsv(path));
    QCOMPARE(readFile(path), today.data());
}

void TestSeriesSet::readoutValues_data()
{
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dots");
    // Series 0 every 10 s up to kT0 + 100; series 1 at kT0 + 20 and + 30, then from
    // kT0 + 1000 after a gap (its usual spacing is 10 s, so 970 s is a gap).
    QTest::newRow("between samples: the nearest of each")
        << kT0 + 24.0 << "00:00:24 01.01.2025\nГруппа/Датчик 0: 2 °C\nГруппа/Датчик 1: да" << 2;
    // At +2 series 1's first sample is 18 s away, within its spacing threshold, so it reads "да"
    // although no earlier sample exists.
    QTest::newRow("before the first sample of a series")
        << kT0 + 2.0 << "00:00:02 01.01.2025\nГруппа/Датчик 0: 0 °C\nГруппа/Датчик 1: да" << 2;
    // At +1200 series 0 ended 1100 s before; series 1's last sample, at +1190, is 0 and reads
    // "нет", so one dot remains.
    QTest::newRow("long after the last sample of a series: no value, no dot")
        << kT0 + 1200.0 << "00:20:00 01.01.2025\nГруппа/Датчик 0: нет данных\nГруппа/Датчик 1: нет"
        << 1;
    // At +60 series 1 lies inside its 970 s gap, while series 0 has its sample 6 right there.
    QTest::newRow("inside a gap of one series, within the other")
        << kT0 + 60.0 << "00:01:00 01.01.2025\nГруппа/Датчик 0: 6 °C\nГруппа/Датчик 1: нет данных"
        << 1;
    QTest::newRow("inside a gap, long after the other ended: no value, no dot")
        << kT0 + 500.0
        << "00:08:20 01.01.2025\nГруппа/Датчик 0: нет данных\nГруппа/Датчик 1: нет данных" << 0;
}

void TestSeriesSet::readoutValues()
{
    QFETCH(double, at);
    QFETCH(QString, text);
    QFETCH(int, dots);
    makeChart(1);
    set->setInfo("G/s0", "°C", false, std::nullopt);
    set->setInfo("G/s1", QString(), true, std::nullopt);
    QList<double> k0;
    QList<double> v0;
    for (int i = 0; i <= 10; ++i) {
        k0.append(kT0 + 10 * i);
        v0.append(i);
    }
    setData(0, k0, v0);
    QList<double> k1{kT0 + 20, kT0 + 30};
    QList<double> v1{1, 1};
    for (int i = 0; i < 20; ++i) {
        k1.append(kT0 + 1000 + 10 * i);
        v1.append(0);
    }
    setData(1, k1, v1);
    // The view spans kT0 − 10 to kT0 + 1300, so every time in the rows lies inside it.
    plot->xAxis->setRange(kT0 - 10, kT0 + 1300);
    set->fitValueAxes();
    plot->replot();

    // Moving the pointer drives the same readout the user sees; the time line is checked only for
    // its date, since the pixel maps back to a key near `at`, not exactly to it.
    QTest::mouseMove(plot, pixelAt(at));
    QVERIFY(extras->readoutVisible());
    // The pointer's pixel stands for a key within a pixel's width of `at`.
    const double key = *extras->cursorKey();
    // One pixel's worth of key, here about 1310 s divided by the axis rect width.
    QVERIFY(std::abs(key - at) < plot->xAxis->range().size() / plot->axisRect()->width());
    QCOMPARE(extras->readoutText().section('\n', 1), text.section('\n', 1));
    QCOMPARE(extras->readoutText().section('\n', 0, 0).right(10), QStringLiteral("01.01.2025"));
    QCOMPARE(extras->readoutDots().size(), dots);

    // The same time given by a caller reads the same, time included.
    QVERIFY(extras->showCursorAtKey(at));
    QCOMPARE(extras->readoutText(), text);
}

void TestSeriesSet::readoutOutsideSamples_data()
{
    QTest::addColumn<double>("bFrom");
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("dots");
    // A every second for 600 s; B every second for 100 s only (so its threshold is the
    // minimum gap, 60 s) and valued 1000 + its second.
    QTest::newRow("450 s before B began") << 500.0 << 50.0 << "нет данных" << 1;
    // 30 s before B starts, within 60 s, B shows its first value, 1000 + 500 + 0 = 1500.
    QTest::newRow("30 s before B began") << 500.0 << 470.0 << "1500 В" << 2;
    QTest::newRow("450 s after B ended") << 0.0 << 550.0 << "нет данных" << 1;
    // B ends at +99 with value 1099; +130 is within the threshold, so that value shows with a dot.
    QTest::newRow("30 s after B ended") << 0.0 << 130.0 << "1099 В" << 2;
}

// A readout never shows a value from outside its series' samples.
void TestSeriesSet::readoutOutsideSamples()
{
    QFETCH(double, bFrom);
    QFETCH(double, at);
    QFETCH(QString, b);
    QFETCH(int, dots);
    makeChart(1);
    set->setInfo("G/s0", "°C", false, std::nullopt);
    set->setInfo("G/s1", "В", false, std::nullopt);
    QList<double> ka;
    QList<double> va;
    for (int i = 0; i <= 600; ++i) {
        ka.append(kT0 + i);
        va.append(i);
    }
    setData(0, ka, va);
    QList<double> kb;
    QList<double> vb;
    for (int i = 0; i < 100; ++i) {
        kb.append(kT0 + bFrom + i);
        vb.append(1000 + bFrom + i);
    }
    setData(1, kb, vb);
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();

    QVERIFY(extras->showCursorAtKey(kT0 + at));
    // A's value equals its second, so at +470 its line reads "470 °C".
    QCOMPARE(extras->readoutText().section('\n', 1, 1),
             QStringLiteral("Группа/Датчик 0: %1 °C").arg(at));
    QCOMPARE(extras->readoutText().section('\n', 2, 2), QStringLiteral("Группа/Датчик 1: ") + b);
    QCOMPARE(extras->readoutDots().size(), dots);
}

// A pointer move redraws no series: the plot is asked for no replot, and what is painted
// again is where the readout was and is, not the plot.
void TestSeriesSet::moveRepaintsOnlyTheReadout()
{
    makeChart(2);
    // Three series of 601 samples, each offset by 10 and zigzagging by i % 7.
    for (int s = 0; s < 3; ++s) {
        QList<double> keys;
        QList<double> values;
        for (int i = 0; i <= 600; ++i) {
            keys.append(kT0 + i);
            values.append(s * 10 + i % 7);
        }
        setData(s, keys, values);
    }
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();
    QCoreApplication::processEvents();

    // The spies count replots; both must stay at zero through moves, a click and Escape.
    QSignalSpy before(plot, &QCustomPlot::beforeReplot);
    QSignalSpy after(plot, &QCustomPlot::afterReplot);
    // Records the union and number of paint events; returning false lets every paint go through.
    struct PaintLog : QObject
    {
        QRegion painted;
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                painted |= static_cast<QPaintEvent *>(event)->region();
                ++paints;
            }
            return false;
        }
    } log;
    plot->installEventFilter(&log);
    for (const double at : {100.0, 130.0, 300.0, 310.0}) {
        QTest::mouseMove(plot, pixelAt(kT0 + at));
        QVERIFY(extras->readoutVisible());
        // Events are processed after each move so its paint reaches the filter before the next
        // move.
        QCoreApplication::processEvents();
    }
    // What the moves painted; a click may repaint the plot from its buffers, not replot it.
    const QRegion moved = log.painted;
    QTest::mouseClick(plot, Qt::LeftButton, {}, pixelAt(kT0 + 310));
    QVERIFY(extras->cursorPinned());
    QTest::keyClick(plot, Qt::Key_Escape);
    QVERIFY(!extras->readoutVisible());
    QCoreApplication::processEvents();
    plot->removeEventFilter(&log);
    QCOMPARE(before.size(), 0);
    QCOMPARE(after.size(), 0);
    QVERIFY(log.paints > 0);
    // Four places of a box of four lines and a line across the plot: far less than the plot.
    qint64 area = 0;
    // QRegion iterates as non-overlapping rectangles, so the sum is the painted area counted once.
    for (const QRect &r : moved)
        area += qint64(r.width()) * r.height();
    QVERIFY2(area < qint64(plot->width()) * plot->height() / 3,
             qPrintable(QStringLiteral("%1 of %2 px").arg(area).arg(plot->width() * plot->height())));
}

// The box hides what lies under it: a small move paints the plot again only where the box
// uncovers it (and where the line and dots were and are), less than taking the box away does.
void TestSeriesSet::moveLeavesThePlotUnderTheBoxAlone()
{
    makeChart(2);
    for (int s = 0; s < 3; ++s) {
        QList<double> keys;
        QList<double> values;
        for (int i = 0; i <= 600; ++i) {
            keys.append(kT0 + i);
            values.append(s * 10 + i % 7);
        }
        setData(s, keys, values);
    }
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();
    QCoreApplication::processEvents();

    struct PaintLog : QObject
    {
        qint64 area = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                    area += qint64(r.width()) * r.height();
            }
            return false;
        }
    } log;
    // The first move shows the box before the filter is installed, so only the one-pixel move and
    // the hiding are measured.
    const QPoint at = pixelAt(kT0 + 300);
    QTest::mouseMove(plot, at);
    QCoreApplication::processEvents();
    plot->installEventFilter(&log);
    QTest::mouseMove(plot, at + QPoint(1, 0));
    QVERIFY(extras->readoutVisible());
    QCoreApplication::processEvents();
    const qint64 moved = log.area;
    // Reset so that `hidden` counts only what hiding the readout repaints.
    log.area = 0;
    extras->hideReadout();
    QCoreApplication::processEvents();
    plot->removeEventFilter(&log);
    const qint64 hidden = log.area;
    QVERIFY(hidden > 0);
    // A one-pixel shift must repaint less than taking the box away, which uncovers everything
    // under it.
    QVERIFY2(moved < hidden, qPrintable(QStringLiteral("moved %1 px, hidden %2 px").arg(moved).arg(hidden)));
}

void TestSeriesSet::pinAndUnpin()
{
    makeChart(1);
    setData(0, {kT0, kT0 + 60, kT0 + 120}, {1, 2, 3});
    setData(1, {kT0, kT0 + 60, kT0 + 120}, {7, 8, 9});
    plot->xAxis->setRange(kT0, kT0 + 120);
    set->fitValueAxes();
    plot->replot();
    // Counts every change of the pinned state.
    QSignalSpy pins(extras, &ChartExtras::cursorPinnedChanged);

    QTest::mouseMove(plot, pixelAt(kT0 + 60));
    const QString atMiddle = extras->readoutText();
    // A click at the pointer's place pins the cursor there, at +60.
    QTest::mouseClick(plot, Qt::LeftButton, {}, pixelAt(kT0 + 60));
    QVERIFY(extras->cursorPinned());
    QCOMPARE(pins.size(), 1);
    // Pinned: moves and leaving the plot change nothing.
    QTest::mouseMove(plot, pixelAt(kT0 + 115));
    QCOMPARE(extras->readoutText(), atMiddle);
    // A synthetic Leave stands for the pointer leaving the plot; pinned, the readout stays.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot, &leave);
    QVERIFY(extras->readoutVisible());
    // A second click unpins; the cursor follows the pointer again.
    QTest::mouseClick(plot, Qt::LeftButton, {}, pixelAt(kT0 + 115));
    QVERIFY(!extras->cursorPinned());
    QCOMPARE(pins.size(), 2);
    QVERIFY(extras->readoutText().contains(": 3"));

    // Escape unpins too.
    QTest::mouseClick(plot, Qt::LeftButton, {}, pixelAt(kT0 + 1));
    QVERIFY(extras->cursorPinned());
    QTest::keyClick(plot, Qt::Key_Escape);
    QVERIFY(!extras->cursorPinned());

    // A drag pans the chart and pins nothing.
    QTest::mousePress(plot, Qt::LeftButton, {}, pixelAt(kT0 + 60));
    QTest::mouseMove(plot, pixelAt(kT0 + 90));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, pixelAt(kT0 + 90));
    QVERIFY(!extras->cursorPinned());
}

void TestSeriesSet::cursorApi()
{
    makeChart(1);
    setData(0, {kT0, kT0 + 60, kT0 + 120}, {1, 2, 3});
    setData(1, {kT0, kT0 + 120}, {7, 9});
    plot->xAxis->setRange(kT0, kT0 + 120);
    plot->replot();
    QSignalSpy keys(extras, &ChartExtras::cursorKeyChanged);
    QSignalSpy hidden(extras, &ChartExtras::cursorHidden);
    QSignalSpy pins(extras, &ChartExtras::cursorPinnedChanged);

    // Outside the key axis' range: nothing shown.
    QVERIFY(!extras->showCursorAtKey(kT0 + 500));
    QVERIFY(!extras->readoutVisible());
    // A time set by a caller shows the cursor there without echoing it back.
    QVERIFY(extras->showCursorAtKey(kT0 + 61));
    QVERIFY(extras->readoutVisible());
    QCOMPARE(*extras->cursorKey(), kT0 + 61);
    extras->setCursorPinned(true);
    QVERIFY(extras->cursorPinned());
    // Pinning by call and the unpinning that hideCursor does both emit cursorPinnedChanged, while
    // key and hide signals stay silent for calls from a caller.
    QCOMPARE(pins.size(), 1);
    extras->hideCursor();
    QVERIFY(!extras->readoutVisible());
    QVERIFY(!extras->cursorPinned());
    QCOMPARE(pins.size(), 2);
    QCOMPARE(keys.size(), 0);
    QCOMPARE(hidden.size(), 0);

    // The pointer's moves are told, and so is its leaving.
    QTest::mouseMove(plot, pixelAt(kT0 + 30));
    QCOMPARE(keys.size(), 1);
    QVERIFY(std::abs(keys.last().first().toDouble() - (kT0 + 30)) < 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot, &leave);
    // Leaving the plot unpinned emits cursorHidden once.
    QCOMPARE(hidden.size(), 1);
}

// The saved picture carries the legend above the plot.
void TestSeriesSet::bothSeriesInPicture()
{
    makeChart(1);
    setData(0, {kT0, kT0 + 60}, {1, 2});
    setData(1, {kT0, kT0 + 60}, {7, 9});
    plot->xAxis->setRange(kT0, kT0 + 60);
    set->fitValueAxes();
    plot->replot();
    QTRY_VERIFY(legend->isVisible());
    const QString path = dir.filePath("chart.png");
    QVERIFY(extras->savePng(path));
    const QImage image(path);
    // The picture stacks legend over plot: heights add and the wider of the two sets the width.
    QCOMPARE(image.height(), plot->height() + legend->height());
    QCOMPARE(image.width(), std::max(plot->width(), legend->width()));

    // The cursor shown is in the picture too: its box and its line.
    QVERIFY(extras->showCursorAtKey(kT0 + 20));
    QVERIFY(extras->savePng(path));
    const QImage withCursor(path);
    QCOMPARE(withCursor.size(), image.size());
    const int lineX = int(std::lround(plot->xAxis->coordToPixel(kT0 + 20)));
    // A pixel just above the axis rect's bottom on the cursor's line, shifted down by the legend
    // above the plot in the picture.
    const int y = legend->height() + plot->axisRect()->bottom() - 3;
    QVERIFY(withCursor.pixel(lineX, y) != image.pixel(lineX, y));
    QVERIFY(withCursor != image);
}

void TestSeriesSet::removingTheLinesOwner_data()
{
    QTest::addColumn<int>("extra");
    // true removes by "×" in the legend, false by SeriesSet::remove as the dialog path.
    QTest::addColumn<bool>("byCross"); // "×" in the legend, or the compare dialog
    QTest::newRow("two sensors, by ×") << 1 << true;
    QTest::newRow("two sensors, from the dialog") << 1 << false;
    QTest::newRow("three sensors, by ×") << 2 << true;
}

// The series that owns the alarm lines is removed: the lines go back to the first series,
// as it had them before.
void TestSeriesSet::removingTheLinesOwner()
{
    QFETCH(int, extra);
    QFETCH(bool, byCross);
    makeChart(0);
    setData(0, {kT0, kT0 + 60}, {10, 30});
    // Limits 5 and 40 on the lone series give two dashed lines, kept as the single-chart look.
    set->setInfo(QStringLiteral("G/s0"), QStringLiteral("В"), false, AlarmLimits{5, 40});
    const QStringList alone = dashedLines(plot);
    QCOMPARE(alone, (QStringList{"5 #ff453a", "40 #ff453a"}));

    for (int i = 1; i <= extra; ++i) {
        const QString id = QStringLiteral("G/s%1").arg(i);
        QVERIFY(set->add(id, QStringLiteral("Группа/Датчик %1").arg(i)));
        setData(i, {kT0, kT0 + 60}, {56, 60});
        // Series i gets limits 55 + i and 65; with extra 2 the last series has 57 and 65.
        set->setInfo(id, QStringLiteral("В"), false, AlarmLimits{55.0 + i, 65});
    }
    // The owner made the last series, by a click on its name.
    QTRY_VERIFY(legend->isVisible());
    QPushButton *name = nullptr;
    // Name buttons carry the object name "seriesName", and the one wanted is matched by its text.
    for (QPushButton *b : legend->findChildren<QPushButton *>(QStringLiteral("seriesName")))
        if (b->text() == QStringLiteral("Группа/Датчик %1").arg(extra))
            name = b;
    QVERIFY(name);
    // The click hands the alarm lines to that series, at its levels and in its colour.
    name->click();
    QCOMPARE(set->alarmOwner(), extra);
    const QString ownerColour = SeriesSet::colour(extra).name();
    QCOMPARE(dashedLines(plot),
             (QStringList{QStringLiteral("%1 %2").arg(55 + extra).arg(ownerColour),
                          QStringLiteral("65 ") + ownerColour}));

    if (byCross) {
        QToolButton *x = nullptr;
        // Remove buttons carry "seriesRemove", and the one wanted is matched by the end of its
        // accessible name.
        for (QToolButton *b : legend->findChildren<QToolButton *>(QStringLiteral("seriesRemove")))
            if (b->accessibleName().endsWith(QStringLiteral("Датчик %1").arg(extra)))
                x = b;
        QVERIFY(x);
        x->click();
    } else {
        QVERIFY(set->remove(QStringLiteral("G/s%1").arg(extra)));
    }
    QCOMPARE(set->count(), extra);
    // Whichever way the owner goes, ownership returns to the first series, index 0.
    QCOMPARE(set->alarmOwner(), 0);
    if (extra == 1) {
        // With one series left, the lines match the lone chart exactly, colour included.
        QCOMPARE(dashedLines(plot), alone);
    } else {
        // With other series still shown, the first series' lines take its set colour, colour(0).
        const QString first = SeriesSet::colour(0).name();
        QCOMPARE(dashedLines(plot), (QStringList{"5 " + first, "40 " + first}));
    }
    // The extras draw the lines for the first series' graph again.
    QCOMPARE(extras->alarmOwner(), set->at(0).graph);
}

QTEST_MAIN(TestSeriesSet)
#include "tst_seriesset.moc"
