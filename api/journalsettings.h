#pragma once

#include "api/apitypes.h"

#include <QList>

// The journal tab's current query: kept so that further pages reuse the same filter.
class JournalSettings
{
public:
    JournalSettings() = default;
    JournalSettings(const GroupsWithSensors &groupsWithSensors, qint64 start_time, qint64 end_time,
                    bool cmp, const QList<int> &status)
        : groupsWithSensors(groupsWithSensors)
        , start_time(start_time)
        , end_time(end_time)
        , cmp(cmp)
        , status(status)
    {}

    GroupsWithSensors groupsWithSensors;
    qint64 start_time = 0; // seconds since the epoch
    qint64 end_time = 0;
    bool cmp = false;  // true sorts by threat level, false by time
    QList<int> status; // threat levels to include; empty means all
};
