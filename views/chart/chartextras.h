#pragma once

#include "views/chart/alarmlimits.h"
#include "views/chart/chartcontext.h"
#include "views/chart/chartlimits.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <optional>

class ChartCursor;
class ChartExport;
class QCPGraph;
class QCustomPlot;
class QPoint;
class QWidget;

// What an operator expects of a chart beyond its line: the sensor's alarm bounds, the
// exact sample under the pointer, a way back to the whole series, and the picture or the
// data taken away as a file. Attached to one graph of a plot (the first series); the plot
// owns it. A chart comparing sensors tells it about every series: then one cursor reads
// them all at the same time, the export joins them, and the bounds belong to one of them.
// Each of those is a piece of its own (ChartCursor, ChartLimits, ChartExport); this object
// keeps what they share, forwards to them and offers them in the context menu.
class ChartExtras : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartExtras)

public:
    using Marker = TimeMarker;
    // One line of a chart that compares sensors.
    using Series = ChartSeries;

    ChartExtras(QCustomPlot *plot, QCPGraph *graph);

    // Every series of the chart, the first being the graph given at construction. Empty or
    // one entry: the chart shows one sensor, and everything looks as it always did.
    void setSeries(const QList<Series> &series);
    const QList<Series> &series() const { return chart.series; }
    // Shown above the plot: taken into the saved picture while visible.
    void setLegend(QWidget *legend);

    // A different series is about to be shown: bounds and readout of the old one go.
    // `name` (e.g. the sensor's "group/key") proposes the export file names.
    void newSeries(const QString &name);
    // Draws the bounds, widens the value axis to show those near the data, redraws.
    // Nothing: no lines. With several series the lines belong to `owner` (the first series
    // when null): they sit on its value axis and take its colour.
    void setAlarmLimits(const std::optional<AlarmLimits> &limits, QCPGraph *owner = nullptr);
    QCPGraph *alarmOwner() const;
    // Thin vertical lines with a caption at the top, e.g. an incident's start and end.
    void setTimeMarkers(const QList<Marker> &markers);

    // The whole series in view, bounds included by the same rule as on loading.
    void showAll();

    // Atomic writes: on failure an existing file stays as it was.
    bool savePng(const QString &fileName) const;
    bool saveCsv(const QString &fileName) const;

    // The readout of the sample nearest to a point of the plot (widget pixels); hidden
    // when the point is outside the axis rect. A pinned cursor stays where it is.
    void showReadoutAt(const QPointF &pixel);
    void hideReadout();
    bool readoutVisible() const;
    QString readoutText() const;
    // The samples the readout's dots stand on (key, value), while it is shown.
    QList<QPointF> readoutDots() const;
    // Where the cursor line stands (seconds since the epoch) while it is shown.
    std::optional<double> cursorKey() const;

    // Shows the cursor line, dots and readout at `key` as if the pointer were there.
    // False (and nothing shown) when `key` is outside the key axis' current range.
    bool showCursorAtKey(double key);
    void setCursorPinned(bool pinned);
    bool cursorPinned() const;
    void hideCursor();

    // Texts of the context menu and the file dialogs.
    static const QString kShowAllText;
    static const QString kSaveImageText;
    static const QString kExportCsvText;

    // The readout's text of one series at `key`: its nearest sample, or nothing when `key`
    // lies inside a gap of the series (no dot, "нет данных").
    static const QString &kNoDataText;

signals:
    // The time under the pointer (seconds since the epoch) while the cursor follows it,
    // or the time the cursor was shown/pinned at.
    void cursorKeyChanged(double key);
    // The cursor went away (pointer left the plot while not pinned, or unpinned and hidden).
    void cursorHidden();
    void cursorPinnedChanged(bool pinned);

private:
    void onContextMenu(const QPoint &pos);

    ChartContext chart; // before the pieces: they keep a reference to it
    ChartLimits limits{chart};
    ChartCursor *cursor = nullptr;
    ChartExport *exporter = nullptr;
};
