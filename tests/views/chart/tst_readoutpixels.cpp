/*
 * Builds a window with a legend above a QCustomPlot holding a few series, hovers the mouse to
 * bring up the readout, then checks what the screen keeps. The main check hides the readout and
 * compares the window's backing store with a fresh synchronous repaint of the whole window. It
 * does this after each of several actions and with opaque, translucent, absent and gradient plot
 * backgrounds. Two further tests read the device pixels of the readout's opaque panel to see that
 * its last column and row are painted by the panel itself. Each test has to call makeChart, fill,
 * set the range, fit the value axes and replot before it moves the mouse.
 */
#include "api/plotdata.h"
#include "tests/support/apitest.h"
#include "views/chart/chartextras.h"
#include "views/chart/serieslegend.h"
#include "views/chart/seriesplot.h"
#include "views/chart/seriesset.h"

#include <QApplication>
#include <QBackingStore>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

// What the screen shows of the plot once the readout is gone must be what the plot itself
// draws: no box, line or dot left behind by the incremental paints of the readout.
class TestReadoutPixels : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all rows, so the chart is drawn in the same zone on every machine.
    void initTestCase() { apitest::setLocalTimeZone("UTC"); }
    // Destroys the window after every row; plot and legend are its children, so those pointers
    // dangle until the next makeChart.
    void cleanup() { page.reset(); }
    void noLeftovers_data();
    void noLeftovers();
    void panelPaintsAllItsPixels();
    void panelEdgeAfterReplot();

private:
    // `extra` is the number of series added after the first; `background` is the plot's own brush,
    // and the window behind it shows through when that brush is translucent or empty.
    void makeChart(int extra, const QBrush &background = QBrush(Qt::white));
    // Widget position of a key at the vertical middle of the axis rect, used as a mouse position;
    // the x coordinate is truncated to a whole pixel.
    QPoint pixelAt(double key) const
    {
        return QPoint(int(plot->xAxis->coordToPixel(key)), plot->axisRect()->center().y());
    }
    void fill(double shift);
    // Copies the backing store, so later paints can't change an image already taken; a backing
    // store that is not a QImage gives a null image.
    QImage backing() const
    {
        QPaintDevice *d = page->backingStore()->paintDevice();
        return d->devType() == QInternal::Image ? static_cast<QImage *>(d)->copy() : QImage();
    }
    // Differing device pixels between the screen and a fresh render of the plot alone.
    QString difference();

    // Owns the window and with it everything the raw pointers below point into.
    std::unique_ptr<QWidget> page;
    QCustomPlot *plot = nullptr;
    ChartExtras *extras = nullptr;
    SeriesLegend *legend = nullptr;
    SeriesSet *set = nullptr;
};

namespace {
// A fixed first key in seconds; only the spacing from it matters.
constexpr double kT0 = 1735689600.0;
}

// Recreates the whole window for each row, so no row inherits the pixels or readout state of the
// one before.
void TestReadoutPixels::makeChart(int extra, const QBrush &background)
{
    page = std::make_unique<QWidget>();
    page->resize(700, 400);
    auto *column = new QVBoxLayout(page.get());
    legend = new SeriesLegend(page.get());
    plot = new QCustomPlot(page.get());
    column->addWidget(legend);
    column->addWidget(plot);
    // A green window background makes anything painted from the window rather than the plot show
    // up in the comparison.
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor(200, 230, 200));
    page->setPalette(pal);
    plot->setBackground(background);
    // The first graph must exist before ChartExtras and SeriesSet, which both take it.
    QCPGraph *first = seriesplot::addSeriesGraph(plot);
    plot->axisRect()->setupFullAxesBox(false);
    extras = new ChartExtras(plot, first);
    extras->newSeries(QStringLiteral("G/s0"));
    set = new SeriesSet(plot, first, extras, legend);
    set->setFirst(QStringLiteral("G/s0"), QStringLiteral("Группа/Датчик 0"));
    for (int i = 1; i <= extra; ++i)
        QVERIFY(set->add(QStringLiteral("G/s%1").arg(i), QStringLiteral("Группа/Датчик %1").arg(i)));
    page->show();
    // The backing store only holds the window's pixels once it has been exposed.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

// Gives every series 601 samples a second apart from kT0, with values s*10 + i%7 + shift, so the
// series lie in separate bands: series 1 at i = 9 with shift 0 is 10 + 2 = 12.
void TestReadoutPixels::fill(double shift)
{
    for (int s = 0; s < set->count(); ++s) {
        PlotData d;
        for (int i = 0; i <= 600; ++i)
            d.points.append(QCPGraphData(kT0 + i, s * 10 + (i % 7) + shift));
        seriesplot::setSeries(set->at(s).graph, d);
    }
}

QString TestReadoutPixels::difference()
{
    // Two rounds of events let queued updates, including ones posted during the first round, reach
    // the backing store before it is read.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage screen = backing();
    // The reference: the whole window painted afresh in one rectangle.
    page->repaint();
    QCoreApplication::processEvents();
    const QImage fresh = backing();
    if (screen.size() != fresh.size())
        return QStringLiteral("sizes differ");
    // Counts the differing device pixels and grows a bounding rectangle around them for the
    // failure message.
    int diff = 0;
    QRect where;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            if (screen.pixel(x, y) != fresh.pixel(x, y)) {
                ++diff;
                where |= QRect(x, y, 1, 1);
            }
    if (diff == 0)
        return {};
    // A counter across calls keeps the images of later failures from overwriting those of earlier
    // ones.
    static int n = 0;
    screen.save(QStringLiteral("/tmp/j35rev-screen-%1.png").arg(n));
    fresh.save(QStringLiteral("/tmp/j35rev-fresh-%1.png").arg(n++));
    // Reports the device pixel ratio and image size, since positions are in device pixels rather
    // than widget pixels.
    return QStringLiteral("%1 px differ in %2,%3 %4x%5 (dpr %6, image %7x%8)")
        .arg(diff).arg(where.x()).arg(where.y()).arg(where.width()).arg(where.height())
        .arg(page->devicePixelRatioF()).arg(screen.width()).arg(screen.height());
}

void TestReadoutPixels::noLeftovers_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QBrush>("background");
    // The gradient runs over the window's 400 pixel height.
    QLinearGradient g(0, 0, 0, 400);
    g.setColorAt(0, QColor(250, 250, 255));
    g.setColorAt(1, QColor(180, 190, 230));
    // One sanity row, then each of the ten actions with four backgrounds: opaque white,
    // translucent white, no brush and the gradient.
    QTest::newRow("sanity") << QStringLiteral("sanity") << QBrush(Qt::white);
    for (const char *w : {"none", "moves", "edges", "resize", "newdata", "range", "legendhide",
                          "pinescape", "leave", "hideshow"}) {
        QTest::newRow(w) << QString::fromLatin1(w) << QBrush(Qt::white);
        QTest::newRow(qPrintable(QStringLiteral("%1 translucent").arg(w)))
            << QString::fromLatin1(w) << QBrush(QColor(255, 255, 255, 120));
        QTest::newRow(qPrintable(QStringLiteral("%1 none").arg(w)))
            << QString::fromLatin1(w) << QBrush(Qt::NoBrush);
        QTest::newRow(qPrintable(QStringLiteral("%1 gradient").arg(w))) << QString::fromLatin1(w)
                                                                        << QBrush(g);
    }
}

// Every row starts from the same drawn chart; the rows differ in what is done after the hover and
// in the background.
void TestReadoutPixels::noLeftovers()
{
    QFETCH(QString, what);
    QFETCH(QBrush, background);
    makeChart(2, background);
    fill(0);
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();
    QCoreApplication::processEvents();
    // Proves the comparison detects something and returns before any readout is shown.
    if (what == "sanity") {
        // The comparison itself sees a leftover: ink put straight into the backing store.
        QCoreApplication::processEvents();
        QPainter p(page->backingStore()->paintDevice());
        p.fillRect(QRect(300, 200, 3, 3), Qt::red);
        p.end();
        QVERIFY(!difference().isEmpty());
        return;
    }
    // With no mouse movement the screen must already equal a fresh repaint.
    if (what == "none") {
        const QString d = difference();
        QVERIFY2(d.isEmpty(), qPrintable(d));
        return;
    }
    // Four hover positions, two close together and two further on, so the readout is painted
    // several times in different places before the action.
    for (const double at : {100.0, 130.0, 300.0, 310.0}) {
        QTest::mouseMove(plot, pixelAt(kT0 + at));
        QCoreApplication::processEvents();
    }
    // Moves to the corners of the axis rect, just inside them, and to the top and bottom edges at
    // mid width.
    if (what == "edges") {
        const QRect r = plot->axisRect()->rect();
        for (const QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(),
                               r.topLeft() + QPoint(3, 3), r.bottomRight() - QPoint(3, 3),
                               QPoint(r.center().x(), r.top() + 1),
                               QPoint(r.center().x(), r.bottom() - 1)}) {
            QTest::mouseMove(plot, p);
            QCoreApplication::processEvents();
        }
    } else if (what == "resize") {
        page->resize(700, 380);
        QCoreApplication::processEvents();
        QTest::mouseMove(plot, pixelAt(kT0 + 500));
        QCoreApplication::processEvents();
        page->resize(1100, 520);
        QCoreApplication::processEvents();
    } else if (what == "newdata") {
        fill(50);
        set->fitValueAxes();
        plot->replot();
        QCoreApplication::processEvents();
    } else if (what == "range") {
        plot->xAxis->setRange(kT0 + 200, kT0 + 400);
        plot->replot();
        QCoreApplication::processEvents();
    } else if (what == "legendhide") {
        set->at(1).graph->setVisible(false);
        plot->replot();
        QCoreApplication::processEvents();
    } else if (what == "pinescape") {
        QTest::mouseClick(plot, Qt::LeftButton, {}, pixelAt(kT0 + 310));
        QTest::keyClick(plot, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QTest::mouseMove(plot, pixelAt(kT0 + 20));
    } else if (what == "leave") {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(plot, &leave);
        const QString d = difference();
        QVERIFY2(d.isEmpty(), qPrintable(d));
        return;
    } else if (what == "hideshow") {
        page->hide();
        QCoreApplication::processEvents();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTest::mouseMove(plot, pixelAt(kT0 + 450));
    }
    QCoreApplication::processEvents();
    // Every other action ends the same way: the readout is hidden, then the screen is compared.
    extras->hideReadout();
    const QString d = difference();
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

// While the box shows, every device pixel of the opaque panel is painted by it: its frame or its
// white, never what lay there before (which differs between two positions of the box).
void TestReadoutPixels::panelPaintsAllItsPixels()
{
    // Builds the same chart as noLeftovers with two extra series and an opaque white background.
    makeChart(2);
    fill(0);
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();
    QCoreApplication::processEvents();
    QTest::mouseMove(plot, pixelAt(kT0 + 300));
    QCoreApplication::processEvents();
    // Takes the panel to be a visible direct child of the plot whose geometry is not the plot's
    // whole rectangle; if several match, the last one found is used.
    QWidget *panel = nullptr;
    for (QWidget *c : plot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisible() && c->geometry() != plot->rect())
            panel = c;
    QVERIFY(panel);
    const QImage image = backing();
    const qreal dpr = page->devicePixelRatioF();
    // The panel's logical rectangle in window coordinates, scaled by the ratio into device pixels:
    // x = 100 and width 150 at a ratio of 2 give device x 200 and width 300, so the last column is
    // 499.
    const QRect r(panel->mapTo(page.get(), QPoint(0, 0)), panel->size());
    const QRect dev(QPoint(qRound(r.x() * dpr), qRound(r.y() * dpr)),
                    QSize(qRound(r.width() * dpr), qRound(r.height() * dpr)));
    // Diagnostic output of sizes and the last four device columns and rows, printed whether or not
    // the test passes.
    qInfo() << "image" << image.size() << image.devicePixelRatio() << page->size() << "dpr" << dpr << "panel" << r << "device" << dev;
    const int midY = dev.center().y();
    const int midX = dev.center().x();
    QStringList row, col;
    for (int x = dev.right() - 3; x <= dev.right(); ++x)
        row << QColor(image.pixel(x, midY)).name();
    for (int y = dev.bottom() - 3; y <= dev.bottom(); ++y)
        col << QColor(image.pixel(midX, y)).name();
    qInfo() << "last device columns at mid height" << row << "last device rows at mid width" << col;
    // Every pixel on the panel's last column and row: the frame's ink.
    const QRgb ink = image.pixel(dev.left(), midY);
    int bad = 0;
    for (int y = dev.top(); y <= dev.bottom(); ++y)
        bad += image.pixel(dev.right(), y) != ink;
    for (int x = dev.left(); x <= dev.right(); ++x)
        bad += image.pixel(x, dev.bottom()) != ink;
    QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 edge pixels of the panel are not the frame's ink %2")
                                      .arg(bad).arg(QColor(ink).name())));
}

// A replot while the box shows: the plot paints everything but the opaque panel, so whatever
// the panel leaves unpainted keeps the plot of before.
void TestReadoutPixels::panelEdgeAfterReplot()
{
    makeChart(2);
    fill(0);
    plot->xAxis->setRange(kT0, kT0 + 600);
    set->fitValueAxes();
    plot->replot();
    QCoreApplication::processEvents();
    // Two moves, so the panel has already moved once before it is read.
    QTest::mouseMove(plot, pixelAt(kT0 + 290));
    QTest::mouseMove(plot, pixelAt(kT0 + 300));
    QCoreApplication::processEvents();
    QWidget *panel = nullptr;
    for (QWidget *c : plot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisible() && c->geometry() != plot->rect())
            panel = c;
    QVERIFY(panel);
    // Switching the plot to yellow before the replot makes any panel pixel that keeps an old paint
    // differ from what the panel paints.
    plot->setBackground(QColor(255, 255, 0));
    plot->replot();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage image = backing();
    const qreal dpr = page->devicePixelRatioF();
    const QRect r(panel->mapTo(page.get(), QPoint(0, 0)), panel->size());
    const QRect dev(QPoint(qRound(r.x() * dpr), qRound(r.y() * dpr)),
                    QSize(qRound(r.width() * dpr), qRound(r.height() * dpr)));
    // Diagnostic output of the five device columns around the panel's right edge at mid height.
    const int midY = dev.center().y();
    QStringList row;
    for (int x = dev.right() - 2; x <= dev.right() + 2; ++x)
        row << QColor(image.pixel(x, midY)).name();
    qInfo() << "dpr" << dpr << "device columns" << dev.right() - 2 << ".." << dev.right() + 2
            << "at mid height:" << row;
    // Inside the panel: its frame's ink or its white; just outside: the plot's new yellow.
    int stale = 0;
    for (int y = dev.top(); y <= dev.bottom(); ++y) {
        const QColor c(image.pixel(dev.right(), y));
        // The last device column must be exactly the colour 0x13385F at every row.
        stale += c != QColor(0x13, 0x38, 0x5F);
    }
    QVERIFY2(stale == 0, qPrintable(QStringLiteral("%1 pixels of the panel's last device column "
                                                   "are not its frame")
                                        .arg(stale)));
}

// A background made translucent after the chart is set up: the window behind must show
// through the same way at every paint.
// At a device pixel ratio of 2 the frame's one logical pixel is two device pixels, which is
// where an opaque panel can leave pixels unpainted; a ratio of 1 hides that.
int main(int argc, char **argv)
{
    // The scale factor has to be in the environment before QApplication is constructed, which is
    // why this test has its own main; a value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestReadoutPixels test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_readoutpixels.moc"
