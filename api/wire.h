#pragma once

#include <QLatin1String>

// Resource paths and JSON keys of the device server, one namespace per resource, spelled
// exactly as the device spells them (including "FACTORTY_NUMBER"). Nothing outside this
// file names a key of the device's documents.
namespace wire {

inline constexpr QLatin1String kError{"error"}; // the HTTP client's failure marker

// "/data/getDeviceSensors": the sensors of one group with their last values.
namespace sensorList {
inline constexpr QLatin1String kPath{"/data/getDeviceSensors"};
inline constexpr QLatin1String kGroup{"group"};
inline constexpr QLatin1String kSensors{"sensors"};
} // namespace sensorList

// One sensor entry: an element of the sensor list and a member of the settings
// document's "SENSORS" block share these keys.
namespace sensor {
inline constexpr QLatin1String kAlarmCooldown{"ALARM_COOLDOWN"};
inline constexpr QLatin1String kAlarmLowerBound{"ALARM_LOWERBOUND"};
inline constexpr QLatin1String kAlarmUpperBound{"ALARM_UPPERBOUND"};
inline constexpr QLatin1String kExtra{"EXTRA"};
inline constexpr QLatin1String kGroup{"GROUP"};
inline constexpr QLatin1String kId{"ID"};
inline constexpr QLatin1String kIsAlarmEnabled{"IS_ALARM_ENABLED"};
inline constexpr QLatin1String kIsEnabled{"IS_ENABLED"};
inline constexpr QLatin1String kLastValue{"LAST_VALUE"};
inline constexpr QLatin1String kName{"NAME"};
inline constexpr QLatin1String kUnitName{"UNIT_NAME"};
inline constexpr QLatin1String kLogError{"LOG_ERROR"};
inline constexpr QLatin1String kLogManual{"LOG_MANUAL"};
inline constexpr QLatin1String kAlarmSlippage{"ALARM_SLIPPAGE"};
inline constexpr QLatin1String kLogHugeError{"LOG_HUGE_ERROR"};
// Members of the object whose compact text "EXTRA" holds.
inline constexpr QLatin1String kExtraIsBool{"isBool"};
inline constexpr QLatin1String kExtraIsHide{"isHide"};
} // namespace sensor

// "/data/getDeviceSensorsTree": display names of groups and sensors.
namespace sensorsTree {
inline constexpr QLatin1String kPath{"/data/getDeviceSensorsTree"};
inline constexpr QLatin1String kGroups{"groups"};
inline constexpr QLatin1String kName{"name"};
inline constexpr QLatin1String kSensors{"sensors"};
// Display name of the device's own group, which no view offers.
inline constexpr QLatin1String kSystemGroupName{"*SYSTEM"};
} // namespace sensorsTree

// "/settings/deviceSettings": the whole device configuration, read and written whole.
namespace settingsDoc {
inline constexpr QLatin1String kPath{"/settings/deviceSettings"};
inline constexpr QLatin1String kSystem{"SYSTEM"};
inline constexpr QLatin1String kVin{"VIN"};
inline constexpr QLatin1String kManufacturer{"MANUFACTURER"};
inline constexpr QLatin1String kOperator{"OPERATOR"};
inline constexpr QLatin1String kTp{"TP"};
inline constexpr QLatin1String kGosNumber{"GOS_NUMBER"};
inline constexpr QLatin1String kRegNumber{"REG_NUMBER"};
inline constexpr QLatin1String kGroup{"GROUP"};
inline constexpr QLatin1String kFactoryNumber{"FACTORTY_NUMBER"};
inline constexpr QLatin1String kSensors{"SENSORS"};
// The Vigil connection lives in the "EXTRA" text of this entry.
inline constexpr QLatin1String kVigilGroup{"*SYSTEM"};
inline constexpr QLatin1String kVigilSensor{"*VIGIL"};
inline constexpr QLatin1String kVigilIp{"IP"};
inline constexpr QLatin1String kVigilDbUser{"DB_USER"};
inline constexpr QLatin1String kVigilDbPassword{"DB_PASSWORD"};
inline constexpr QLatin1String kVigilSerial{"SERIAL"};
inline constexpr QLatin1String kHosts{"HOSTS"};
inline constexpr QLatin1String kDomain{"DOMAIN"};
inline constexpr QLatin1String kPort{"PORT"};
// Reply to a write.
inline constexpr QLatin1String kMessage{"message"};
inline constexpr QLatin1String kMessageOk{"OK"};
} // namespace settingsDoc

// Filter keys shared by the journal and incident queries.
namespace query {
inline constexpr QLatin1String kStartTime{"start_time"};
inline constexpr QLatin1String kEndTime{"end_time"};
inline constexpr QLatin1String kSensors{"sensors"};
inline constexpr QLatin1String kPageNumber{"page_number"};
inline constexpr QLatin1String kPageSize{"page_size"};
inline constexpr QLatin1String kOrder{"order"};
inline constexpr QLatin1String kDescending{"-"};
inline constexpr QLatin1String kAmount{"amount"};
} // namespace query

// "/logs/getLogsAmount" and "/logs/getLogs": the event journal.
namespace journal {
inline constexpr QLatin1String kAmountPath{"/logs/getLogsAmount"};
inline constexpr QLatin1String kPagePath{"/logs/getLogs"};
inline constexpr QLatin1String kThreatLevels{"threat_levels"};
inline constexpr QLatin1String kOrderByLevel{"threat_level"};
inline constexpr QLatin1String kOrderByDate{"date"};
inline constexpr QLatin1String kLogs{"logs"};
inline constexpr QLatin1String kMark{"mark"};
inline constexpr QLatin1String kMessage{"message"};
inline constexpr QLatin1String kSensorGroup{"sensor_group"};
inline constexpr QLatin1String kSensorId{"sensor_id"};
inline constexpr QLatin1String kSerial{"serial"};
inline constexpr QLatin1String kThreatLevel{"threat_level"};
inline constexpr QLatin1String kTime{"time"};
} // namespace journal

// "/alarms/getAlarmsAmount" and "/alarms/getAlarms": incidents.
namespace alarms {
inline constexpr QLatin1String kAmountPath{"/alarms/getAlarmsAmount"};
inline constexpr QLatin1String kPagePath{"/alarms/getAlarms"};
inline constexpr QLatin1String kOrderByStart{"start_time"};
inline constexpr QLatin1String kAlarms{"alarms"};
inline constexpr QLatin1String kStartTime{"start_time"};
inline constexpr QLatin1String kEndTime{"end_time"};
inline constexpr QLatin1String kMark{"mark"};
inline constexpr QLatin1String kSensorGroup{"sensor_group"};
inline constexpr QLatin1String kSensorId{"sensor_id"};
inline constexpr QLatin1String kSerial{"serial"};
} // namespace alarms

// "/data/getDeviceSensorData": one sensor's value history.
namespace series {
inline constexpr QLatin1String kPath{"/data/getDeviceSensorData"};
inline constexpr QLatin1String kStart{"start"};
inline constexpr QLatin1String kEnd{"end"};
inline constexpr QLatin1String kSensor{"sensor"};
inline constexpr QLatin1String kData{"data"};
inline constexpr QLatin1String kTimestamp{"timestamp"};
} // namespace series

// "/data/geo/getPoints": the vehicle's track.
namespace geoPoints {
inline constexpr QLatin1String kPath{"/data/geo/getPoints"};
inline constexpr QLatin1String kStartTime{"start_time"};
inline constexpr QLatin1String kEndTime{"end_time"};
inline constexpr QLatin1String kTime{"time"};
inline constexpr QLatin1String kLatitude{"latitude"};
inline constexpr QLatin1String kLongitude{"longitude"};
} // namespace geoPoints

} // namespace wire
