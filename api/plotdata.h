#pragma once

#include <QList>

// One sensor's value series: X the timestamps (seconds since the epoch), Y the values,
// index-aligned. Every series the sensor service returns holds at least one point.
class PlotData
{
public:
    // Pass rvalues to hand the lists over without copying a large series.
    PlotData(QList<double> x, QList<double> y)
        : X(std::move(x))
        , Y(std::move(y))
    {}

    QList<double> X;
    QList<double> Y;
};
