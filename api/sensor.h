#pragma once

#include <QString>

class QJsonObject;

// One sensor's configuration and last value, as the sensor list reports it. Parsing never
// fails: a missing member or one of another JSON type gives the field's default.
class Sensor
{
public:
    // Overwrites every field from one sensor object.
    void parseSensor(const QJsonObject &sensorObj);

    // The compact "EXTRA" text for this sensor's display flags: {"isBool":…,"isHide":…}.
    QString extraText() const;

    int alarmCooldown = 0;
    double alarmLowerBound = 0.0;
    double alarmUpperBound = 0.0;
    bool isBooled = false;
    bool isHide = false;
    QString group;
    QString id;
    bool isAlarmEnabled = false;
    bool isEnabled = false;
    double lastValue = 0.0;
    QString name;
    QString unitName;
};
