#pragma once

#include <QString>

class PlotData;
class QCPGraph;
class QCustomPlot;

// The look and data handling shared by the statistics chart and the incident chart.
namespace seriesplot {

inline const QString kDateTimeFormat = QStringLiteral("HH:mm:ss dd.MM.yyyy");
// Space kept above the largest and below the smallest value.
constexpr double kValueMargin = 10.0;

// Adds the one graph (pen #13385F, width 2) with a date-time key axis in local time.
// A week of noisy samples crowds thousands of segments into every pixel column, and
// stroking them one by one, with joins and antialiasing, took seconds per redraw, that
// is per drag or wheel step: the line is drawn as fast polylines, and antialiased only
// while the view holds fewer samples than about two per pixel. The graph is a LodGraph, so
// a redraw walks a few buckets per pixel column, whatever the length of the series.
QCPGraph *addSeriesGraph(QCustomPlot *plot);

// Replaces the graph's data. A history can be long: the chart shares the series' points
// instead of copying them, and is told the keys are sorted only when they are. The graph's
// level of detail is built here, once per load.
void setSeries(QCPGraph *graph, const PlotData &data);

// The same for a live chart, which appends to the series on every tick: the points are
// copied once, with room for a long run of appends, so that no tick copies them all.
void setLiveSeries(QCPGraph *graph, const PlotData &data);

// Sets the value axis from the smallest value - margin to the largest + margin.
void setValueRangeWithMargin(QCustomPlot *plot, const PlotData &data);

} // namespace seriesplot
