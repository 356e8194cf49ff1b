#pragma once

#include "api/apitypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class HttpClient;
class QJsonObject;

// Counts the incidents that began after a baseline: the newest incident the device had
// reported when the console connected or when the operator last acknowledged. The
// baseline is the device's own start time of that incident, never the console's clock,
// so a device clock minutes off changes nothing, and dropping its oldest incidents does
// not touch it. The count comes from the page of the newest incidents, read locally.
class NewIncidents
{
public:
    struct Incident
    {
        qint64 start = 0; // seconds, the device's clock
        QString id;       // tells apart incidents that began in the same second
    };

    // A page this large tells "more than 99" from 99.
    static constexpr int kPageSize = 100;

    // The newest incidents of `sensors` that may have begun at `from` or later, newest
    // first; nothing when the request failed.
    static std::optional<QList<Incident>> fetch(HttpClient *client,
                                                const GroupsWithSensors &sensors, qint64 from);
    static QList<Incident> parsePage(const QJsonObject &reply);

    // Where the next fetch may start: the baseline's own second (1 while there is none).
    qint64 fetchFrom() const;
    bool hasBaseline() const { return started; }

    // A page of the newest incidents. The first one sets the baseline (none yet when the
    // device has no incidents); each later one gives the count.
    void take(const QList<Incident> &page);
    int count() const { return newCount; }
    // The incidents seen so far are known: the baseline moves to the newest of them.
    void acknowledge();

private:
    struct Mark
    {
        std::optional<qint64> start; // nothing: no incident yet
        QSet<QString> ids;           // the incidents that began in that second
    };
    static Mark newestOf(const QList<Incident> &page);
    bool isNew(const Incident &incident) const;

    bool started = false;
    Mark baseline;
    Mark newestSeen;
    int newCount = 0;
};
