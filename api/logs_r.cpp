/*
 * Fills one journal entry from a JSON element and formats its time only when asked.
 */
#include "api/logs_r.h"

#include "api/jsonread.h"
#include "api/wire.h"

#include <QJsonObject>

void LogsR::parseResponse(const QJsonObject &json)
{
    namespace k = wire::journal;
    jsonread::copyString(json, k::kMark, mark);
    jsonread::copyString(json, k::kMessage, message);
    jsonread::copyString(json, k::kSensorGroup, sensor_group);
    jsonread::copyString(json, k::kSensorId, sensor_id);
    jsonread::copyString(json, k::kSerial, serial);

    const QJsonValue level = json.value(k::kThreatLevel);
    // A fractional number, or one outside the int range, reads as 0.
    if (level.isDouble())
        threat_level = level.toInt(0);

    const QJsonValue when = json.value(k::kTime);
    if (when.isDouble()) {
        qint64 seconds = 0;
        // A number that shownSeconds rejects clears the time, while a missing member keeps it.
        epochTime =
            jsonread::shownSeconds(when, &seconds) ? std::optional<qint64>(seconds) : std::nullopt;
    }
}

QString LogsR::getTime() const
{
    // These are the same seconds shownSeconds accepted, so the text is empty exactly when
    // epochTime is none.
    return epochTime
               ? QDateTime::fromSecsSinceEpoch(*epochTime).toString(QLatin1String(kTimeFormat))
               : QString();
}
