#pragma once

#include <QString>

class QJsonObject;

// Request parameters of the sensor list: the group whose sensors are asked for.
class GetSensorsP
{
public:
    void setGroup(const QString &group);
    const QString &getGroup() const { return group; }

    // The request body: {"group": <group key>}.
    QJsonObject toJsonObject() const;
    // The same body as indented JSON text.
    QString createRequestJson() const;

private:
    QString group;
};
