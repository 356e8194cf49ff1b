#include "api/alarm_r.h"

#include "api/jsonread.h"
#include "api/wire.h"

#include <QJsonObject>

void AlarmR::parseResponse(const QJsonObject &json)
{
    namespace k = wire::alarms;
    const QJsonValue start = json.value(k::kStartTime);
    if (start.isDouble())
        start_time = jsonread::localTimeText(start, kTimeFormat);
    // No numeric end: the incident is still going on.
    end_time = jsonread::localTimeText(json.value(k::kEndTime), kTimeFormat);

    jsonread::copyString(json, k::kMark, mark);
    jsonread::copyString(json, k::kSensorGroup, sensor_group);
    jsonread::copyString(json, k::kSensorId, sensor_id);
    jsonread::copyString(json, k::kSerial, serial);
}
