/*
 * Fills one incident record from a JSON object: the start and end become local display texts
 * together with their epoch seconds, and four string members are copied as they stand.
 */
#include "api/alarm_r.h"

#include "api/jsonread.h"
#include "api/wire.h"

#include <QJsonObject>

void AlarmR::parseResponse(const QJsonObject &json)
{
    namespace k = wire::alarms;
    const QJsonValue start = json.value(k::kStartTime);
    // A start that is not a number leaves start_time and startEpoch as they were, while the end is
    // read and reassigned whatever its type.
    if (start.isDouble()) {
        qint64 seconds = 0;
        start_time = jsonread::localTimeText(start, kTimeFormat, &seconds);
        startEpoch = start_time.isEmpty() ? std::nullopt : std::optional<qint64>(seconds);
    }
    // No numeric end: the incident is still going on.
    qint64 endSeconds = 0;
    end_time = jsonread::localTimeText(json.value(k::kEndTime), kTimeFormat, &endSeconds);
    endEpoch = end_time.isEmpty() ? std::nullopt : std::optional<qint64>(endSeconds);

    jsonread::copyString(json, k::kMark, mark);
    jsonread::copyString(json, k::kSensorGroup, sensor_group);
    jsonread::copyString(json, k::kSensorId, sensor_id);
    jsonread::copyString(json, k::kSerial, serial);
}
