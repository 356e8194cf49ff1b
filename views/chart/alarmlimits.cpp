/*
 * Reads a sensor's alarm bounds, and for a chart its unit and yes/no flag, from one request for
 * its group's sensor list. The "group/sensor" overloads split the text at its first slash, and
 * each scan stops at the first entry with the matching id.
 */
#include "views/chart/alarmlimits.h"

#include "api/sensorservice.h"

namespace alarmlimits {

std::optional<AlarmLimits> fetch(SensorService *service, const QString &group,
                                 const QString &sensorId)
{
    const QList<Sensor> sensors = service->getSensors(group);
    for (const Sensor &sensor : sensors) {
        if (sensor.id != sensorId)
            continue;
        if (!sensor.isAlarmEnabled)
            return std::nullopt;
        return AlarmLimits{sensor.alarmLowerBound, sensor.alarmUpperBound};
    }
    return std::nullopt;
}

std::optional<AlarmLimits> fetch(SensorService *service, const QString &groupWithSensor)
{
    // Group keys carry no slash; a sensor key may.
    const qsizetype slash = groupWithSensor.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    // Split at the first slash: "pump/a/b" asks group "pump" for sensor "a/b".
    return fetch(service, groupWithSensor.left(slash), groupWithSensor.mid(slash + 1));
}

SensorInfo fetchInfo(SensorService *service, const QString &groupWithSensor)
{
    const qsizetype slash = groupWithSensor.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    const QString sensorId = groupWithSensor.mid(slash + 1);
    const QList<Sensor> sensors = service->getSensors(groupWithSensor.left(slash));
    for (const Sensor &sensor : sensors) {
        if (sensor.id != sensorId)
            continue;
        // Unit and yes/no are kept even when alarms are off; only the limits stay empty.
        SensorInfo info{sensor.unitName, sensor.isBooled, std::nullopt};
        if (sensor.isAlarmEnabled)
            info.limits = AlarmLimits{sensor.alarmLowerBound, sensor.alarmUpperBound};
        return info;
    }
    return {};
}

} // namespace alarmlimits
