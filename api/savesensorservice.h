#pragma once

#include <QObject>

class HttpClient;
class QJsonObject;
class Sensor;
class SensorLogs;

// Writes one sensor's entry of the device settings document.
class SaveSensorService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveSensorService)

public:
    explicit SaveSensorService(HttpClient *client, QObject *parent = nullptr);

    // Read-modify-write of the whole document; true only when the device answered
    // "message": "OK". False without writing when the sensor's group or key is missing.
    bool saveSensorLog(const Sensor &sensor, const SensorLogs &newSensorLogs);
    // The change the save makes to the document it read: the sensor's entry gets the keys
    // this console owns, everything else stays. False, with the document untouched, when
    // the sensor's group or key is missing.
    static bool rewriteSensorEntry(QJsonObject &document, const Sensor &sensor,
                                   const SensorLogs &newSensorLogs);

private:
    HttpClient *httpClient = nullptr;
};
