#pragma once

#include "api/apitypes.h"
#include "api/sensor.h"
#include "api/sensorgrouptree.h"
#include "api/settings.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

class HttpClient;
class PlotData;

// Every sensor-related read of the console, and the device settings document. Each call
// is one blocking request through the shared client (which reports failures itself);
// failures come back as empty results.
class SensorService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SensorService)

public:
    explicit SensorService(HttpClient *client, QObject *parent = nullptr);

    // The shared client, for a short-lived service of another resource family on it.
    HttpClient *client() const { return httpClient; }

    // Sensors of one group with their last values, in reply order.
    QList<Sensor> getSensors(const QString &group);
    // The same, telling a failed request (`failed` set) from a device that has no sensors.
    QList<Sensor> getSensors(const QString &group, bool *failed);

    // Display name -> group key, for the group selector; "*SYSTEM" left out.
    QMap<QString, QString> getLocalizedSensorGroups();
    // Group key -> sensor key -> (display group name, display sensor name).
    TranslateMap getTranslate();
    // The map of the last translation read, without a request (empty before one succeeded).
    TranslateMap lastTranslate() const { return lastTranslateRead; }
    // Groups with their sensors, for the filter tree and the statistics selector.
    sensorGroupTree getSensorGroupsTree();

    // The record taken from the device settings document; the default record on failure.
    Settings getSettings();
    // The record of the last settings document read, without a request: an incident report
    // names the vehicle from it. Nothing until a read succeeded; a failed read keeps it.
    std::optional<Settings> lastSettings() const { return lastSettingsRead; }
    // Writes the record into the device's document (read, change, write back). Nothing is
    // written when the read fails.
    void updateSettings(const Settings &settings);

    // One sensor's values over [start, end]. Always at least one point: a missing or
    // inconsistent reply gives a single placeholder point. `answered`, when given, tells
    // whether the device's reply was read (a series, maybe empty) or the request failed.
    PlotData getDeviceSensorData(const QString &group, const QString &sensorId, qint64 start,
                                 qint64 end);
    PlotData getDeviceSensorData(const QString &groupWithSensor, qint64 start, qint64 end,
                                 bool *answered = nullptr);
    // The vehicle's track over [start, end]: QGeoCoordinate values in reply order.
    QVariantList getPoints(qint64 start, qint64 end);
    // The same track, and each point's time (seconds since the epoch) in `times`, index-aligned
    // with the points: NaN where the device sent something else than a number; empty with them.
    QVariantList getPoints(qint64 start, qint64 end, QList<double> *times);

    // Reply parsers, public so that malformed replies can be tried without a device.
    // Series and geo-point bodies are read by seriesreader.
    static QMap<QString, QString> parseLocalizedSensorGroups(const QJsonObject &reply);
    static TranslateMap parseTranslate(const QJsonObject &reply);
    static sensorGroupTree parseSensorGroupsTree(const QJsonObject &reply);
    static Settings parseSettings(const QJsonObject &document);
    // The document updateSettings writes back: `document` with the parts the record
    // covers replaced.
    static QJsonObject applySettings(QJsonObject document, const Settings &settings);

private:
    HttpClient *httpClient = nullptr;
    std::optional<Settings> lastSettingsRead;
    TranslateMap lastTranslateRead;
};
