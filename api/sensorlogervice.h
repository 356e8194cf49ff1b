#pragma once

#include "api/sensorlogs.h"

#include <QObject>

class HttpClient;
class QJsonObject;

// Reads one sensor's log texts and repeat interval from the device settings document.
class SensorLogService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SensorLogService)

public:
    explicit SensorLogService(HttpClient *client, QObject *parent = nullptr);

    // The entry of the first sensor key equal to targetSensorId, groups and sensors taken
    // in ascending key order; the default value when none matches or the read fails.
    SensorLogs getSensorLog(const QString &targetSensorId);
    // The same search in a settings document already read.
    static SensorLogs findSensorLog(const QJsonObject &document, const QString &targetSensorId);

private:
    HttpClient *httpClient = nullptr;
};
