/*
 * Fills the four fields from one sensor entry; a missing or mistyped member gives 0 or an empty
 * string.
 */
#include "api/sensorlogs.h"

#include "api/wire.h"

#include <QJsonObject>

void SensorLogs::SensorLogsParse(const QJsonObject &sensorData)
{
    namespace k = wire::sensor;
    AlarmSleepage = sensorData.value(k::kAlarmSlippage).toInt(0);
    logError = sensorData.value(k::kLogError).toString();
    logManual = sensorData.value(k::kLogManual).toString();
    logHugeError = sensorData.value(k::kLogHugeError).toString();
}
