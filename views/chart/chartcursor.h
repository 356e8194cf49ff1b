#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QColor>
#include <QString>

#include <optional>

class QCPAxis;
class QCPGraph;
class QCPGraphData;
class QMouseEvent;
class QPainter;
class QWidget;
class ReadoutBox;
struct ChartContext;

// One dot of the readout, in the plot's pixels.
struct ReadoutDot
{
    QPointF pixel;
    QColor colour;
};
template <class DataType> class QCPDataContainer;
using QCPGraphDataContainer = QCPDataContainer<QCPGraphData>;

// The chart's cursor: a line at the time under the pointer, a dot on each series' sample
// there and a readout box of their values. It follows the pointer, a click pins it, and a
// linked view may show it at a time of its own.
class ChartCursor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartCursor)

public:
    ChartCursor(const ChartContext &chart, QObject *parent);
    ~ChartCursor() override;

    // The chart's series changed: the dots follow them.
    void seriesChanged();

    // The readout of the sample nearest to a point of the plot (widget pixels); hidden
    // when the point is outside the axis rect. A pinned cursor stays where it is.
    void showReadoutAt(const QPointF &pixel);
    void hideReadout();
    bool readoutVisible() const;
    QString readoutText() const;
    // The samples the readout's dots stand on (key, value), while it is shown.
    QList<QPointF> readoutDots() const;
    // The widget the cursor paints on, over the plot.
    QWidget *overlay() const;
    // Where the cursor line stands (seconds since the epoch) while it is shown.
    std::optional<double> cursorKey() const;

    // Shows the cursor line, dots and readout at `key` as if the pointer were there.
    // False (and nothing shown) when `key` is outside the key axis' current range.
    bool showCursorAtKey(double key);
    void setCursorPinned(bool pinned);
    bool cursorPinned() const { return pinned; }
    void hideCursor();
    // Unpins and hides; `tell`: says so with cursorHidden.
    void hideCursorItems(bool tell);
    // The release that ends a double click is no click of its own.
    void forgetPress() { pressedAt.reset(); }

    // The readout's text of one series at a time inside a gap of the series (no dot).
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
    // A dot stands on a sample of a series, drawn on that series' axes.
    struct Mark
    {
        QPointer<QCPAxis> keyAxis;
        QPointer<QCPAxis> valueAxis;
        double key = 0.0;
        double value = 0.0;
        QColor colour;
        QPointF pixel() const;
    };

    void placeCursor(double key, const std::optional<QPointF> &pixel);
    void followAxes();
    QList<ReadoutDot> dotPixels() const;
    std::optional<int> linePixel() const;
    // Index of the sample the readout shows for `graph` at `key`; -1 for none.
    int readoutSample(const QCPGraph *graph, double key) const;
    double gapThreshold(const QCPGraph *graph) const;
    void onMousePress(QMouseEvent *event);
    void onMouseRelease(QMouseEvent *event);
    void onMouseMove(QMouseEvent *event);

    const ChartContext &chart;
    QPointer<ReadoutBox> box; // a child of the plot, which may take it first
    QList<Mark> marks;           // by shown series with a sample at the cursor
    double lineKey = 0.0;        // on the first graph's key axis
    std::optional<double> shownKey;
    bool pinned = false;
    std::optional<QPointF> pressedAt; // a press that may become a click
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

namespace chartcursor {

// Index of the sample whose key is nearest to `key` (the earlier one of two equally near);
// -1 for no samples. A binary search: the container keeps its samples sorted by key.
int nearestSample(const QCPGraphDataContainer &data, double key);

// Paints the cursor's overlay (its line, dots and box) with a painter in the plot's
// coordinates, e.g. into a saved picture; nothing when the cursor is hidden.
void paintReadout(QWidget *overlay, QPainter *painter);

} // namespace chartcursor
