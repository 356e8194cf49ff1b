#pragma once

#include "views/chart/alarmlimits.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class ChartExtras;
class PlotData;
class QCPAxis;
class QCPGraph;
class QCustomPlot;
class SeriesLegend;

// The sensors a chart compares. The first series is the chart's own graph (the drop-down's
// sensor); up to kMaxSeries - 1 more are added and removed by the operator. Each series has
// its colour, its value axis (one per unit: the first on the left, the others on the right
// in order of first appearance) and its alarm bounds; the legend shows them and the chart's
// extras read them. With one series the chart looks exactly as a chart of one sensor.
class SeriesSet : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SeriesSet)

public:
    static constexpr int kMaxSeries = 6;
    // The single chart's own ink first, then the Okabe–Ito colours, which colour-blind
    // readers tell apart.
    static QColor colour(int index);
    // The text of the value axis of yes/no series.
    static const QString kNoText;
    static const QString kYesText;

    struct Series
    {
        QString id;   // "group/sensor", as the device names it
        QString name; // "Группа/Датчик", as the operator reads it
        QString unit;
        bool yesNo = false;
        bool infoKnown = false; // unit, kind and bounds came from the device
        std::optional<AlarmLimits> limits;
        QCPGraph *graph = nullptr;
    };

    SeriesSet(QCustomPlot *plot, QCPGraph *first, ChartExtras *extras, SeriesLegend *legend);

    int count() const { return int(list.size()); }
    const Series &at(int index) const { return list.at(index); }
    int indexOf(const QString &id) const;
    QStringList addedIds() const; // all but the first, in order
    QCPGraph *graphOf(const QString &id) const;
    bool several() const { return list.size() >= 2; }

    // The drop-down chose the first series; the same sensor among the added ones goes.
    void setFirst(const QString &id, const QString &name);
    // False when the set is full or already holds `id`.
    bool add(const QString &id, const QString &name);
    // The first series cannot be removed; its data go with the graph.
    bool remove(const QString &id);
    void setShown(int index, bool shown);
    bool isShown(int index) const;
    // What the device says about a series: its unit, whether it is a yes/no sensor, its
    // alarm bounds (drawn when it owns the lines).
    void setInfo(const QString &id, const QString &unit, bool yesNo,
                 const std::optional<AlarmLimits> &limits);
    bool infoKnown(const QString &id) const;
    // Which series the alarm lines belong to.
    void setAlarmOwner(int index);
    int alarmOwner() const { return owner; }

    // With several series: the key axis over every series, each value axis over its own
    // series with the margin of a single chart (and the bounds it carries).
    void fitKeyAxis();
    void fitValueAxes();
    QCPAxis *valueAxis(int index) const;

signals:
    void changed();

private:
    void removeAt(int index);
    void layoutAxes();
    void showBounds();
    void updateLegend();
    void tellExtras();
    QString axisKey(const Series &s) const;

    QCustomPlot *plot = nullptr;
    ChartExtras *extras = nullptr;
    SeriesLegend *legend = nullptr;
    QList<Series> list;
    QList<QCPAxis *> extraAxes; // right axes beyond yAxis2
    int owner = 0;
};
