#pragma once

#include <QMap>
#include <QString>

// Groups with their sensors, for the filter tree and the statistics sensor selector.
// The two maps are filled independently: consumers walk groupToLocalGroup.
class sensorGroupTree
{
public:
    sensorGroupTree() = default;
    sensorGroupTree(const QMap<QString, QString> &groupToLocalGroup,
                    const QMap<QString, QMap<QString, QString>> &groupToSensorWithLocal)
        : groupToLocalGroup(groupToLocalGroup)
        , groupToSensorWithLocal(groupToSensorWithLocal)
    {}

    QMap<QString, QString> groupToLocalGroup;                     // group key -> display name
    QMap<QString, QMap<QString, QString>> groupToSensorWithLocal; // group key -> sensor key -> name
};
