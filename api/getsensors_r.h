#pragma once

#include "api/sensor.h"

#include <QList>

class QJsonObject;

// Reply of the sensor list: the sensors in reply order.
class GetSensorsR
{
public:
    // Appends one Sensor per object element of "sensors"; other elements are skipped.
    void parseResponse(const QJsonObject &responseObj);
    const QList<Sensor> &getSensors() const { return sensors; }
    QList<Sensor> takeSensors() { return std::move(sensors); }

private:
    QList<Sensor> sensors;
};
