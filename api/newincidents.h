#pragma once

#include "api/apitypes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class HttpClient;
class QJsonObject;

// Counts the incidents the device lists for the first time after a baseline: the moment
// the console connected or the operator last acknowledged. A device lists an incident only
// once it has lasted its cooldown, and with its true start, so a new incident may well have
// begun before the newest one already known: what makes it new is that it was not listed
// before, whatever its start. The incidents are asked for by their start within a look-back
// from the device's newest start, wide enough for any cooldown; the device's clock alone
// places it, never the console's, and when the device's clock steps back the look-back
// follows it. The count comes from the page of the newest incidents, read locally.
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
    // Starts this far before the device's newest are still asked for: an incident listed
    // after its cooldown, or after the device's clock was set back by up to this.
    static constexpr qint64 kLookBackSecs = 2 * 3600;

    // The newest incidents of `sensors` that may have begun at `from` or later, newest
    // first; nothing when the request failed.
    static std::optional<QList<Incident>> fetch(HttpClient *client,
                                                const GroupsWithSensors &sensors, qint64 from);
    static QList<Incident> parsePage(const QJsonObject &reply);
    // The console's clock, milliseconds since the epoch, for the far bound of a query only;
    // tests pin it (an empty function restores the system clock).
    static void setClock(std::function<qint64()> msecsSinceEpoch);

    // Where the next fetch may start: the look-back before the device's newest start (1
    // while there is none).
    qint64 fetchFrom() const;
    bool hasBaseline() const { return started; }

    // A page of the newest incidents, as fetched from fetchFrom(). The first one sets the
    // baseline; each later one gives the count.
    void take(const QList<Incident> &page);
    int count() const { return newCount; }
    // The incidents seen so far are known: from now on only later listings count.
    void acknowledge();

private:
    static QString keyOf(const Incident &incident);
    // Forgets what lies before the look-back: the device is not asked for it again.
    void forgetOld();

    bool started = false;
    // The newest start the device has listed, or that of the newest incident it listed for
    // the first time when that one began earlier (its clock stepped back).
    std::optional<qint64> anchor;
    // Listed before the baseline, by key, with their starts.
    QHash<QString, qint64> known;
    // Listed since the baseline, counted until acknowledged.
    QHash<QString, qint64> unseen;
    int newCount = 0;
};
