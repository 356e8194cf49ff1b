/*
 * Builds the device's journal queries and reads their replies. Both requests start from
 * journalFilter, which extends the shared query filter with the threat levels; the page request
 * also adds paging and a sort order. Each request is posted through HttpClient, and the checked
 * variants pair a reply state from checkedreply with the parsed value, while the plain getters
 * return only the value. parseLogs turns the reply's logs array into LogsR records.
 */
#include "api/journalservice.h"

#include "api/httpclient.h"
#include "api/querybody.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QJsonArray>
#include <QJsonObject>

namespace k = wire::journal;

namespace {
QJsonObject journalFilter(const GroupsWithSensors &groupWithSensors, const QList<int> &threatLevels,
                          qint64 start, qint64 end)
{
    QJsonObject body = querybody::filter(groupWithSensors, start, end);
    QJsonArray levels;
    for (int level : threatLevels)
        levels.append(level);
    // An empty level list is still sent, as an empty array rather than a missing member.
    body.insert(k::kThreatLevels, levels);
    return body;
}
} // namespace

JournalService::JournalService(HttpClient *client, QObject *parent)
    : QObject(parent)
    , httpClient(client)
{}

int JournalService::getLogsAmount(const GroupsWithSensors &groupWithSensors,
                                  const QList<int> &threatLevels, qint64 start, qint64 end)
{
    // The reply state is dropped here, and only the parsed amount is returned.
    return countLogs(groupWithSensors, threatLevels, start, end).value;
}

QList<LogsR> JournalService::getLogs(const GroupsWithSensors &groupWithSensors,
                                     const QList<int> &threatLevels, bool cmp, qint64 start,
                                     qint64 end, int pageNum, int pageSize)
{
    return fetchLogs(groupWithSensors, threatLevels, cmp, start, end, pageNum, pageSize).value;
}

Checked<int> JournalService::countLogs(const GroupsWithSensors &groupWithSensors,
                                       const QList<int> &threatLevels, qint64 start, qint64 end)
{
    const QJsonObject reply = httpClient->post(
        utils::API_URL + k::kAmountPath, journalFilter(groupWithSensors, threatLevels, start, end));
    return {checkedreply::amountStateOf(reply), querybody::amount(reply)};
}

Checked<QList<LogsR>> JournalService::fetchLogs(const GroupsWithSensors &groupWithSensors,
                                                const QList<int> &threatLevels, bool cmp,
                                                qint64 start, qint64 end, int pageNum,
                                                int pageSize)
{
    QJsonObject body = journalFilter(groupWithSensors, threatLevels, start, end);
    // cmp picks the device-side order key: the level key when true, the date key when false.
    querybody::addPage(body, pageNum, pageSize, cmp ? k::kOrderByLevel : k::kOrderByDate);
    const QJsonObject reply = httpClient->post(utils::API_URL + k::kPagePath, body);
    // Both the state and the entries are read from the same reply, and parseLogs runs whatever the
    // state says.
    return {checkedreply::stateOf(reply, k::kLogs, QJsonValue::Array), parseLogs(reply)};
}

QList<LogsR> JournalService::parseLogs(const QJsonObject &reply)
{
    QList<LogsR> logs;
    const QJsonValue list = reply.value(k::kLogs);
    // A missing or non-array member gives an empty list, just as an empty page would.
    if (!list.isArray())
        return logs;
    const QJsonArray array = list.toArray();
    logs.reserve(array.size());
    for (const QJsonValue &element : array) {
        // Non-object elements are skipped, so the list can be shorter than the array and the
        // reserve is only an upper bound.
        if (!element.isObject())
            continue;
        // A fresh entry each time, so members absent from this element keep their defaults instead
        // of the previous entry's values.
        LogsR entry;
        entry.parseResponse(element.toObject());
        logs.append(std::move(entry));
    }
    return logs;
}
