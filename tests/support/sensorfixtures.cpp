#include "tests/support/sensorfixtures.h"

#include "tests/support/fakedevice.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

namespace sensorfixtures {

QJsonObject sensorJson(const SensorSpec &spec)
{
    QJsonObject extra{{"isBool", spec.booled}, {"isHide", spec.hide}};
    return QJsonObject{
        {"ALARM_COOLDOWN", spec.cooldown},
        {"ALARM_LOWERBOUND", spec.low},
        {"ALARM_UPPERBOUND", spec.up},
        {"EXTRA", QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact))},
        {"GROUP", spec.group},
        {"ID", spec.id},
        {"IS_ALARM_ENABLED", spec.alarm},
        {"IS_ENABLED", true},
        {"LAST_VALUE", spec.value},
        {"NAME", spec.name},
        {"UNIT_NAME", spec.unit},
    };
}

QByteArray sensorsReply(const QJsonArray &sensors)
{
    return QJsonDocument(QJsonObject{{"sensors", sensors}}).toJson(QJsonDocument::Compact);
}

QByteArray sensorsReply(const QList<SensorSpec> &sensors)
{
    QJsonArray array;
    for (const SensorSpec &spec : sensors)
        array.append(sensorJson(spec));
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
    device.setReply("POST", "/data/getDeviceSensors", FakeDevice::Reply::json(sensors));
}

void stopSensorTimers(QWidget *window)
{
    for (auto *timer : window->findChildren<QTimer *>(QStringLiteral("sensorsRefreshTimer")))
        timer->stop();
}

void fire(QObject *timer)
{
    QMetaObject::invokeMethod(timer, "timeout");
}

} // namespace sensorfixtures
