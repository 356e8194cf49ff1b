#pragma once

#include <QString>

class QJsonObject;

// One sensor's log texts and alarm repeat interval, from its settings-document entry.
class SensorLogs
{
public:
    // Fills all four fields from one sensor entry of "SENSORS".
    void SensorLogsParse(const QJsonObject &sensorData);

    const QString &getLogError() const { return logError; }
    void setLogError(const QString &text) { logError = text; }
    const QString &getLogManual() const { return logManual; }
    void setLogManual(const QString &text) { logManual = text; }
    const QString &getLogHugeError() const { return logHugeError; }
    void setLogHugeError(const QString &text) { logHugeError = text; }
    int getAlarmSleepage() const { return AlarmSleepage; }
    void setAlarmSleepage(const int &seconds) { AlarmSleepage = seconds; }

private:
    int AlarmSleepage = 0;
    QString logError;
    QString logManual;
    QString logHugeError;
};
