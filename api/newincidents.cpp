#include "api/newincidents.h"

#include "api/httpclient.h"
#include "api/querybody.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace k = wire::alarms;

std::optional<QList<NewIncidents::Incident>>
NewIncidents::fetch(HttpClient *client, const GroupsWithSensors &sensors, qint64 from)
{
    // The same far bound the statistics tab sends for "up to now": a device clock ahead of
    // the console's still has its newest incidents inside it.
    QJsonObject body = querybody::filter(sensors, from, QDateTime::currentMSecsSinceEpoch());
    querybody::addPage(body, 1, kPageSize, k::kOrderByStart);
    const QJsonObject reply = client->post(utils::API_URL + k::kPagePath, body);
    if (reply.contains(QLatin1String("error")))
        return std::nullopt;
    return parsePage(reply);
}

QList<NewIncidents::Incident> NewIncidents::parsePage(const QJsonObject &reply)
{
    QList<Incident> page;
    const QJsonArray alarms = reply.value(k::kAlarms).toArray();
    for (const QJsonValue &element : alarms) {
        const QJsonObject alarm = element.toObject();
        const QJsonValue start = alarm.value(k::kStartTime);
        if (!start.isDouble() || !std::isfinite(start.toDouble()))
            continue;
        page.append(
            {qint64(start.toDouble()), alarm.value(k::kSensorGroup).toString() + QLatin1Char('/') +
                                           alarm.value(k::kSensorId).toString() + QLatin1Char('/') +
                                           alarm.value(k::kSerial).toString()});
    }
    return page;
}

qint64 NewIncidents::fetchFrom() const
{
    return baseline.start.value_or(1);
}

NewIncidents::Mark NewIncidents::newestOf(const QList<Incident> &page)
{
    // Found, not assumed to be first: the order is the device's.
    Mark newest;
    for (const Incident &incident : page) {
        if (!newest.start || incident.start > *newest.start) {
            newest.start = incident.start;
            newest.ids = {incident.id};
        } else if (incident.start == *newest.start) {
            newest.ids.insert(incident.id);
        }
    }
    return newest;
}

bool NewIncidents::isNew(const Incident &incident) const
{
    if (!baseline.start)
        return true;
    return incident.start > *baseline.start ||
           (incident.start == *baseline.start && !baseline.ids.contains(incident.id));
}

void NewIncidents::take(const QList<Incident> &page)
{
    const Mark newest = newestOf(page);
    if (!started) {
        started = true;
        baseline = newest;
        newestSeen = newest;
        newCount = 0;
        return;
    }
    int n = 0;
    for (const Incident &incident : page)
        n += isNew(incident);
    newCount = n;
    if (!newest.start)
        return;
    if (!newestSeen.start || *newest.start > *newestSeen.start)
        newestSeen = newest;
    else if (*newest.start == *newestSeen.start)
        newestSeen.ids.unite(newest.ids);
}

void NewIncidents::acknowledge()
{
    newCount = 0;
    if (newestSeen.start)
        baseline = newestSeen;
}
