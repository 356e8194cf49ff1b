#pragma once

#include "views/chart/alarmlimits.h"

#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSharedPointer>
#include <QString>
#include <QTime>

#include <optional>

class QCPAbstractItem;
class QCPAxisTickerDateTime;
class QCPGraph;
class QCPGraphData;
class QCPItemText;
class QCPItemTracer;
class QCPLayer;
class QCPRange;
class QCustomPlot;
class QIODevice;
class QMouseEvent;
class QPoint;
class QWidget;
class ReadoutBox;
class QCPItemStraightLine;
template <class DataType> class QCPDataContainer;
using QCPGraphDataContainer = QCPDataContainer<QCPGraphData>;

// What an operator expects of a chart beyond its line: the sensor's alarm bounds, the
// exact sample under the pointer, a way back to the whole series, and the picture or the
// data taken away as a file. Attached to one graph of a plot (the first series); the plot
// owns it. A chart comparing sensors tells it about every series: then one cursor reads
// them all at the same time, the export joins them, and the bounds belong to one of them.
class ChartExtras : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartExtras)

public:
    struct Marker
    {
        double key = 0.0; // seconds since the epoch
        QString text;
    };

    // One line of a chart that compares sensors.
    struct Series
    {
        QCPGraph *graph = nullptr; // drawn on its own value axis, in its own colour
        QString name;              // "Группа/Датчик"
        QString unit;
        bool yesNo = false; // values 0 and 1 read "нет" and "да"
    };

    ChartExtras(QCustomPlot *plot, QCPGraph *graph);

    // Every series of the chart, the first being the graph given at construction. Empty or
    // one entry: the chart shows one sensor, and everything looks as it always did.
    void setSeries(const QList<Series> &series);
    const QList<Series> &series() const { return seriesList; }
    // Shown above the plot: taken into the saved picture while visible.
    void setLegend(QWidget *legend) { legendWidget = legend; }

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
    // Where the cursor line stands (seconds since the epoch) while it is shown.
    std::optional<double> cursorKey() const;

    // Shows the cursor line, dots and readout at `key` as if the pointer were there.
    // False (and nothing shown) when `key` is outside the key axis' current range.
    bool showCursorAtKey(double key);
    void setCursorPinned(bool pinned);
    bool cursorPinned() const { return pinned; }
    void hideCursor();

    // Texts of the context menu and the file dialogs.
    static const QString kShowAllText;
    static const QString kSaveImageText;
    static const QString kExportCsvText;

    // The readout's text of one series at `key`: its nearest sample, or nothing when `key`
    // lies inside a gap of the series (no dot, "нет данных").
    static const QString kNoDataText;

signals:
    // The time under the pointer (seconds since the epoch) while the cursor follows it,
    // or the time the cursor was shown/pinned at.
    void cursorKeyChanged(double key);
    // The cursor went away (pointer left the plot while not pinned, or unpinned and hidden).
    void cursorHidden();
    void cursorPinnedChanged(bool pinned);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool several() const { return seriesList.size() >= 2; }
    QList<Series> shownSeries() const;
    void placeCursor(double key, const std::optional<QPointF> &pixel);
    // Index of the sample the readout shows for `graph` at `key`; -1 for none.
    int readoutSample(const QCPGraph *graph, double key) const;
    double gapThreshold(const QCPGraph *graph) const;
    QCPItemTracer *dotFor(int index);
    void hideCursorItems(bool tell);
    void onMousePress(QMouseEvent *event);
    void onMouseRelease(QMouseEvent *event);
    void onMouseMove(QMouseEvent *event);
    void onContextMenu(const QPoint &pos);
    void askAndSavePng();
    void askAndSaveCsv();
    QString proposedPath(const QString &suffix) const;
    void removeItems(QList<QCPAbstractItem *> &items);
    void widenValueAxis();
    QCPLayer *readoutLayer() const;

    QCustomPlot *plot = nullptr;
    QCPGraph *graph = nullptr;
    QList<Series> seriesList;
    QWidget *legendWidget = nullptr;
    std::optional<AlarmLimits> limits;
    QCPGraph *limitsOwner = nullptr;
    QList<QCPAbstractItem *> limitItems;
    QList<QCPAbstractItem *> markerItems;
    QList<QCPItemTracer *> dots; // by shown series
    QCPItemStraightLine *cursorLine = nullptr;
    ReadoutBox *label = nullptr;
    std::optional<double> shownKey;
    bool pinned = false;
    std::optional<QPointF> pressedAt; // a press that may become a click
    QString exportName;
    // A series' gap threshold, worked out again only when its samples change.
    struct GapCache
    {
        const void *data = nullptr;
        int count = -1;
        double first = 0.0;
        double last = 0.0;
        double threshold = 0.0;
    };
    mutable QHash<const QCPGraph *, GapCache> gapCache;
};

namespace chartextras {

// Index of the sample whose key is nearest to `key` (the earlier one of two equally near);
// -1 for no samples. A binary search: the container keeps its samples sorted by key.
int nearestSample(const QCPGraphDataContainer &data, double key);

// `view` widened to take in each bound that lies within kLimitReach times the data's own
// value span of the data (the view's span when the data's is zero), with a little room
// beyond it so that the line is not drawn on the frame.
constexpr double kLimitReach = 3.0;
QCPRange rangeWithLimits(const QCPRange &view, const QCPRange &data, const AlarmLimits &limits);

// A key's wall time in the computer's time zone and its offset from UTC, both read from the
// C library's tz database in one go: Qt 6.4 takes the offset separately and gets it wrong
// in the hour after a zone changes its standard offset. Nothing for keys that are not
// finite or fall outside the years 1 to 9999.
struct LocalTime
{
    QDate date;
    QTime time;
    int offsetSecs = 0;
};
std::optional<LocalTime> localTime(double key);
// The wall time in QDateTime's `format`; empty outside the years 1 to 9999. The axis, the
// readout and the export all take their times from here.
QString localTimeText(double key, const QString &format);
// A date-time ticker whose labels are localTimeText().
QSharedPointer<QCPAxisTickerDateTime> makeTimeTicker();

// "2024-03-31T03:30:00+02:00": local time with its offset from UTC, milliseconds only when
// the key has them; empty outside the years 1 to 9999. Keys are seconds since the epoch.
QString isoLocalTime(double key);
// Every sample, "time,value" lines after that header, UTF-8; values round-trip exactly.
// False when the device refused part of it.
bool writeCsv(const QCPGraphDataContainer &data, QIODevice &out);

// One column of a joined export.
struct CsvColumn
{
    QString header; // written as CSV requires (quoted when it holds a comma, quote or newline)
    const QCPGraphDataContainer *data = nullptr;
};
// Several series side by side: "time" and one column per series, one row per distinct time
// of any series in ascending order, an empty cell where a series has no sample at that
// time. A series with two samples at one time gets a second row for it, so every sample is
// written.
bool writeCsv(const QList<CsvColumn> &columns, QIODevice &out);
// `text` as one CSV field.
QByteArray csvField(const QString &text);

} // namespace chartextras
