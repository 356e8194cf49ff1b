/*
 * Ties the cursor, the export and the limits to one plot, and keeps the shared chart context they
 * all read by reference. The constructor builds the pieces and passes the cursor's overlay into
 * the context for the picture export. It also forwards the cursor's signals and takes over the
 * plot's double click and context menu. The other methods forward to one piece each. newSeries and
 * showAll also hide the cursor, so it does not stay on a sample that changed or moved out of view.
 */
#include "views/chart/chartextras.h"

#include "views/chart/chartcursor.h"
#include "views/chart/chartexport.h"
#include "views/chart/livewindow.h"

#include <QMenu>
#include <QMouseEvent>

#include <qcustomplot.h>

const QString ChartExtras::kShowAllText = QStringLiteral("Показать всё");
const QString ChartExtras::kSaveImageText = QStringLiteral("Сохранить изображение…");
const QString ChartExtras::kExportCsvText = QStringLiteral("Экспорт данных в CSV…");
// Bound to the cursor's string itself, so both classes report the same text.
const QString &ChartExtras::kNoDataText = ChartCursor::kNoDataText;

ChartExtras::ChartExtras(QCustomPlot *plot, QCPGraph *graph)
    : QObject(plot)
    , chart{plot, graph, {}, {}}
    , cursor(new ChartCursor(chart, this))
    , exporter(new ChartExport(chart, this))
{
    // The cursor creates its overlay only after the context exists, so the overlay is filled in
    // here; the export reads it only when saving.
    chart.overlay = cursor->overlay();
    connect(cursor, &ChartCursor::cursorKeyChanged, this, &ChartExtras::cursorKeyChanged);
    connect(cursor, &ChartCursor::cursorHidden, this, &ChartExtras::cursorHidden);
    connect(cursor, &ChartCursor::cursorPinnedChanged, this, &ChartExtras::cursorPinnedChanged);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        // Dropping the pending press keeps the release that closes the double click from counting
        // as a click.
        cursor->forgetPress();
        if (event->button() == Qt::LeftButton)
            showAll();
    });
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this, &ChartExtras::onContextMenu);
}

void ChartExtras::newSeries(const QString &name)
{
    chart.exportName = name;
    // The old bounds and their owner go, since they belong to the series being replaced.
    limits.clear();
    // True: listeners get cursorHidden, as the old series' time no longer applies.
    cursor->hideCursorItems(true);
    livewindow::resetRestart(chart.graph);
}

void ChartExtras::setSeries(const QList<Series> &series)
{
    chart.series = series;
    // Bounds owned by a graph that is no longer listed are dropped.
    limits.keepToSeries();
    cursor->seriesChanged();
}

void ChartExtras::setLegend(QWidget *legend)
{
    exporter->setLegend(legend);
}

QCPGraph *ChartExtras::alarmOwner() const
{
    return limits.alarmOwner();
}

void ChartExtras::setAlarmLimits(const std::optional<AlarmLimits> &newLimits, QCPGraph *owner)
{
    limits.setAlarmLimits(newLimits, owner);
}

void ChartExtras::setTimeMarkers(const QList<Marker> &markers)
{
    limits.setTimeMarkers(markers);
}

void ChartExtras::showAll()
{
    // Nothing to fit (no series with samples): the view and the cursor stay as they are.
    if (!limits.fitAll())
        return;
    // The cursor's time may now lie outside the new key range, so it is unpinned and hidden.
    cursor->hideCursorItems(true);
    chart.plot->replot(QCustomPlot::rpRefreshHint);
}

bool ChartExtras::savePng(const QString &fileName) const
{
    return exporter->savePng(fileName);
}

bool ChartExtras::saveCsv(const QString &fileName) const
{
    return exporter->saveCsv(fileName);
}

void ChartExtras::showReadoutAt(const QPointF &pixel)
{
    cursor->showReadoutAt(pixel);
}

void ChartExtras::hideReadout()
{
    cursor->hideReadout();
}

bool ChartExtras::readoutVisible() const
{
    return cursor->readoutVisible();
}

QString ChartExtras::readoutText() const
{
    return cursor->readoutText();
}

QList<QPointF> ChartExtras::readoutDots() const
{
    return cursor->readoutDots();
}

std::optional<double> ChartExtras::cursorKey() const
{
    return cursor->cursorKey();
}

bool ChartExtras::showCursorAtKey(double key)
{
    return cursor->showCursorAtKey(key);
}

void ChartExtras::setCursorPinned(bool pinned)
{
    cursor->setCursorPinned(pinned);
}

bool ChartExtras::cursorPinned() const
{
    return cursor->cursorPinned();
}

void ChartExtras::hideCursor()
{
    cursor->hideCursor();
}

void ChartExtras::onContextMenu(const QPoint &pos)
{
    // A pinned cursor stays while the menu is open; one that only follows the pointer is taken
    // away.
    if (!cursor->cursorPinned())
        cursor->hideCursorItems(true);
    auto *menu = new QMenu(chart.plot);
    menu->setObjectName(QStringLiteral("chartMenu"));
    // The menu deletes itself on close, so each request builds a new one without the old one
    // piling up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(kShowAllText), &QAction::triggered, this, &ChartExtras::showAll);
    // Queued: the file dialog opens once the menu has closed, not inside its handler.
    connect(menu->addAction(kSaveImageText), &QAction::triggered, exporter,
            &ChartExport::askAndSavePng, Qt::QueuedConnection);
    connect(menu->addAction(kExportCsvText), &QAction::triggered, exporter,
            &ChartExport::askAndSaveCsv, Qt::QueuedConnection);
    // popup does not block; the chosen action runs later through its connection.
    menu->popup(chart.plot->mapToGlobal(pos));
}
