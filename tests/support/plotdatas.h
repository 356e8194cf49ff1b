#pragma once

#include "api/plotdata.h"

#include <QList>

// Series written as separate key and value lists, the way a test reads best.
namespace plotdatas {

inline PlotData make(const QList<double> &keys, const QList<double> &values)
{
    PlotData data;
    const qsizetype n = std::min(keys.size(), values.size());
    data.points.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        data.points.append(QCPGraphData(keys.at(i), values.at(i)));
    return data;
}

inline QList<double> keys(const PlotData &data)
{
    QList<double> out;
    for (const QCPGraphData &p : data.points)
        out.append(p.key);
    return out;
}

inline QList<double> values(const PlotData &data)
{
    QList<double> out;
    for (const QCPGraphData &p : data.points)
        out.append(p.value);
    return out;
}

} // namespace plotdatas
