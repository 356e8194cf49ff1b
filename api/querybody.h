#pragma once

#include "api/apitypes.h"
#include "api/wire.h"

#include <QJsonArray>
#include <QJsonObject>

namespace querybody {

// The filter common to journal and incident queries: the time span and "sensors", one
// array of sensor keys per group key ({} for an empty map).
inline QJsonObject filter(const GroupsWithSensors &groupsWithSensors, qint64 start, qint64 end)
{
    QJsonObject sensors;
    for (auto it = groupsWithSensors.cbegin(); it != groupsWithSensors.cend(); ++it)
        sensors.insert(it.key(), QJsonArray::fromStringList(it.value()));

    QJsonObject body;
    body.insert(wire::query::kStartTime, start);
    body.insert(wire::query::kEndTime, end);
    body.insert(wire::query::kSensors, sensors);
    return body;
}

// Page number and size, and one descending sort key.
inline void addPage(QJsonObject &body, int pageNum, int pageSize, QLatin1String orderKey)
{
    body.insert(wire::query::kPageNumber, pageNum);
    body.insert(wire::query::kPageSize, pageSize);
    QJsonArray order;
    order.append(QJsonArray{orderKey, wire::query::kDescending});
    body.insert(wire::query::kOrder, order);
}

// "amount" of a count reply; 0 when missing (every failed request) or not a whole int.
inline int amount(const QJsonObject &reply)
{
    return reply.value(wire::query::kAmount).toInt(0);
}

} // namespace querybody
