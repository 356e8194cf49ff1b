#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QCPGraph;
class QCustomPlot;
class QFont;
class QWidget;

// One line of a chart that compares sensors.
struct ChartSeries
{
    QCPGraph *graph = nullptr; // drawn on its own value axis, in its own colour
    QString name;              // "Группа/Датчик"
    QString unit;
    bool yesNo = false; // values 0 and 1 read "нет" and "да"
};

// What the pieces of a chart's extras (cursor, alarm lines, export) read of the chart they
// serve: the plot, its first graph and the series it compares. ChartExtras keeps it.
struct ChartContext
{
    QCustomPlot *plot = nullptr;
    QCPGraph *graph = nullptr;
    // Empty or one entry: the chart shows one sensor, and everything looks as it always did.
    QList<ChartSeries> series;
    QString exportName; // e.g. the sensor's "group/key": proposes the export file names
    QWidget *overlay = nullptr; // the cursor's, drawn over the plot: part of a saved picture

    bool several() const { return series.size() >= 2; }
    // The series a readout or an export takes: the visible ones of several, else the graph.
    QList<ChartSeries> shownSeries() const;
};

// The looks the pieces share.
namespace chartstyle {

inline const QColor kInkColour{0x13, 0x38, 0x5F};

QFont smallFont();
// Exactly what the device sent: the shortest text that reads back as the same double.
QString exactNumber(double value);

} // namespace chartstyle
