/*
 * Turns a sensor-list reply into Sensor objects appended after those from earlier calls; a missing
 * or non-array "sensors" leaves the list unchanged.
 */
#include "api/getsensors_r.h"

#include "api/wire.h"

#include <QJsonArray>
#include <QJsonObject>

void GetSensorsR::parseResponse(const QJsonObject &responseObj)
{
    const QJsonValue list = responseObj.value(wire::sensorList::kSensors);
    if (!list.isArray())
        return;
    const QJsonArray array = list.toArray();
    // Counts the existing entries too, since parsing appends rather than replaces.
    sensors.reserve(sensors.size() + array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            continue;
        Sensor sensor;
        sensor.parseSensor(element.toObject());
        sensors.append(std::move(sensor));
    }
}
