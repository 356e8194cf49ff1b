/*
 * Builds the JSON bodies a FakeDevice returns for the sensors tab and the group tree, and installs
 * them on its routes. sensorJson encodes one SensorSpec, the sensorsReply overloads wrap entries
 * in a "sensors" array, and scriptDevice serves both bodies. The timer helpers let a test stop the
 * window's refresh timers and trigger them by hand.
 */
#include "tests/support/sensorfixtures.h"

#include "tests/support/fakedevice.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

namespace sensorfixtures {

QJsonObject sensorJson(const SensorSpec &sensor)
{
    // EXTRA goes out as a string that holds compact JSON rather than as a nested object, so the
    // flags are serialized first.
    QJsonObject extra{{"isBool", sensor.booled}, {"isHide", sensor.hide}};
    // IS_ENABLED is always true here because a SensorSpec has no field for it.
    return QJsonObject{
        {"ALARM_COOLDOWN", sensor.cooldown},
        {"ALARM_LOWERBOUND", sensor.low},
        {"ALARM_UPPERBOUND", sensor.up},
        {"EXTRA", QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact))},
        {"GROUP", sensor.group},
        {"ID", sensor.id},
        {"IS_ALARM_ENABLED", sensor.alarm},
        {"IS_ENABLED", true},
        {"LAST_VALUE", sensor.value},
        {"NAME", sensor.name},
        {"UNIT_NAME", sensor.unit},
    };
}

QByteArray sensorsReply(const QJsonArray &sensors)
{
    return QJsonDocument(QJsonObject{{"sensors", sensors}}).toJson(QJsonDocument::Compact);
}

QByteArray sensorsReply(const QList<SensorSpec> &sensors)
{
    QJsonArray array;
    for (const SensorSpec &sensor : sensors)
        array.append(sensorJson(sensor));
    return sensorsReply(array);
}

QByteArray treeReply(const QList<QPair<QString, QString>> &groups)
{
    QJsonObject all;
    for (const auto &[key, name] : groups)
        all.insert(key, QJsonObject{{"name", name}, {"sensors", QJsonObject{{"s1", "S1"}}}});
    return QJsonDocument(QJsonObject{{"groups", all}}).toJson(QJsonDocument::Compact);
}

void scriptDevice(FakeDevice &device, const QByteArray &tree, const QByteArray &sensors)
{
    device.setFallback(FakeDevice::Reply::json("{}"));
    device.setReply("GET", "/data/getDeviceSensorsTree", FakeDevice::Reply::json(tree));
    // The sensor list answers a POST, and every such request gets the same bytes.
    device.setReply("POST", "/data/getDeviceSensors", FakeDevice::Reply::json(sensors));
}

void stopSensorTimers(QWidget *window)
{
    // findChildren searches the whole tree, but only timers with this object name are stopped;
    // other timers keep running.
    for (auto *timer : window->findChildren<QTimer *>(QStringLiteral("sensorsRefreshTimer")))
        timer->stop();
}

void fire(QObject *timer)
{
    // Emitting timeout by name runs the handlers connected to it without waiting for the timer's
    // interval.
    QMetaObject::invokeMethod(timer, "timeout");
}

} // namespace sensorfixtures
