/*
 * Finds one sensor's log texts and alarm repeat interval in the device settings document.
 * getSensorLog fetches the document, and findSensorLog does the search in a document already read.
 */
#include "api/sensorlogervice.h"

#include "api/httpclient.h"
#include "api/jsonread.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QJsonObject>

SensorLogService::SensorLogService(HttpClient *client, QObject *parent)
    : QObject(parent)
    , httpClient(client)
{}

SensorLogs SensorLogService::getSensorLog(const QString &targetSensorId)
{
    // A failed read has no "SENSORS", so no group is searched and the default SensorLogs comes
    // back.
    return findSensorLog(httpClient->get(utils::API_URL + wire::settingsDoc::kPath),
                         targetSensorId);
}

SensorLogs SensorLogService::findSensorLog(const QJsonObject &document,
                                           const QString &targetSensorId)
{
    namespace k = wire::settingsDoc;
    const QJsonObject sensors = document.value(k::kSensors).toObject();
    SensorLogs logs;
    // Only the sensor key is matched: a key found in two groups comes from the smaller
    // group key.
    for (const QString &groupKey : jsonread::sortedKeys(sensors)) {
        const QJsonObject group = sensors.value(groupKey).toObject();
        const auto entry = group.constFind(targetSensorId);
        if (entry != group.constEnd()) {
            logs.SensorLogsParse(entry.value().toObject());
            // The search stops at the first match, so a group with a greater key cannot overwrite
            // it.
            break;
        }
    }
    return logs;
}
