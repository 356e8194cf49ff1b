// The main window at its own size, 1580 x 750, on the simulator's data: every tab shows
// all it holds, and the statistics chart shows both axes with their tick labels and the
// newest live sample. One screenshot per tab goes to <build>/screenshots for review.
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/testpaths.h"
#include "tools/devicesim/deviceapi.h"
#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/simserver.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <qcustomplot.h>

#include <memory>

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tabShowsEverything_data();
    void tabShowsEverything();

private:
    void checkChart(QWidget *page);

    devicesim::DeviceModel model{1, 24};
    std::unique_ptr<devicesim::DeviceApi> api;
    std::unique_ptr<devicesim::SimServer> server;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

namespace {

QString where(const QWidget *w)
{
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QLatin1String(w->metaObject()->className()), w->objectName(),
             w->property("text").toString());
}

// Inside a scroll area's viewport: the content may scroll beyond what shows.
bool scrolls(const QWidget *w, const QWidget *page)
{
    for (const QWidget *p = w->parentWidget(); p && p != page; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p->parentWidget()) &&
            p == static_cast<const QAbstractScrollArea *>(p->parentWidget())->viewport())
            return true;
    return false;
}

// Whether a label or button has room for its whole text: the widest line (or, when it
// wraps, the widest word) across, and when it wraps, all its lines down.
QString clipped(const QWidget *w)
{
    const QString text = w->property("text").toString();
    if (text.isEmpty())
        return {};
    const QFontMetrics fm = w->fontMetrics();
    const auto *label = qobject_cast<const QLabel *>(w);
    const int room = label ? label->contentsRect().width() : w->width() - 4;
    const bool wraps = label && label->wordWrap();
    const QStringList pieces = wraps ? text.split(QRegularExpression(QStringLiteral("\\s+")))
                                     : text.split(QLatin1Char('\n'));
    for (const QString &piece : pieces)
        if (fm.horizontalAdvance(piece) > room)
            return QStringLiteral("\"%1\" needs %2 px across, has %3")
                .arg(piece)
                .arg(fm.horizontalAdvance(piece))
                .arg(room);
    if (wraps && label->heightForWidth(label->width()) > label->height())
        return QStringLiteral("needs %1 px down, has %2")
            .arg(label->heightForWidth(label->width()))
            .arg(label->height());
    return {};
}

} // namespace

void TestWindowFit::initTestCase()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    model.setClock([now] { return now; });
    api = std::make_unique<devicesim::DeviceApi>(model);
    server = std::make_unique<devicesim::SimServer>(*api, devicesim::Faults{}, 1);
    server->setLogging(false);
    const quint16 port = server->listen(QHostAddress::LocalHost, 0);
    QVERIFY(port);
    utils::API_URL = QStringLiteral("http://127.0.0.1:%1").arg(port);
    boxes = std::make_unique<BoxRecorder>();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(1580, 750));
}

void TestWindowFit::cleanupTestCase()
{
    window.reset();
    QVERIFY(boxes->boxes().isEmpty());
}

void TestWindowFit::tabShowsEverything_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("sensors") << 0;
    QTest::newRow("incidents") << 1;
    QTest::newRow("statistics, live") << 2;
    QTest::newRow("journal") << 3;
    QTest::newRow("settings") << 4;
}

void TestWindowFit::tabShowsEverything()
{
    QFETCH(int, tab);
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(tab);
    QWidget *page = tabs->widget(tab);
    if (tab == 2)
        page->findChild<QPushButton *>(QStringLiteral("realTimeButtonStatistic"))->click();
    QTest::qWait(100); // rows and cards are laid out from the event loop

    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(window->grab().save(QStringLiteral("%1/window-1580x750-tab-%2.png").arg(dir).arg(tab)));

    const QRect inWindow(page->mapTo(window.get(), QPoint(0, 0)), page->size());
    QVERIFY(window->rect().contains(inWindow));
    QStringList faults;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->isWindow())
            continue;
        const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
        if (!scrolls(w, page) && !page->rect().contains(r))
            faults.append(where(w) + QStringLiteral(" reaches out of the page"));
        if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)) {
            const QString fault = clipped(w);
            if (!fault.isEmpty())
                faults.append(where(w) + QLatin1Char(' ') + fault);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    if (tab == 2)
        checkChart(page);
}

// Both axes with their tick labels, and the newest sample, inside the visible page.
void TestWindowFit::checkChart(QWidget *page)
{
    auto *chart = page->findChild<QCustomPlot *>(QStringLiteral("statisticChart"));
    QVERIFY(chart && chart->isVisible());
    QVERIFY(chart->graph(0)->dataCount() > 1000);
    const QRect chartInPage(chart->mapTo(page, QPoint(0, 0)), chart->size());
    QVERIFY2(page->rect().contains(chartInPage), qPrintable(QStringLiteral("chart at %1,%2 %3x%4")
                                                                .arg(chartInPage.x())
                                                                .arg(chartInPage.y())
                                                                .arg(chartInPage.width())
                                                                .arg(chartInPage.height())));
    // The outer rect holds the axes with their tick labels.
    QCPAxisRect *axes = chart->axisRect(0);
    QVERIFY(chart->rect().contains(axes->outerRect()));
    QVERIFY(axes->rect().width() > 400 && axes->rect().height() > 300);

    // Real-time mode ends the key axis at the newest sample.
    const double newest = (chart->graph(0)->data()->constEnd() - 1)->key;
    const double x = chart->xAxis->coordToPixel(newest);
    QVERIFY2(x >= axes->left() && x <= axes->left() + axes->width() && x < chart->width(),
             qPrintable(QString::number(x)));

    // Tick labels are centred on their ticks: whatever the time, one may sit at either end
    // of the axis. Slide the view through a whole tick step to put one there.
    const QCPRange live = chart->xAxis->range();
    for (int shift = 0; shift < 16; ++shift) {
        chart->xAxis->setRange(live.lower + shift * 10, live.upper + shift * 10);
        chart->replot();
        for (QCPAxis *axis : {chart->xAxis, chart->yAxis}) {
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            QVERIFY(ticks.size() >= 3);
            const QFontMetrics fm(axis->tickLabelFont());
            for (int i = 0; i < ticks.size(); ++i) {
                const double at = axis->coordToPixel(ticks.at(i));
                const QSize size = fm.size(0, labels.at(i));
                const QRectF label =
                    axis == chart->xAxis
                        ? QRectF(at - size.width() / 2.0, axes->bottom() + axis->tickLabelPadding(),
                                 size.width(), size.height())
                        : QRectF(axes->left() - axis->tickLabelPadding() - size.width(),
                                 at - size.height() / 2.0, size.width(), size.height());
                QVERIFY2(QRectF(chart->rect()).contains(label), qPrintable(labels.at(i)));
            }
        }
    }
    chart->xAxis->setRange(live);
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
