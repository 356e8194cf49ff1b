/*
 * Exercises the chart additions on a QCustomPlot built per test. The nearest-sample lookup and the
 * bound-aware value range are tested as plain functions. The readout, context menu, double click
 * and PNG and CSV exports are driven through real mouse events and file dialogs. A test runs
 * makePlot, installs answerFileDialog before choosing a menu entry through chooseFromMenu, and the
 * BoxRecorder then fills in and accepts the dialog that opens. HOME points at a temporary
 * directory for the whole run, so dialogs propose files there and cleanup empties it between
 * tests. Tests that switch the time zone put Berlin back at their end, since kMarch5 and the
 * readout strings assume it.
 */
#include "tests/support/apitest.h"
#include "tests/support/boxrecorder.h"
#include "views/chart/chartcursor.h"
#include "views/chart/chartexport.h"
#include "views/chart/chartextras.h"
#include "views/chart/chartlimits.h"
#include "views/chart/charttime.h"
#include "views/chart/seriesplot.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <qcustomplot.h>

#include <csignal>
#include <memory>
#include <random>

#include <sys/resource.h>

namespace {

// 14:07:00 on 5 March 2024 in Berlin (UTC+1).
constexpr double kMarch5 = 1709644020.0;

// Builds a container with value 0 at each key, in the order given. set(..., true) tells
// QCustomPlot the samples are already sorted, so callers must pass keys in ascending order.
QCPGraphDataContainer container(const QList<double> &keys)
{
    QCPGraphDataContainer data;
    QVector<QCPGraphData> samples;
    for (double k : keys)
        samples.append(QCPGraphData(k, 0.0));
    data.set(samples, true);
    return data;
}

// True only when the file opened, was truncated and took every byte. A short write, as under
// FileSizeLimit, gives false.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps files written by this process small, as a full disk would.
class FileSizeLimit
{
public:
    // Lowers only the soft limit and keeps the hard one, so the destructor may raise it again.
    // SIGXFSZ is ignored first: a write past the soft limit otherwise ends the process, while with
    // the signal ignored the write just fails and the code under test sees an error.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit comes back before the handler, so nothing written between the two steps can raise
    // SIGXFSZ once the old handler is restored.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the saved limit and handler a second time when destroyed.
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    // The whole limit as found, hard value included, so setrlimit puts it back unchanged.
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

// The chart additions on a plot of their own: nearest-sample readout, limit reach,
// "Показать всё", and the PNG and CSV files.
class TestChartExtras : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nearestSample_data();
    void nearestSample();
    void nearestSampleOnMillionSamples();
    void rangeWithLimits_data();
    void rangeWithLimits();

    void readoutFollowsPointer();
    void menuShowAllAndDoubleClick();

    void csvRoundTrip_data();
    void csvRoundTrip();
    void csvTimesAcrossZones_data();
    void csvTimesAcrossZones();
    void timesAfterStandardOffsetChange_data();
    void timesAfterStandardOffsetChange();
    void timesOutsideYearsOneTo9999AreEmpty_data();
    void timesOutsideYearsOneTo9999AreEmpty();
    void csvFailedWriteKeepsExistingFile();
    void pngHasChartSize();
    void unwritableTargetShowsBox_data();
    void unwritableTargetShowsBox();

private:
    void makePlot(const QList<double> &keys, const QList<double> &values);
    // Opens the context menu and clicks the entry with `text`, as an operator would.
    void chooseFromMenu(const QString &text);
    void answerFileDialog(const QString &path);

    // Becomes HOME for the run. File dialogs open in it, and cleanup empties it after every test.
    QTemporaryDir home;
    // Recreated in init, so each test sees only its own boxes and its own dialog handler.
    std::unique_ptr<BoxRecorder> boxes;
    // Replaced by each makePlot. graph and extras point into it and are used only while it lives.
    std::unique_ptr<QCustomPlot> plot;
    QCPGraph *graph = nullptr;
    ChartExtras *extras = nullptr;
    QStringList dialogs; // "caption|directory|proposed file"
};

// HOME is set before any dialog opens, so the directory checked in the CSV and PNG tests is
// home.path().
void TestChartExtras::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    // Berlin is the zone that kMarch5, the readout texts and the CSV offset lists are written for.
    apitest::setLocalTimeZone("Europe/Berlin");
}

void TestChartExtras::init()
{
    boxes = std::make_unique<BoxRecorder>();
    dialogs.clear();
}

void TestChartExtras::cleanup()
{
    plot.reset();
    boxes.reset();
    // Hidden files count too, matching the later check that only data.csv remains after a failed
    // export.
    for (const QString &name : QDir(home.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(home.filePath(name));
}

// The 800 by 400 size keeps the point (300, 200), used by chooseFromMenu and the double click,
// inside the axis rect. The name given to newSeries is the one the dialogs propose files from:
// "engine/temp_1" gives engine_temp_1.csv and engine_temp_1.png.
void TestChartExtras::makePlot(const QList<double> &keys, const QList<double> &values)
{
    plot = std::make_unique<QCustomPlot>();
    plot->resize(800, 400);
    graph = seriesplot::addSeriesGraph(plot.get());
    extras = new ChartExtras(plot.get(), graph);
    extras->newSeries(QStringLiteral("engine/temp_1"));
    // setData without the sorted flag lets QCustomPlot order the keys. rescaleAxes then fits both
    // axes to the data, which is the range the "Показать всё" checks compare against.
    graph->setData(keys, values);
    graph->rescaleAxes();
    plot->show();
    // Waiting for exposure and replotting afterwards gives the axes their real pixel layout, which
    // coordToPixel and the synthetic mouse events rely on.
    QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
    plot->replot();
}

// The menu must open without blocking: the emit returns with the popup still up, and the popup is
// found as the active popup widget. The entries are checked by text and order on every call before
// the chosen one is clicked at its centre.
void TestChartExtras::chooseFromMenu(const QString &text)
{
    emit plot->customContextMenuRequested(QPoint(300, 200));
    // QPointer, because the menu may be deleted once the click closes it. The final wait accepts
    // either deletion or hiding.
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->parent(), plot.get());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QStringList texts;
    QAction *chosen = nullptr;
    for (QAction *a : menu->actions()) {
        texts.append(a->text());
        if (a->text() == text)
            chosen = a;
    }
    QCOMPARE(texts,
             (QStringList{QStringLiteral("Показать всё"), QStringLiteral("Сохранить изображение…"),
                          QStringLiteral("Экспорт данных в CSV…")}));
    QVERIFY(chosen);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    QTRY_VERIFY(!menu || !menu->isVisible());
}

// The handler takes only QFileDialogs and returns false for anything else, leaving other windows
// to the recorder. It records the caption, directory and first selected file before changing
// anything, which is what the application proposed, and then enters the path.
void TestChartExtras::answerFileDialog(const QString &path)
{
    boxes->setDialogHandler([this, path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog)
            return false;
        dialogs.append(dialog->windowTitle() + '|' + dialog->directory().absolutePath() + '|' +
                       dialog->selectedFiles().value(0));
        // "fileNameEdit" is the name field of Qt's own non-native file dialog. Typing there
        // mirrors an operator; selectFile is the fallback.
        if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
            name->setText(path);
        else
            dialog->selectFile(path);
        // Accepting is deferred to the event loop, so it happens after the handler has returned
        // and the dialog is running.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

// With keys 10, 20 and 40, the key 15.0 is 5 from both neighbours and goes to the earlier, index
// 0. The key 31.0 is 11 from 20 and 9 from 40, so index 2. No samples gives -1, and among equal
// keys the first index wins.
void TestChartExtras::nearestSample_data()
{
    QTest::addColumn<QList<double>>("keys");
    QTest::addColumn<double>("key");
    QTest::addColumn<int>("expected");
    const QList<double> keys{10, 20, 40};
    QTest::newRow("no samples") << QList<double>{} << 5.0 << -1;
    QTest::newRow("before the first") << keys << -1e9 << 0;
    QTest::newRow("on the first") << keys << 10.0 << 0;
    QTest::newRow("nearer the earlier") << keys << 14.9 << 0;
    QTest::newRow("halfway: the earlier") << keys << 15.0 << 0;
    QTest::newRow("nearer the later") << keys << 15.1 << 1;
    QTest::newRow("wide gap, nearer the later") << keys << 31.0 << 2;
    QTest::newRow("on the last") << keys << 40.0 << 2;
    QTest::newRow("after the last") << keys << 1e12 << 2;
    QTest::newRow("one sample") << QList<double>{7} << 1e6 << 0;
    QTest::newRow("repeated key: the first of them") << QList<double>{1, 5, 5, 9} << 5.0 << 1;
}

void TestChartExtras::nearestSample()
{
    QFETCH(QList<double>, keys);
    QFETCH(double, key);
    QFETCH(int, expected);
    QCOMPARE(chartcursor::nearestSample(container(keys), key), expected);
}

// A million samples a second apart, with random gaps: every lookup agrees with a scan.
void TestChartExtras::nearestSampleOnMillionSamples()
{
    // A fixed seed, so every run draws the same gaps of 1 to 4 seconds and the same queries.
    std::mt19937 random(14);
    QList<double> keys;
    keys.reserve(1000000);
    double key = 1.7e9;
    for (int i = 0; i < 1000000; ++i) {
        keys.append(key);
        key += 1 + int(random() % 4);
    }
    const QCPGraphDataContainer data = container(keys);
    const double first = keys.first();
    const double last = keys.last();
    // Random queries reach 10 seconds beyond either end, where the answer must clamp to the first
    // or last index.
    std::uniform_real_distribution<double> anywhere(first - 10, last + 10);
    // The fixed queries cover both ends, one second outside each, and a point half a second past
    // the middle sample. That point is a tie whenever the next gap is one second.
    QList<double> queries{first - 1, first, last, last + 1, keys.at(500000) + 0.5};
    for (int i = 0; i < 20; ++i)
        queries.append(anywhere(random));
    for (double q : queries) {
        int scanned = 0;
        for (int i = 1; i < keys.size(); ++i) {
            // The scan replaces only on a strictly smaller distance, so it keeps the earliest
            // index on ties, the rule nearestSample_data fixes.
            if (std::abs(keys.at(i) - q) < std::abs(keys.at(scanned) - q))
                scanned = i;
        }
        QCOMPARE(chartcursor::nearestSample(data, q), scanned);
    }
}

// Worked on data 40..60 (span 20): a bound is kept up to 3 spans (60) away, so -20 stays while -21
// and 121 are dropped. The view is widened to take in kept bounds, plus 5 % of the widened span on
// each widened side. With 30 kept against the view 40..60, the range is 30..60 with span 30 and
// margin 1.5, giving 28.5..60. The unwidened upper side stays at 60.
void TestChartExtras::rangeWithLimits_data()
{
    QTest::addColumn<double>("lower"); // bounds
    QTest::addColumn<double>("upper");
    QTest::addColumn<QCPRange>("view");
    QTest::addColumn<QCPRange>("data");
    QTest::addColumn<QCPRange>("expected");
    const QCPRange data(40, 60); // span 20
    QTest::newRow("both inside the view: unchanged")
        << 45.0 << 55.0 << QCPRange(30, 70) << data << QCPRange(30, 70);
    // 10 .. 110 and 5 % of that beyond each bound.
    QTest::newRow("both just outside") << 10.0 << 110.0 << data << data << QCPRange(5, 115);
    // -20 and the view's 60 span 80, and 5 % of that is 4, hence -24. The bound 50 is already
    // inside the view.
    QTest::newRow("exactly 3x the span away") << -20.0 << 50.0 << data << data << QCPRange(-24, 60);
    QTest::newRow("beyond 3x the span: left out") << -21.0 << 121.0 << data << data << data;
    QTest::newRow("one near, one far") << 30.0 << 500.0 << data << data << QCPRange(28.5, 60);
    // Constant data: the view's own span (the margin around it) is the measure.
    QTest::newRow("constant data, bound within 3x the view")
        << 42.0 << 100.0 << QCPRange(32, 52) << QCPRange(42, 42) << QCPRange(32, 103.4);
    // The view's span of 20 is the measure for the constant rows. 100 is kept, giving 32..100 with
    // span 68 plus a margin of 3.4, so 103.4. 200 is too far, so the view stays 32..52.
    QTest::newRow("constant data, bound too far")
        << 42.0 << 200.0 << QCPRange(32, 52) << QCPRange(42, 42) << QCPRange(32, 52);
}

void TestChartExtras::rangeWithLimits()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QCPRange, view);
    QFETCH(QCPRange, data);
    QFETCH(QCPRange, expected);
    const QCPRange got = chartlimits::rangeWithLimits(view, data, AlarmLimits{lower, upper});
    // qFuzzyCompare is relative and does not match a zero against a non-zero, so both sides are
    // shifted by 1000 first. A failure prints the range that came back.
    QVERIFY2(qFuzzyCompare(got.lower + 1000, expected.lower + 1000) &&
                 qFuzzyCompare(got.upper + 1000, expected.upper + 1000),
             qPrintable(QStringLiteral("%1 .. %2").arg(got.lower).arg(got.upper)));
}

void TestChartExtras::readoutFollowsPointer()
{
    makePlot({kMarch5, kMarch5 + 60, kMarch5 + 120}, {5, 42.125, 7});
    QVERIFY(!extras->readoutVisible());

    // Pointer slightly right of the middle sample: the middle sample is read out.
    const int x = int(plot->xAxis->coordToPixel(kMarch5 + 70));
    // The key +70 is 10 s from the middle sample and 50 s from the last, so the middle one is
    // read. The pointer's height (value 20) plays no part; the dot sits on the sample's value.
    const int y = int(plot->yAxis->coordToPixel(20));
    QTest::mouseMove(plot.get(), QPoint(x, y));
    QVERIFY(extras->readoutVisible());
    // kMarch5 + 60 is 14:08:00 on 05.03.2024 in Berlin, followed by the value exactly as given.
    QCOMPARE(extras->readoutText(), QStringLiteral("14:08:00 05.03.2024\n42.125"));
    QCOMPARE(extras->readoutDots(), QList<QPointF>{QPointF(kMarch5 + 60, 42.125)});

    // Far right: the last sample.
    QTest::mouseMove(plot.get(), QPoint(int(plot->xAxis->coordToPixel(kMarch5 + 119)), y));
    // +119 is 1 s from the last sample, and a whole value prints as 7 with no decimals.
    QCOMPARE(extras->readoutText(), QStringLiteral("14:09:00 05.03.2024\n7"));

    // Over the axis labels, outside the plot area: nothing to read.
    QTest::mouseMove(plot.get(), QPoint(2, 2));
    QVERIFY(!extras->readoutVisible());

    QTest::mouseMove(plot.get(), QPoint(x, y));
    QVERIFY(extras->readoutVisible());
    // A Leave event alone hides the readout, even though the last move was inside the plot area.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot.get(), &leave);
    QVERIFY(!extras->readoutVisible());
}

void TestChartExtras::menuShowAllAndDoubleClick()
{
    makePlot({kMarch5, kMarch5 + 600}, {10, 30});
    // zoomIn moves both axes away from the data, so wholeSeries holds only after a real reset to
    // the rescaled ranges.
    const auto zoomIn = [this] {
        plot->xAxis->setRange(kMarch5 + 100, kMarch5 + 200);
        plot->yAxis->setRange(0, 1);
        plot->replot();
    };
    const auto wholeSeries = [this] {
        return plot->xAxis->range() == QCPRange(kMarch5, kMarch5 + 600) &&
               plot->yAxis->range() == QCPRange(10, 30);
    };
    zoomIn();
    chooseFromMenu(QStringLiteral("Показать всё"));
    QVERIFY(wholeSeries());

    zoomIn();
    QTest::mouseDClick(plot.get(), Qt::LeftButton, {}, QPoint(300, 200));
    QVERIFY(wholeSeries());

    // With bounds, the whole series comes back with the bounds in view as on loading.
    extras->setAlarmLimits(AlarmLimits{0, 35});
    // The bounds 0 and 35 against data 10..30 (span 20) both lie within 3 spans. 0..35 spans 35,
    // and 5 % of that is 1.75, hence -1.75..36.75.
    zoomIn();
    chooseFromMenu(QStringLiteral("Показать всё"));
    QCOMPARE(plot->xAxis->range(), QCPRange(kMarch5, kMarch5 + 600));
    QVERIFY(qFuzzyCompare(plot->yAxis->range().lower, -1.75));
    QVERIFY(qFuzzyCompare(plot->yAxis->range().upper, 36.75));
    // Neither the menu nor the double click may show a box.
    QVERIFY(boxes->boxes().isEmpty());
}

// offsets lists the offsets in the order they first appear in the file. Starting at midnight UTC,
// two hours of samples cross the 01:00 UTC change.
void TestChartExtras::csvRoundTrip_data()
{
    QTest::addColumn<QDateTime>("from"); // UTC
    QTest::addColumn<QString>("offsets");
    // Berlin's clocks go forward at 01:00 UTC on 31 March, back at 01:00 UTC on 27 October.
    QTest::newRow("clocks forward")
        << QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC) << QStringLiteral("+01:00 +02:00");
    QTest::newRow("clocks back, the hour that happens twice")
        << QDateTime(QDate(2024, 10, 27), QTime(0, 0), Qt::UTC) << QStringLiteral("+02:00 +01:00");
}

void TestChartExtras::csvRoundTrip()
{
    QFETCH(QDateTime, from);
    QFETCH(QString, offsets);
    QList<double> keys;
    QList<double> values;
    const double start = double(from.toSecsSinceEpoch());
    // Keys run from start to start + 6750 in 450 s steps. The added 1e-9 parts, 0.1 + 0.2 and
    // -1.5e-300 all require the writer to print values that read back to the same double.
    for (int i = 0; i < 16; ++i) { // two hours, every 7.5 minutes
        keys.append(start + i * 450);
        values.append(i / 3.0 - 2.1 + (i % 5) * 1e-9);
    }
    keys.append(start + 7200.25); // a key with milliseconds
    values.append(0.1 + 0.2);
    keys.append(start + 7260);
    values.append(-1.5e-300);
    makePlot(keys, values);

    const QString path = home.filePath("data.csv");
    answerFileDialog(path);
    chooseFromMenu(QStringLiteral("Экспорт данных в CSV…"));
    QTRY_COMPARE(dialogs.size(), 1);
    // The caption is the menu entry without its ellipsis, the dialog opens in HOME, and the
    // proposed name is the series name with '/' turned into '_'.
    QCOMPARE(dialogs.first(), QStringLiteral("Экспорт данных в CSV|") + home.path() + '|' +
                                  home.filePath("engine_temp_1.csv"));
    // The file may appear only after the dialog has closed, hence the wait.
    QTRY_VERIFY(QFile::exists(path));
    QVERIFY(boxes->boxes().isEmpty());

    const QByteArray content = readFile(path);
    QVERIFY(content.startsWith("time,value\n"));
    const QList<QByteArray> lines = content.trimmed().split('\n');
    // One header line plus one line per sample, 19 in all.
    QCOMPARE(lines.size(), keys.size() + 1);
    QStringList seenOffsets;
    for (int i = 0; i < keys.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i + 1).split(',');
        QCOMPARE(fields.size(), 2);
        const QString time = QString::fromUtf8(fields.at(0));
        const QDateTime parsed = QDateTime::fromString(time, Qt::ISODateWithMs);
        QVERIFY2(parsed.isValid(), qPrintable(time));
        // Parsing back must give the exact millisecond key. That is possible only when each time
        // carries the offset in force, the repeated hour included.
        QCOMPARE(parsed.toMSecsSinceEpoch(), qint64(keys.at(i) * 1000));
        // Local wall-clock time, as the operator saw it on the chart's axis.
        QCOMPARE(time.left(19),
                 QDateTime::fromMSecsSinceEpoch(qint64(keys.at(i) * 1000), Qt::LocalTime)
                     .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
        // The last six characters are the "+hh:mm" offset.
        const QString offset = time.right(6);
        if (!seenOffsets.contains(offset))
            seenOffsets.append(offset);
        bool ok = false;
        QCOMPARE(fields.at(1).toDouble(&ok), values.at(i)); // exact, not fuzzy
        QVERIFY(ok);
    }
    QCOMPARE(seenOffsets.join(' '), offsets);
    // Milliseconds only where the key has them.
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i).split(',').first().contains(".250+"), i == 17);
}

// The expected lists are compared with a sorted set, so they are given in string order. A time
// ending in "Z" counts as one kind: for Amsterdam, the times under +01:19:32 are expected in that
// form.
void TestChartExtras::csvTimesAcrossZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("around");    // UTC
    QTest::addColumn<QStringList>("offsets"); // "Z": written in UTC
    QTest::newRow("Berlin, clocks forward")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)
        << QStringList{"+01:00", "+02:00"};
    QTest::newRow("Berlin, clocks back")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC)
        << QStringList{"+01:00", "+02:00"};
    QTest::newRow("Lord Howe, half-hour change")
        << QByteArray("Australia/Lord_Howe")
        << QDateTime(QDate(2024, 10, 5), QTime(15, 30), Qt::UTC) << QStringList{"+10:30", "+11:00"};
    QTest::newRow("St. John's, half-hour offset, clocks back")
        << QByteArray("America/St_Johns") << QDateTime(QDate(2024, 11, 3), QTime(4, 30), Qt::UTC)
        << QStringList{"-02:30", "-03:30"};
    QTest::newRow("Kathmandu, +05:45")
        << QByteArray("Asia/Kathmandu") << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC)
        << QStringList{"+05:45"};
    // Summer time of +01:19:32 until 1 July 1937, then +01:20.
    QTest::newRow("Amsterdam 1937, an offset with seconds")
        << QByteArray("Europe/Amsterdam") << QDateTime(QDate(1937, 6, 30), QTime(23, 0), Qt::UTC)
        << QStringList{"+01:20", "Z"};
    QTest::newRow("UTC, before 1970")
        << QByteArray("UTC") << QDateTime(QDate(1969, 12, 31), QTime(12, 0), Qt::UTC)
        << QStringList{"+00:00"};
}

// The export writes a long series without asking the system for every sample's offset:
// its times must still be those of the plain conversion, hour by hour through a change.
void TestChartExtras::csvTimesAcrossZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, around);
    QFETCH(QStringList, offsets);
    apitest::setLocalTimeZone(zone);
    QList<double> keys;
    const double middle = double(around.toSecsSinceEpoch());
    // Keys every 97 s over 30 hours around the change; the odd step keeps samples off the hour.
    for (double k = middle - 15 * 3600; k < middle + 15 * 3600; k += 97)
        keys.append(k);
    keys.append(middle + 0.5);
    // The half-second key was appended out of order, and set(..., true) below expects ascending
    // keys.
    std::sort(keys.begin(), keys.end());
    QCPGraphDataContainer data;
    QVector<QCPGraphData> samples;
    for (double k : keys)
        samples.append(QCPGraphData(k, 1.0));
    data.set(samples, true);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(chartexport::writeCsv(data, buffer));
    const QList<QByteArray> lines = buffer.data().trimmed().split('\n');
    QCOMPARE(lines.size(), keys.size() + 1);
    QSet<QString> seen;
    for (int i = 0; i < keys.size(); ++i) {
        const QString time = QString::fromLatin1(lines.at(i + 1).split(',').first());
        // Each written time must equal charttime::isoLocalTime for that sample, so writeCsv's own
        // path is checked against the per-sample conversion one sample at a time.
        QCOMPARE(time, charttime::isoLocalTime(keys.at(i)));
        QCOMPARE(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 qint64(keys.at(i) * 1000));
        seen.insert(time.endsWith('Z') ? QStringLiteral("Z") : time.right(6));
    }
    QStringList seenSorted = seen.values();
    seenSorted.sort();
    QCOMPARE(seenSorted, offsets);
    apitest::setLocalTimeZone("Europe/Berlin");
}

// For Almaty, 1709229598 and 1709229602 are 4 s apart yet read 23:59:58 and 23:00:02: the wall
// clock steps back an hour. 1709233199, 3597 s later, reads 23:59:59 again and closes the repeated
// hour.
void TestChartExtras::timesAfterStandardOffsetChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("key");
    QTest::addColumn<QString>("iso"); // as the system's tz database has it
    // Almaty left +06:00 for +05:00 at midnight, Moscow +04:00 for +03:00 at 02:00: the
    // hour before repeats, on the new standard offset.
    QTest::newRow("Almaty, last second at +06") << QByteArray("Asia/Almaty") << qint64(1709229598)
                                                << QStringLiteral("2024-02-29T23:59:58+06:00");
    QTest::newRow("Almaty, repeated hour at +05") << QByteArray("Asia/Almaty") << qint64(1709229602)
                                                  << QStringLiteral("2024-02-29T23:00:02+05:00");
    QTest::newRow("Almaty, end of the repeated hour")
        << QByteArray("Asia/Almaty") << qint64(1709233199)
        << QStringLiteral("2024-02-29T23:59:59+05:00");
    QTest::newRow("Moscow, last second at +04") << QByteArray("Europe/Moscow") << qint64(1414274398)
                                                << QStringLiteral("2014-10-26T01:59:58+04:00");
    QTest::newRow("Moscow, repeated hour at +03")
        << QByteArray("Europe/Moscow") << qint64(1414274402)
        << QStringLiteral("2014-10-26T01:00:02+03:00");
}

// The export, the readout and the axis show each sample at the same wall time, the one
// the tz database gives, with the offset that belongs to it.
void TestChartExtras::timesAfterStandardOffsetChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, key);
    QFETCH(QString, iso);
    apitest::setLocalTimeZone(zone);
    // Only the wall-clock part is parsed and reformatted, so shown is the text the readout and
    // axis must print in either of the two repeated hours.
    const QDateTime wall = QDateTime::fromString(iso.left(19), Qt::ISODate);
    const QString shown = wall.toString(seriesplot::kDateTimeFormat);

    QCOMPARE(charttime::isoLocalTime(double(key)), iso);

    // The export, among neighbours an hour either side, so that its per-hour shortcut runs.
    QCPGraphDataContainer data;
    QVector<QCPGraphData> samples;
    for (qint64 k = key - 3600; k <= key + 3600; k += 1)
        samples.append(QCPGraphData(double(k), 1.0));
    data.set(samples, true);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(chartexport::writeCsv(data, buffer));
    const QList<QByteArray> lines = buffer.data().split('\n');
    QCOMPARE(QString::fromLatin1(lines.at(1 + 3600)), iso + QStringLiteral(",1"));

    // The readout.
    makePlot({double(key - 60), double(key), double(key + 60)}, {1, 2, 3});
    const int x = int(plot->xAxis->coordToPixel(double(key)));
    // The neighbours lie 60 s away, so rounding x to whole pixels still picks the key's sample.
    extras->showReadoutAt(QPointF(x, plot->yAxis->coordToPixel(2)));
    QCOMPARE(extras->readoutText(), shown + QStringLiteral("\n2"));

    // The axis labels.
    const QSharedPointer<QCPAxisTicker> ticker = plot->xAxis->ticker();
    QVector<double> ticks;
    QVector<QString> labels;
    // Ticks over a 4-second window around the key. One must fall exactly on the key and carry the
    // same label as the readout.
    ticker->generate(QCPRange(double(key - 2), double(key + 2)), QLocale::c(), QLatin1Char('g'), 6,
                     ticks, nullptr, &labels);
    const qsizetype at = ticks.indexOf(double(key));
    QVERIFY2(at >= 0, qPrintable(QString::number(ticks.size())));
    QCOMPARE(labels.at(at), shown);
    apitest::setLocalTimeZone("Europe/Berlin");
}

// 253402300800 is one second past 9999-12-31T23:59:59 UTC, and -62135596801 is one second before
// 0001-01-01T00:00:00 UTC; both limits are checked inside the test.
void TestChartExtras::timesOutsideYearsOneTo9999AreEmpty_data()
{
    QTest::addColumn<double>("key");
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("1e300") << 1e300;
    QTest::newRow("-1e16") << -1e16;
    QTest::newRow("-1e300") << -1e300;
    QTest::newRow("year 10000") << 253402300800.0;
    QTest::newRow("year 0") << -62135596801.0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

// No undefined behaviour on the way (the sanitizer round runs this), and no made-up time.
void TestChartExtras::timesOutsideYearsOneTo9999AreEmpty()
{
    QFETCH(double, key);
    // UTC, so the edge values read with +00:00.
    apitest::setLocalTimeZone("UTC");
    QCOMPARE(charttime::isoLocalTime(key), QString());
    QCOMPARE(charttime::localTimeText(key, seriesplot::kDateTimeFormat), QString());
    // The last moments inside the range still read.
    QCOMPARE(charttime::isoLocalTime(253402300799.0), QStringLiteral("9999-12-31T23:59:59+00:00"));
    QCOMPARE(charttime::isoLocalTime(-62135596800.0), QStringLiteral("0001-01-01T00:00:00+00:00"));

    QCPGraphDataContainer data;
    data.add(QCPGraphData(key, 4.5));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(chartexport::writeCsv(data, buffer));
    // An out-of-range key leaves the time field empty but keeps the row and its value, and
    // writeCsv still reports success.
    QCOMPARE(buffer.data(), QByteArray("time,value\n,4.5\n"));
    apitest::setLocalTimeZone("Europe/Berlin");
}

void TestChartExtras::csvFailedWriteKeepsExistingFile()
{
    QList<double> keys;
    QList<double> values;
    // 20000 rows make a file of well over 100000 bytes, far past the 16 KiB limit, so the write
    // must hit it.
    for (int i = 0; i < 20000; ++i) {
        keys.append(kMarch5 + i);
        values.append(i * 0.001);
    }
    makePlot(keys, values);
    const QString path = home.filePath("data.csv");
    QVERIFY(writeFile(path, "time,value\nthe operator's earlier export\n"));

    answerFileDialog(path);
    // The first box is the replace question, answered Yes. The second, awaited below, is the
    // error.
    boxes->setButtonToPress(QMessageBox::Yes); // replace it? yes
    {
        // The limit lives only in this block, so it is lifted before the checks and the second
        // export.
        const FileSizeLimit diskFull(16 * 1024);
        chooseFromMenu(QStringLiteral("Экспорт данных в CSV…"));
        QVERIFY(boxes->waitForBoxes(2));
    }
    QCOMPARE(boxes->boxes().last().icon, QMessageBox::Critical);
    QCOMPARE(boxes->boxes().last().title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes->boxes().last().text, QStringLiteral("Не удалось сохранить данные в файл."));
    QVERIFY(boxes->boxes().last().hadParent);
    // The earlier content survives whole and no other file is left beside it. So the export may
    // replace the target only after its own write has succeeded.
    QCOMPARE(readFile(path), QByteArray("time,value\nthe operator's earlier export\n"));
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"data.csv"});

    // Without the limit the same export goes through.
    boxes->clear();
    answerFileDialog(path);
    chooseFromMenu(QStringLiteral("Экспорт данных в CSV…"));
    QTRY_VERIFY(readFile(path).size() > 100000);
    // One header line plus 20000 rows, each ending in a newline.
    QCOMPARE(readFile(path).count('\n'), 20001);
}

void TestChartExtras::pngHasChartSize()
{
    makePlot({kMarch5, kMarch5 + 60, kMarch5 + 120}, {5, 42, 7});
    // Resized after being built, so the image must follow the widget's current size rather than
    // the 800 by 400 it started with.
    plot->resize(733, 321);
    const QString path = home.filePath("chart.png");
    answerFileDialog(path);
    chooseFromMenu(QStringLiteral("Сохранить изображение…"));
    QTRY_VERIFY(QFile::exists(path));
    QCOMPARE(dialogs, QStringList{QStringLiteral("Сохранить изображение|") + home.path() + '|' +
                                  home.filePath("engine_temp_1.png")});
    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(733, 321));
    // The series is in the picture: the pen's colour at the middle sample.
    const QPoint middle(int(plot->xAxis->coordToPixel(kMarch5 + 60)),
                        int(plot->yAxis->coordToPixel(42)));
    bool inked = false;
    // A 5 by 5 pixel neighbourhood allows for how the line is drawn and for the rounding of the
    // computed point.
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            inked |= image.pixelColor(middle + QPoint(dx, dy)) == QColor(19, 58, 97);
    QVERIFY(inked);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestChartExtras::unwritableTargetShowsBox_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << QStringLiteral("Сохранить изображение…")
                           << QStringLiteral("Не удалось сохранить изображение в файл.");
    QTest::newRow("data") << QStringLiteral("Экспорт данных в CSV…")
                          << QStringLiteral("Не удалось сохранить данные в файл.");
}

void TestChartExtras::unwritableTargetShowsBox()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);
    makePlot({kMarch5, kMarch5 + 60}, {1, 2});
    // Not even root can create a file in a directory that does not exist.
    answerFileDialog(home.filePath("missing/out"));
    chooseFromMenu(entry);
    // Exactly one box: with no file at the target there is no replace question, only the error
    // text for that menu entry.
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->texts(), QStringList{text});
    QCOMPARE(boxes->boxes().first().icon, QMessageBox::Critical);
}

QTEST_MAIN(TestChartExtras)
#include "tst_chartextras.moc"
