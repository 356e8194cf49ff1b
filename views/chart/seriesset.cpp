/*
 * Keeps an ordered list of series in which index 0 is always the graph passed in, so `list[0]` and
 * `list.at(owner)` stay valid, and added series get a LodGraph coloured by their position. Every
 * change to the set's membership or info ends in layoutAxes(). It groups the series by axis key,
 * hands out yAxis, yAxis2 and extra right axes, then refreshes the legend, the extras and, with
 * several series, the alarm bounds before a queued replot and changed(). `owner` is the index of
 * the series whose alarm limits the extras draw, and removeAt() keeps it pointing at the same
 * series.
 */
#include "views/chart/seriesset.h"

#include "views/chart/chartextras.h"
#include "views/chart/chartlimits.h"
#include "views/chart/serieslegend.h"
#include "views/chart/serieslod.h"
#include "views/chart/seriesplot.h"

#include <qcustomplot.h>

#include <algorithm>

const QString SeriesSet::kNoText = QStringLiteral("нет");
const QString SeriesSet::kYesText = QStringLiteral("да");

namespace {

// Yes/no values are 0 and 1, so this range leaves a fifth of a step of room above and below them.
constexpr double kYesNoLow = -0.2;
constexpr double kYesNoHigh = 1.2;
const QColor kAxisInk(Qt::black); // QCustomPlot's own

// The first series' axis key never clashes with a unit: yes/no series share an axis of
// their own whatever their unit.
const QString kYesNoAxis = QStringLiteral("\x01yes/no");

// Lets layoutAxes swap tickers only when an axis changes kind, instead of building a new ticker on
// every layout.
bool isTextTicker(const QCPAxis *axis)
{
    return !axis->ticker().dynamicCast<QCPAxisTickerText>().isNull();
}

} // namespace

QColor SeriesSet::colour(int index)
{
    // The first is the single chart's own pen, RGB (19, 58, 97).
    static const QColor colours[kMaxSeries] = {QColor(19, 58, 97),       QColor(0xE6, 0x9F, 0x00),
                                               QColor(0x56, 0xB4, 0xE9), QColor(0x00, 0x9E, 0x73),
                                               QColor(0xCC, 0x79, 0xA7), QColor(0xD5, 0x5E, 0x00)};
    // Out-of-range indexes are clamped: colour(7) gives colours[5] and colour(-1) gives
    // colours[0].
    return colours[std::clamp(index, 0, kMaxSeries - 1)];
}

SeriesSet::SeriesSet(QCustomPlot *plot, QCPGraph *first, ChartExtras *extras, SeriesLegend *legend)
    : QObject(plot)
    , plot(plot)
    , extras(extras)
    , legend(legend)
{
    // The first series starts with no id or name; setFirst() fills them in.
    list.append(Series{{}, {}, {}, false, false, std::nullopt, first});
    if (legend) {
        legend->hide();
        extras->setLegend(legend);
        connect(legend, &SeriesLegend::shownToggled, this, &SeriesSet::setShown);
        connect(legend, &SeriesLegend::nameClicked, this, &SeriesSet::setAlarmOwner);
        connect(legend, &SeriesLegend::removeClicked, this, [this](int index) {
            // Index 0, the first series, cannot be removed, and stale indexes are ignored.
            if (index > 0 && index < list.size())
                removeAt(index);
        });
    }
    // As for the first series: antialiased only while the view holds few samples.
    connect(plot, &QCustomPlot::beforeReplot, this, [this] {
        // Starts at 1, so only added series are set here. With an axis 800 pixels wide, up to 1602
        // samples in view keep antialiasing.
        for (int i = 1; i < list.size(); ++i) {
            QCPGraph *graph = list.at(i).graph;
            const QCPRange keys = graph->keyAxis()->range();
            const QSharedPointer<QCPGraphDataContainer> data = graph->data();
            const auto inView =
                data->findEnd(keys.upper, false) - data->findBegin(keys.lower, false);
            graph->setAntialiased(inView <= 2 * graph->keyAxis()->axisRect()->width() + 2);
        }
    });
}

// Linear search that can also match the first series; -1 when the id is absent.
int SeriesSet::indexOf(const QString &id) const
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return i;
    return -1;
}

QStringList SeriesSet::addedIds() const
{
    QStringList ids;
    for (int i = 1; i < list.size(); ++i)
        ids.append(list.at(i).id);
    return ids;
}

QCPGraph *SeriesSet::graphOf(const QString &id) const
{
    const int index = indexOf(id);
    return index < 0 ? nullptr : list.at(index).graph;
}

void SeriesSet::setFirst(const QString &id, const QString &name)
{
    Series &first = list[0];
    if (first.id == id && first.name == name)
        return;
    // A new sensor makes the old unit, kind and bounds wrong, so they are cleared until setInfo()
    // arrives.
    const bool changedSensor = first.id != id;
    first.id = id;
    first.name = name;
    if (changedSensor) {
        first.infoKnown = false;
        first.unit.clear();
        first.yesNo = false;
        first.limits.reset();
        first.graph->setLineStyle(QCPGraph::lsLine);
        if (owner == 0)
            extras->setAlarmLimits(std::nullopt);
    }
    // removeAt() runs layoutAxes() itself, hence the early return.
    for (int i = int(list.size()) - 1; i >= 1; --i) {
        if (list.at(i).id == id) {
            removeAt(i);
            return;
        }
    }
    layoutAxes();
}

bool SeriesSet::add(const QString &id, const QString &name)
{
    // Rejects a full set (six series), an empty id or an id already present, including the first
    // series' id.
    if (list.size() >= kMaxSeries || id.isEmpty() || indexOf(id) >= 0)
        return false;
    auto *graph = new LodGraph(plot->xAxis, plot->yAxis);
    graph->setName(name);
    // The new series' position is the list size before the append, so its colour matches where it
    // lands.
    graph->setPen(QPen(colour(int(list.size())), 2));
    list.append(Series{id, name, {}, false, false, std::nullopt, graph});
    layoutAxes();
    return true;
}

bool SeriesSet::remove(const QString &id)
{
    const int index = indexOf(id);
    // Covers both an unknown id (-1) and the first series (0).
    if (index <= 0)
        return false;
    removeAt(index);
    return true;
}

void SeriesSet::removeAt(int index)
{
    QCPGraph *graph = list.at(index).graph;
    list.removeAt(index);
    // Keeps `owner` on the same series. With owner 3, removing index 1 makes it 2; removing the
    // owner itself hands the bounds back to index 0.
    const bool ownerGone = owner == index;
    if (ownerGone)
        owner = 0;
    else if (owner > index)
        --owner;
    // The cursor and bounds let go of it before its samples are released.
    tellExtras();
    plot->removeGraph(graph);
    // Colours follow positions, so the series after the removed one shift down a colour. Removing
    // index 2 of four gives the old index 3 colour(2).
    for (int i = 1; i < list.size(); ++i)
        list.at(i).graph->setPen(QPen(colour(i), 2));
    layoutAxes();
    // The lines go back to the first series; with several left, the layout drew them.
    if (ownerGone && !several())
        showBounds();
}

void SeriesSet::setShown(int index, bool shown)
{
    // Out-of-range or unchanged requests do nothing, so no redraw and no changed().
    if (index < 0 || index >= list.size() || list.at(index).graph->visible() == shown)
        return;
    list.at(index).graph->setVisible(shown);
    updateLegend();
    tellExtras();
    plot->replot(QCustomPlot::rpRefreshHint);
    emit changed();
}

bool SeriesSet::isShown(int index) const
{
    return list.at(index).graph->visible();
}

void SeriesSet::setInfo(const QString &id, const QString &unit, bool yesNo,
                        const std::optional<AlarmLimits> &limits)
{
    const int index = indexOf(id);
    // Info for an id no longer in the set is dropped.
    if (index < 0)
        return;
    Series &s = list[index];
    s.unit = unit;
    s.yesNo = yesNo;
    s.limits = limits;
    s.infoKnown = true;
    // Unit and kind decide the axis grouping. layoutAxes() shows bounds only with several series,
    // so a single owner is shown here.
    layoutAxes();
    if (index == owner && !several())
        showBounds();
}

bool SeriesSet::infoKnown(const QString &id) const
{
    const int index = indexOf(id);
    return index >= 0 && list.at(index).infoKnown;
}

void SeriesSet::setAlarmOwner(int index)
{
    // Reselecting the current owner does nothing.
    if (index < 0 || index >= list.size() || index == owner)
        return;
    owner = index;
    updateLegend();
    showBounds();
}

QString SeriesSet::axisKey(const Series &s) const
{
    return s.yesNo ? kYesNoAxis : s.unit;
}

QCPAxis *SeriesSet::valueAxis(int index) const
{
    return list.at(index).graph->valueAxis();
}

void SeriesSet::layoutAxes()
{
    // A single sensor keeps the plain look of the chart; the per-series look starts with
    // the second series.
    const bool multi = several();
    QStringList keys;
    QList<int> groupOf;
    for (const Series &s : std::as_const(list)) {
        const QString key = multi ? axisKey(s) : QString();
        // Groups are numbered in order of first appearance. For units °C, V, °C and a yes/no
        // series, the groups are 0, 1, 0, 2, so one extra axis is needed.
        qsizetype group = keys.indexOf(key);
        if (group < 0) {
            keys.append(key);
            group = keys.size() - 1;
        }
        groupOf.append(int(group));
    }
    QCPAxisRect *rect = plot->axisRect();
    while (extraAxes.size() < keys.size() - 2) {
        QCPAxis *axis = rect->addAxis(QCPAxis::atRight);
        axis->setLabelFont(plot->yAxis->labelFont());
        extraAxes.append(axis);
    }
    const auto axisAt = [this](int group) {
        return group == 0 ? plot->yAxis : group == 1 ? plot->yAxis2 : extraAxes.at(group - 2);
    };
    // Graphs are moved to their axes before surplus extra axes are removed, so none still uses a
    // removed axis.
    for (int i = 0; i < list.size(); ++i) {
        QCPGraph *graph = list.at(i).graph;
        graph->setValueAxis(axisAt(groupOf.at(i)));
        graph->setLineStyle(multi && list.at(i).yesNo ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
    }
    while (extraAxes.size() > std::max<qsizetype>(0, keys.size() - 2))
        rect->removeAxis(extraAxes.takeLast());

    // yAxis2 is the frame's right edge unless a second unit takes it.
    if (keys.size() < 2) {
        plot->yAxis2->setTickLabels(false);
        plot->yAxis2->setLabel(QString());
        if (isTextTicker(plot->yAxis2))
            plot->yAxis2->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
    for (int group = 0; group < keys.size(); ++group) {
        QCPAxis *axis = axisAt(group);
        // The group's first series gives the axis its label and ink.
        const int first = int(groupOf.indexOf(group));
        const Series &s = list.at(first);
        const QColor ink = multi ? s.graph->pen().color() : kAxisInk;
        axis->setTickLabels(true);
        // A yes/no axis without a unit has no label, since its ticks already read no and yes.
        axis->setLabel(multi ? (s.yesNo && s.unit.isEmpty() ? QString() : s.unit) : QString());
        axis->setLabelColor(ink);
        axis->setTickLabelColor(ink);
        if (multi && s.yesNo) {
            if (!isTextTicker(axis)) {
                QSharedPointer<QCPAxisTickerText> ticker(new QCPAxisTickerText);
                ticker->addTick(0.0, kNoText);
                ticker->addTick(1.0, kYesText);
                axis->setTicker(ticker);
            }
            axis->setRange(kYesNoLow, kYesNoHigh);
        } else if (isTextTicker(axis)) {
            axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        }
    }
    updateLegend();
    tellExtras();
    // The lines follow their series' axis, which may have changed.
    if (multi)
        showBounds();
    plot->replot(QCustomPlot::rpQueuedReplot);
    emit changed();
}

void SeriesSet::fitKeyAxis()
{
    bool any = false;
    QCPRange keys;
    for (const Series &s : std::as_const(list)) {
        bool found = false;
        const QCPRange k = s.graph->getKeyRange(found);
        if (!found)
            continue;
        // The first series with data starts the union; series without data are skipped, and with
        // none the axis keeps its range.
        keys = any ? QCPRange(std::min(keys.lower, k.lower), std::max(keys.upper, k.upper)) : k;
        any = true;
    }
    if (!any)
        return;
    QCPAxis *axis = plot->xAxis;
    // All samples at one key give a zero-width range, so the current width is kept and centred
    // there. With a width of 3600, a key t gives t−1800 to t+1800.
    if (keys.size() > 0)
        axis->setRange(keys);
    else
        axis->setRange(keys.lower, axis->range().size(), Qt::AlignCenter);
}

void SeriesSet::fitValueAxes()
{
    // With one series the value axis is left to the single-chart code.
    if (!several())
        return;
    QList<QCPAxis *> axes;
    for (const Series &s : std::as_const(list))
        if (!axes.contains(s.graph->valueAxis()))
            axes.append(s.graph->valueAxis());
    const Series &bounds = list.at(owner);
    for (QCPAxis *axis : std::as_const(axes)) {
        bool any = false;
        bool yesNo = false;
        QCPRange values;
        for (const Series &s : std::as_const(list)) {
            if (s.graph->valueAxis() != axis)
                continue;
            yesNo = yesNo || s.yesNo;
            bool found = false;
            const QCPRange v = s.graph->getValueRange(found);
            if (!found)
                continue;
            values =
                any ? QCPRange(std::min(values.lower, v.lower), std::max(values.upper, v.upper))
                    : v;
            any = true;
        }
        // Any yes/no series on the axis fixes it at −0.2 to 1.2, even when it has no data.
        if (yesNo) {
            axis->setRange(kYesNoLow, kYesNoHigh);
            continue;
        }
        if (!any)
            continue;
        // Values from 20 to 35 give a view of 10 to 45. When the bounds owner sits on this axis,
        // the view also goes through chartlimits::rangeWithLimits.
        QCPRange view(values.lower - seriesplot::kValueMargin,
                      values.upper + seriesplot::kValueMargin);
        if (bounds.limits && bounds.graph->valueAxis() == axis)
            view = chartlimits::rangeWithLimits(view, values, *bounds.limits);
        axis->setRange(view);
    }
}

void SeriesSet::showBounds()
{
    const Series &s = list.at(owner);
    // The first series' bounds are passed with no graph, an added series' bounds with its graph.
    extras->setAlarmLimits(s.limits, owner == 0 ? nullptr : s.graph);
}

void SeriesSet::updateLegend()
{
    if (!legend)
        return;
    QList<SeriesLegend::Entry> entries;
    for (int i = 0; i < list.size(); ++i) {
        const Series &s = list.at(i);
        entries.append(
            {s.name, s.unit, s.graph->pen().color(), s.graph->visible(), several() && i == owner});
    }
    legend->setEntries(entries);
    legend->setVisible(several());
}

void SeriesSet::tellExtras()
{
    // An empty list tells the extras that there is only the single-chart view.
    if (!several()) {
        extras->setSeries({});
        return;
    }
    QList<ChartExtras::Series> series;
    for (const Series &s : std::as_const(list))
        series.append({s.graph, s.name, s.unit, s.yesNo});
    extras->setSeries(series);
}
