#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class FakeDevice;
class QObject;
class QWidget;

// Device replies for tests of the sensors tab and the sensor settings dialog.
namespace sensorfixtures {

struct SensorSpec
{
    QString id;
    QString name;
    double value = 0.0;
    bool alarm = false;
    bool hide = false;
    bool booled = false;
    QString unit = QStringLiteral("°C");
    double low = 0.0;
    double up = 100.0;
    int cooldown = 30;
    QString group = QStringLiteral("g1");
};

// One entry of "/data/getDeviceSensors", as the device sends it.
QJsonObject sensorJson(const SensorSpec &sensor);
QByteArray sensorsReply(const QList<SensorSpec> &sensors);
QByteArray sensorsReply(const QJsonArray &sensors);

// "/data/getDeviceSensorsTree" with groups given as (key, display name); every group
// gets one sensor so that it also appears in the translation map.
QByteArray treeReply(const QList<QPair<QString, QString>> &groups);

// Scripts every construction request of the main window: the tree, the sensor list of
// each request, and "{}" for anything else (other tabs).
void scriptDevice(FakeDevice &device, const QByteArray &tree, const QByteArray &sensors);

// Stops the window's own timers so a slow run gets no extra ticks; tests fire them.
void stopSensorTimers(QWidget *window);
// Runs a timer's timeout handlers once, now.
void fire(QObject *timer);

} // namespace sensorfixtures
