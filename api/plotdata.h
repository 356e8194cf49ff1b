#pragma once

#include <QVector>

#include <qcustomplot.h>

// One sensor's value series as the chart keeps it: (key, value) points, the key a sample's
// time in seconds since the epoch, in reply order. A long history is read straight into
// this vector, which the chart then shares instead of copying. Every series the sensor
// service returns holds at least one point.
class PlotData
{
public:
    QVector<QCPGraphData> points;
};
