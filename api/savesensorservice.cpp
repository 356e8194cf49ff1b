/*
 * Saves one sensor's edited settings by reading the whole device settings document, changing that
 * sensor's entry in memory and posting the document back. saveSensorLog does the two requests, and
 * rewriteSensorEntry makes the change to the document without any request. A save whose group or
 * sensor key is not found stops before the write.
 */
#include "api/savesensorservice.h"

#include "api/httpclient.h"
#include "api/sensor.h"
#include "api/sensorlogs.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QJsonObject>

SaveSensorService::SaveSensorService(HttpClient *client, QObject *parent)
    : QObject(parent)
    , httpClient(client)
{}

bool SaveSensorService::saveSensorLog(const Sensor &sensor, const SensorLogs &newSensorLogs)
{
    namespace doc = wire::settingsDoc;
    // A failed read holds no "SENSORS" object, so the rewrite below finds no group and returns
    // false before anything is posted.
    QJsonObject document = httpClient->get(utils::API_URL + doc::kPath);
    if (!rewriteSensorEntry(document, sensor, newSensorLogs))
        return false;

    const QJsonObject reply = httpClient->postWrite(utils::API_URL + doc::kPath, document);
    const QJsonValue message = reply.value(doc::kMessage);
    // Any other reply counts as not saved, including a failure object or a "message" that is not a
    // string.
    return message.isString() && message.toString() == doc::kMessageOk;
}

bool SaveSensorService::rewriteSensorEntry(QJsonObject &document, const Sensor &sensor,
                                           const SensorLogs &newSensorLogs)
{
    namespace k = wire::sensor;
    namespace doc = wire::settingsDoc;
    // Each level is a copy, because QJsonObject is a value type, so the changes reach the document
    // only through the re-inserts at the end.
    QJsonObject sensors = document.value(doc::kSensors).toObject();
    if (!sensors.contains(sensor.group))
        return false;
    QJsonObject group = sensors.value(sensor.group).toObject();
    if (!group.contains(sensor.id))
        return false;

    // Only the keys this console edits change; everything else in the entry, the group
    // and the document goes back exactly as read.
    QJsonObject entry = group.value(sensor.id).toObject();
    entry.insert(k::kLogError, newSensorLogs.getLogError());
    entry.insert(k::kLogManual, newSensorLogs.getLogManual());
    entry.insert(k::kAlarmSlippage, newSensorLogs.getAlarmSleepage());
    entry.insert(k::kLogHugeError, newSensorLogs.getLogHugeError());
    entry.insert(k::kName, sensor.name);
    entry.insert(k::kExtra, sensor.extraText());
    entry.insert(k::kUnitName, sensor.unitName);
    entry.insert(k::kIsAlarmEnabled, sensor.isAlarmEnabled);
    entry.insert(k::kAlarmUpperBound, sensor.alarmUpperBound);
    entry.insert(k::kAlarmLowerBound, sensor.alarmLowerBound);
    entry.insert(k::kAlarmCooldown, sensor.alarmCooldown);

    // The copies are put back from the innermost level outward; skipping any of these three steps
    // would leave the document as it was read.
    group.insert(sensor.id, entry);
    sensors.insert(sensor.group, group);
    document.insert(doc::kSensors, sensors);
    return true;
}
