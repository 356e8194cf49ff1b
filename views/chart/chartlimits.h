#pragma once

#include "views/chart/alarmlimits.h"

#include <QList>
#include <QString>

#include <optional>

class QCPAbstractItem;
class QCPGraph;
class QCPRange;
struct ChartContext;

// A thin vertical line with a caption at the top, e.g. an incident's start or end.
struct TimeMarker
{
    double key = 0.0; // seconds since the epoch
    QString text;
};

// A chart's alarm lines and time markers, and the whole view that takes the bounds in.
class ChartLimits
{
public:
    explicit ChartLimits(const ChartContext &chart)
        : chart(chart)
    {}

    // The lines go with the series they belonged to.
    void clear();
    // Lines whose owner left the chart's series go.
    void keepToSeries();
    // Draws the bounds, widens the value axis to show those near the data, redraws.
    // Nothing: no lines. With several series the lines belong to `owner` (the first series
    // when null): they sit on its value axis and take its colour.
    void setAlarmLimits(const std::optional<AlarmLimits> &limits, QCPGraph *owner);
    QCPGraph *alarmOwner() const;
    void setTimeMarkers(const QList<TimeMarker> &markers);
    // Sets the axes to the whole series, bounds included by the same rule as on loading;
    // false (and nothing changed) when no shown series has a sample.
    bool fitAll();

private:
    void removeItems(QList<QCPAbstractItem *> &items);
    void widenValueAxis();

    const ChartContext &chart;
    std::optional<AlarmLimits> limits;
    QCPGraph *limitsOwner = nullptr;
    QList<QCPAbstractItem *> limitItems;
    QList<QCPAbstractItem *> markerItems;
};

namespace chartlimits {

// `view` widened to take in each bound that lies within kLimitReach times the data's own
// value span of the data (the view's span when the data's is zero), with a little room
// beyond it so that the line is not drawn on the frame.
constexpr double kLimitReach = 3.0;
QCPRange rangeWithLimits(const QCPRange &view, const QCPRange &data, const AlarmLimits &limits);

} // namespace chartlimits
