#pragma once

#include <QString>

#include <optional>

class SensorService;

// A sensor's alarm bounds as the device keeps them in its sensor list.
struct AlarmLimits
{
    double lower = 0.0;
    double upper = 0.0;
};

namespace alarmlimits {

// One request for the sensor list of the sensor's group. Nothing when the sensor has
// alarms off, is not in the list, or the request failed (the client has told the
// operator about a failure already).
std::optional<AlarmLimits> fetch(SensorService *service, const QString &group,
                                 const QString &sensorId);
// The same for a "group/sensor" text.
std::optional<AlarmLimits> fetch(SensorService *service, const QString &groupWithSensor);

// What a chart needs to know of a series' sensor, from the same one request.
struct SensorInfo
{
    QString unit;
    bool yesNo = false;
    std::optional<AlarmLimits> limits;
};
SensorInfo fetchInfo(SensorService *service, const QString &groupWithSensor);

} // namespace alarmlimits
