/*
 * Builds the sensor-list request body, a JSON object holding the one group key, either as an
 * object or as indented UTF-8 text.
 */
#include "api/getsensors_p.h"

#include "api/wire.h"

#include <QJsonDocument>
#include <QJsonObject>

void GetSensorsP::setGroup(const QString &group)
{
    this->group = group;
}

QJsonObject GetSensorsP::toJsonObject() const
{
    QJsonObject body;
    body.insert(wire::sensorList::kGroup, group);
    return body;
}

QString GetSensorsP::createRequestJson() const
{
    return QString::fromUtf8(QJsonDocument(toJsonObject()).toJson(QJsonDocument::Indented));
}
