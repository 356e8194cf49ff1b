#include "api/newincidents.h"

#include "api/httpclient.h"
#include "api/querybody.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace k = wire::alarms;

namespace {
std::function<qint64()> &consoleClock()
{
    static std::function<qint64()> c;
    return c;
}
} // namespace

void NewIncidents::setClock(std::function<qint64()> msecsSinceEpoch)
{
    consoleClock() = std::move(msecsSinceEpoch);
}

std::optional<QList<NewIncidents::Incident>>
NewIncidents::fetch(HttpClient *client, const GroupsWithSensors &sensors, qint64 from)
{
    // The same far bound the statistics tab sends for "up to now": a device clock ahead of
    // the console's still has its newest incidents inside it.
    const qint64 now = consoleClock() ? consoleClock()() : QDateTime::currentMSecsSinceEpoch();
    QJsonObject body = querybody::filter(sensors, from, now);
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
    return anchor ? std::max<qint64>(1, *anchor - kLookBackSecs) : 1;
}

QString NewIncidents::keyOf(const Incident &incident)
{
    return QString::number(incident.start) + QLatin1Char('/') + incident.id;
}

void NewIncidents::take(const QList<Incident> &page)
{
    const qint64 from = fetchFrom();
    if (!started) {
        started = true;
        for (const Incident &incident : page) {
            known.insert(keyOf(incident), incident.start);
            if (!anchor || incident.start > *anchor)
                anchor = incident.start;
        }
        newCount = 0;
        forgetOld();
        return;
    }

    int n = 0;
    std::optional<qint64> newestFirstListed;
    QSet<QString> onPage;
    for (const Incident &incident : page) {
        // A device that ignores the interval asked for is still read within it.
        if (incident.start < from)
            continue;
        const QString key = keyOf(incident);
        if (known.contains(key) || onPage.contains(key))
            continue;
        onPage.insert(key);
        ++n;
        if (!unseen.contains(key)) {
            unseen.insert(key, incident.start);
            if (!newestFirstListed || incident.start > *newestFirstListed)
                newestFirstListed = incident.start;
        }
    }
    newCount = n;
    // The device's clock places the look-back: it follows the newest listing, also back
    // in time when the device's clock was set back (the incidents it knew before keep
    // their later starts, and would hold the look-back where it was).
    if (newestFirstListed)
        anchor = newestFirstListed;
    forgetOld();
}

void NewIncidents::acknowledge()
{
    newCount = 0;
    for (auto it = unseen.cbegin(); it != unseen.cend(); ++it)
        known.insert(it.key(), it.value());
    unseen.clear();
}

void NewIncidents::forgetOld()
{
    const qint64 from = fetchFrom();
    for (QHash<QString, qint64> *listed : {&known, &unseen}) {
        for (auto it = listed->begin(); it != listed->end();)
            it = it.value() < from ? listed->erase(it) : std::next(it);
    }
}
