#pragma once

#include "views/chart/alarmlimits.h"

#include <QString>

#include <optional>

class PlotData;

// What a report says about the sensor's values over an incident's span.
namespace incidentfigures {

struct Figures
{
    int samples = 0; // samples within the span; none: no figures
    double lowest = 0;
    double highest = 0;
    double mean = 0; // of the samples, each counted once
    // Time spent beyond the alarm bounds: from each sample beyond them to the next sample,
    // except across a gap in the series (the vehicle was off; nobody knows what happened).
    double secondsBeyond = 0;
};

// Over the samples whose time lies in [start, end] (seconds since the epoch), whatever the
// order the device sent them in.
Figures over(const PlotData &series, double start, double end,
             const std::optional<AlarmLimits> &limits);

// "80,5", "-3", "1234,57": at most two decimals, a decimal comma, no digit grouping.
QString numberText(double value);
// The number and its unit, if any: "80,5 °C".
QString valueText(double value, const QString &unit);
// "45 с", "13 мин", "13 мин 20 с", "2 ч 05 мин", "1 д 3 ч 00 мин"; negative reads as 0.
QString durationText(double seconds);

} // namespace incidentfigures
