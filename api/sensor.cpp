/*
 * Fills a sensor record from one sensor-list object, and turns its two display flags back into the
 * EXTRA text that a save writes. The flags are kept inside EXTRA as JSON text nested in the sensor
 * object.
 */
#include "api/sensor.h"

#include "api/wire.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace k = wire::sensor;

void Sensor::parseSensor(const QJsonObject &sensorObj)
{
    alarmCooldown = sensorObj.value(k::kAlarmCooldown).toInt(0);
    alarmLowerBound = sensorObj.value(k::kAlarmLowerBound).toDouble(0.0);
    alarmUpperBound = sensorObj.value(k::kAlarmUpperBound).toDouble(0.0);

    // Both flags are reset first. A missing, unparsable or non-object EXTRA then leaves them false
    // rather than keeping values from an earlier parse. So a sensor without EXTRA is shown, but
    // one whose EXTRA is {} is hidden.
    isBooled = false;
    isHide = false;
    const QString extra = sensorObj.value(k::kExtra).toString();
    if (!extra.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(extra.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonObject flags = doc.object();
            isBooled = flags.value(k::kExtraIsBool).toBool(false);
            // A flag object that does not say otherwise hides the sensor.
            isHide = flags.value(k::kExtraIsHide).toBool(true);
        }
    }

    group = sensorObj.value(k::kGroup).toString();
    id = sensorObj.value(k::kId).toString();
    isAlarmEnabled = sensorObj.value(k::kIsAlarmEnabled).toBool(false);
    isEnabled = sensorObj.value(k::kIsEnabled).toBool(false);
    lastValue = sensorObj.value(k::kLastValue).toDouble(0.0);
    name = sensorObj.value(k::kName).toString();
    unitName = sensorObj.value(k::kUnitName).toString();
}

// Example: isBooled true and isHide false give {"isBool":true,"isHide":false}, with no spaces.
QString Sensor::extraText() const
{
    // QJsonObject keeps its members sorted, so "isBool" is written before "isHide".
    QJsonObject flags;
    flags.insert(k::kExtraIsBool, isBooled);
    flags.insert(k::kExtraIsHide, isHide);
    return QString::fromUtf8(QJsonDocument(flags).toJson(QJsonDocument::Compact));
}
