/*
 * Asks the device for incident counts and pages through HttpClient. Both requests send the same
 * group, sensor and time-range filter; a page request also adds the page number, page size and
 * start-time order. Each reply comes back paired with a ReplyState, so a caller can tell a failure
 * from an empty result.
 */
#include "api/alarmsservice.h"

#include "api/httpclient.h"
#include "api/querybody.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QJsonArray>
#include <QJsonObject>

namespace k = wire::alarms;

AlarmsService::AlarmsService(HttpClient *client, QObject *parent)
    : QObject(parent)
    , httpClient(client)
{}

int AlarmsService::getAlarmsAmount(const GroupsWithSensors &groupsWithSensors, qint64 start,
                                   qint64 end)
{
    // The reply state is dropped here, so a failed request and a real zero look alike; a caller
    // that must tell them apart uses countAlarms.
    return countAlarms(groupsWithSensors, start, end).value;
}

QList<AlarmR> AlarmsService::getAlarms(const GroupsWithSensors &groupsWithSensors, qint64 start,
                                       qint64 end, int pageNum, int pageSize)
{
    return fetchAlarms(groupsWithSensors, start, end, pageNum, pageSize).value;
}

Checked<int> AlarmsService::countAlarms(const GroupsWithSensors &groupsWithSensors, qint64 start,
                                        qint64 end)
{
    const QJsonObject reply = httpClient->post(utils::API_URL + k::kAmountPath,
                                               querybody::filter(groupsWithSensors, start, end));
    // The count is usable only with no error key and a whole, non-negative "amount" within int;
    // the value is read from the reply either way.
    return {checkedreply::amountStateOf(reply), querybody::amount(reply)};
}

Checked<QList<AlarmR>> AlarmsService::fetchAlarms(const GroupsWithSensors &groupsWithSensors,
                                                  qint64 start, qint64 end, int pageNum,
                                                  int pageSize)
{
    QJsonObject body = querybody::filter(groupsWithSensors, start, end);
    // Only the page request carries paging and ordering; the count request sends the bare filter.
    querybody::addPage(body, pageNum, pageSize, k::kOrderByStart);
    const QJsonObject reply = httpClient->post(utils::API_URL + k::kPagePath, body);
    // Usable means no error key and an array under "alarms"; the list is parsed even for a failed
    // reply, whose single "error" key gives an empty list.
    return {checkedreply::stateOf(reply, k::kAlarms, QJsonValue::Array), parseAlarms(reply)};
}

QList<AlarmR> AlarmsService::parseAlarms(const QJsonObject &reply)
{
    QList<AlarmR> alarms;
    const QJsonValue list = reply.value(k::kAlarms);
    if (!list.isArray())
        return alarms;
    const QJsonArray array = list.toArray();
    alarms.reserve(array.size());
    for (const QJsonValue &element : array) {
        // Non-object elements are skipped, so the list can be shorter than the space reserved for
        // the whole array.
        if (!element.isObject())
            continue;
        AlarmR alarm;
        alarm.parseResponse(element.toObject());
        alarms.append(std::move(alarm));
    }
    return alarms;
}
