/*
 * Draws a sensor's alarm bounds as dashed horizontal lines with value captions, and time markers
 * as vertical lines with captions. Each set is kept in its own list so it can be removed and
 * redrawn on its own. The bounds belong to one owner graph, the first graph when none is set: they
 * use its axes, and rangeWithLimits widens its value axis to show a bound lying near the data.
 * fitAll puts every visible series in view, with one key range for all and one value range per
 * value axis, and applies the same widening on the owner's axis. keepToSeries drops the bounds
 * once their owner has left the series list.
 */
#include "views/chart/chartlimits.h"

#include "views/chart/chartcontext.h"
#include "views/chart/seriesplot.h"

#include <QHash>

#include <qcustomplot.h>

#include <algorithm>

using chartstyle::exactNumber;
using chartstyle::kInkColour;
using chartstyle::smallFont;

namespace {

// The incident card's red, and a darker one for text on white.
const QColor kLimitColour(0xFF, 0x45, 0x3A);
const QColor kLimitTextColour(0xC4, 0x1E, 0x14);

// Room left beyond a bound the value axis was widened to, as a share of the new span.
constexpr double kLimitRoom = 0.05;
// Top margin kept for marker captions while any marker is shown.
constexpr int kCaptionRoomPx = 18;

} // namespace

void ChartLimits::clear()
{
    removeItems(limitItems);
    limits.reset();
    limitsOwner = nullptr;
}

void ChartLimits::keepToSeries()
{
    // With an empty series list no owner is known, so a set owner is dropped; a null owner stands
    // for the first graph and is kept.
    const bool ownerKnown =
        std::any_of(chart.series.cbegin(), chart.series.cend(),
                    [this](const ChartSeries &s) { return s.graph == limitsOwner; });
    if (limitsOwner && !ownerKnown)
        clear();
}

QCPGraph *ChartLimits::alarmOwner() const
{
    return limitsOwner ? limitsOwner : chart.graph;
}

void ChartLimits::setAlarmLimits(const std::optional<AlarmLimits> &newLimits, QCPGraph *owner)
{
    // Earlier bounds are removed first, so a second call replaces rather than adds; passing
    // nothing only removes them.
    removeItems(limitItems);
    limits = newLimits;
    limitsOwner = owner;
    // Resolved after `owner` is stored, so null falls back to the first graph.
    QCPGraph *graph = alarmOwner();
    // One sensor: the incident card's red. Several: the owner's colour, so it is plain
    // whose bounds they are.
    const QColor lineColour = chart.several() ? graph->pen().color() : kLimitColour;
    const QColor textColour = chart.several() ? graph->pen().color() : kLimitTextColour;
    if (limits) {
        // The lower bound is drawn first; the flag chooses the side its caption sits on.
        const std::pair<double, bool> bounds[] = {{limits->lower, false}, {limits->upper, true}};
        for (const auto &[value, upperBound] : bounds) {
            auto *line = new QCPItemStraightLine(chart.plot);
            line->setLayer(QStringLiteral("grid")); // under the series
            line->setPen(QPen(lineColour, 1.5, Qt::DashLine));
            // Left and right edge of the plot area at the bound's value.
            for (QCPItemPosition *point : {line->point1, line->point2}) {
                // X is a share of the axis rect (0 left edge, 1 right edge) and Y is in data units
                // of the owner's value axis, so the line spans the full width at the bound's value
                // whatever the zoom.
                point->setTypeX(QCPItemPosition::ptAxisRectRatio);
                point->setTypeY(QCPItemPosition::ptPlotCoords);
                point->setAxisRect(graph->keyAxis()->axisRect());
                point->setAxes(graph->keyAxis(), graph->valueAxis());
            }
            line->point1->setCoords(0.0, value);
            line->point2->setCoords(1.0, value);
            line->setSelectable(false);

            auto *text = new QCPItemText(chart.plot);
            text->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
            text->position->setTypeY(QCPItemPosition::ptPlotCoords);
            text->position->setAxisRect(graph->keyAxis()->axisRect());
            text->position->setAxes(graph->keyAxis(), graph->valueAxis());
            // Anchored at the right edge, at the bound's value.
            text->position->setCoords(1.0, value);
            // On the side of the band between the bounds: a bound the value axis was
            // widened to sits close to the frame, with no room for text beyond it.
            text->setPositionAlignment(Qt::AlignRight |
                                       (upperBound ? Qt::AlignTop : Qt::AlignBottom));
            text->setText(exactNumber(value));
            text->setFont(smallFont());
            text->setColor(textColour);
            text->setBrush(QColor(255, 255, 255, 200)); // readable where the series passes
            text->setPadding(QMargins(4, 1, 4, 1));
            text->setSelectable(false);
            limitItems << line << text;
        }
        // Only when bounds exist; without them the value range stays as it is.
        widenValueAxis();
    }
    // Redraws in both cases, so that removed lines disappear.
    chart.plot->replot(QCustomPlot::rpRefreshHint);
}

void ChartLimits::setTimeMarkers(const QList<TimeMarker> &markers)
{
    // Earlier markers are removed first; an empty list just clears them and drops the caption
    // room.
    removeItems(markerItems);
    // The captions go above the plot area, clear of the series and the bounds' labels.
    QCPAxisRect *area = chart.graph->keyAxis()->axisRect();
    QMargins margins = area->minimumMargins();
    // Only the top margin changes; the other minimum margins are kept.
    margins.setTop(markers.isEmpty() ? 0 : kCaptionRoomPx);
    area->setMinimumMargins(margins);
    // The latest marker key, used below to turn that caption leftwards; every marker at that key
    // does so.
    double lastKey = 0.0;
    for (const TimeMarker &marker : markers)
        lastKey = std::max(lastKey, marker.key);
    for (const TimeMarker &marker : markers) {
        auto *line = new QCPItemStraightLine(chart.plot);
        line->setLayer(QStringLiteral("grid"));
        line->setPen(QPen(QColor(0x13, 0x38, 0x5F, 150), 1));
        for (QCPItemPosition *point : {line->point1, line->point2}) {
            // The bound lines turned upright: X in data units (time), Y as a share of the axis
            // rect, so the line runs from top to bottom at the marker's time.
            point->setTypeX(QCPItemPosition::ptPlotCoords);
            point->setTypeY(QCPItemPosition::ptAxisRectRatio);
            point->setAxisRect(chart.graph->keyAxis()->axisRect());
            point->setAxes(chart.graph->keyAxis(), chart.graph->valueAxis());
        }
        line->point1->setCoords(marker.key, 0.0);
        line->point2->setCoords(marker.key, 1.0);
        line->setSelectable(false);

        auto *text = new QCPItemText(chart.plot);
        text->position->setTypeX(QCPItemPosition::ptPlotCoords);
        text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        text->position->setAxisRect(chart.graph->keyAxis()->axisRect());
        text->position->setAxes(chart.graph->keyAxis(), chart.graph->valueAxis());
        // Y ratio 0 is the top edge; aligned by its bottom, the caption sits in the margin above.
        text->position->setCoords(marker.key, 0.0);
        // The last marker's caption reads leftwards, so it stays inside the chart.
        text->setPositionAlignment(Qt::AlignBottom |
                                   (marker.key >= lastKey ? Qt::AlignRight : Qt::AlignLeft));
        // Without this the caption in the top margin would be cut off by the axis rect.
        text->setClipToAxisRect(false);
        text->setText(marker.text);
        text->setFont(smallFont());
        text->setColor(kInkColour);
        text->setPadding(QMargins(0, 0, 0, 2));
        text->setSelectable(false);
        markerItems << line << text;
    }
}

bool ChartLimits::fitAll()
{
    // With fewer than two series, only the first graph is fitted.
    QList<ChartSeries> all = chart.series;
    if (all.size() < 2)
        all = {ChartSeries{chart.graph, {}, {}, false}};
    bool anyKeys = false;
    QCPRange keys;
    QHash<QCPAxis *, QCPRange> values;
    QHash<QCPAxis *, bool> yesNoAxes;
    for (const ChartSeries &s : std::as_const(all)) {
        // Hidden series are skipped, except the first graph, which counts even when hidden.
        if (s.graph != chart.graph && !s.graph->visible())
            continue;
        bool found = false;
        const QCPRange k = s.graph->getKeyRange(found);
        // A graph with no samples adds nothing.
        if (!found)
            continue;
        // Key ranges of all series merge into one span, which is set on the first graph's key
        // axis.
        keys = anyKeys ? QCPRange(std::min(keys.lower, k.lower), std::max(keys.upper, k.upper)) : k;
        anyKeys = true;
        const QCPRange v = s.graph->getValueRange(found);
        QCPAxis *axis = s.graph->valueAxis();
        const auto known = values.constFind(axis);
        // Series sharing a value axis get the union of their ranges; e.g. 0..5 and 3..9 on one
        // axis give 0..9.
        values.insert(axis, known == values.cend() ? v
                                                   : QCPRange(std::min(known->lower, v.lower),
                                                              std::max(known->upper, v.upper)));
        // A yes/no series marks its axis, which is then left alone below.
        if (s.yesNo)
            yesNoAxes.insert(axis, true);
    }
    if (!anyKeys)
        return false;
    QCPAxis *keyAxis = chart.graph->keyAxis();
    // A single instant keeps the current width around it, as a rescale does.
    if (keys.size() > 0)
        keyAxis->setRange(keys);
    else
        keyAxis->setRange(keys.lower, keyAxis->range().size(), Qt::AlignCenter);
    QCPGraph *owner = alarmOwner();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (yesNoAxes.value(it.key()))
            continue; // always from "нет" to "да"
        QCPRange view = it.value();
        // One series shows its own span; several get the margin they were loaded with.
        if (chart.several() || !(view.size() > 0))
            view = QCPRange(it->lower - seriesplot::kValueMargin,
                            it->upper + seriesplot::kValueMargin);
        // Only the owner's value axis makes room for the bounds, measured against its data range
        // and not against the widened view.
        if (limits && it.key() == owner->valueAxis())
            view = chartlimits::rangeWithLimits(view, it.value(), *limits);
        it.key()->setRange(view);
    }
    return true;
}

void ChartLimits::widenValueAxis()
{
    QCPGraph *graph = alarmOwner();
    bool found = false;
    const QCPRange values = graph->getValueRange(found);
    // No samples or no bounds: the axis stays as it is.
    if (!found || !limits)
        return;
    QCPAxis *axis = graph->valueAxis();
    // Starts from the axis' current range, and rangeWithLimits only moves edges outward, so a
    // zoomed view is widened but never narrowed.
    axis->setRange(chartlimits::rangeWithLimits(axis->range(), values, *limits));
}

void ChartLimits::removeItems(QList<QCPAbstractItem *> &items)
{
    // removeItem deletes each item; the list is then cleared so that no dangling pointer remains.
    for (QCPAbstractItem *item : std::as_const(items))
        chart.plot->removeItem(item);
    items.clear();
}

namespace chartlimits {

QCPRange rangeWithLimits(const QCPRange &view, const QCPRange &data, const AlarmLimits &limits)
{
    // The data's span scales how near a bound must be to count; flat data falls back to the view's
    // span.
    const double span = data.size() > 0 ? data.size() : view.size();
    double lower = view.lower;
    double upper = view.upper;
    bool widenedDown = false;
    bool widenedUp = false;
    for (const double bound : {limits.lower, limits.upper}) {
        // How far the bound lies outside the data range; 0 for a bound inside it.
        const double distance = bound < data.lower   ? data.lower - bound
                                : bound > data.upper ? bound - data.upper
                                                     : 0.0;
        // A bound farther from the data than kLimitReach spans stays out of view.
        if (distance > kLimitReach * span)
            continue;
        // An edge only moves outward to a bound that lies at or beyond it. Example: view 0..10,
        // data 2..8, bounds 1 and 12, and 4 within kLimitReach × 6. Bound 1 lies inside the view
        // and changes nothing; bound 12 moves upper to 12.
        if (bound <= lower) {
            lower = bound;
            widenedDown = true;
        }
        if (bound >= upper) {
            upper = bound;
            widenedUp = true;
        }
    }
    // The room is a share of the new span and is added only on a widened side. In the example it
    // is 0.05 × 12 = 0.6, giving 0..12.6, while the unwidened lower edge stays exact.
    const double room = kLimitRoom * (upper - lower);
    return QCPRange(widenedDown ? lower - room : lower, widenedUp ? upper + room : upper);
}

} // namespace chartlimits
