#pragma once

#include "api/apitypes.h"

// The incidents tab's current query: kept so that further pages reuse the same filter.
class AlarmSettings
{
public:
    AlarmSettings() = default;
    AlarmSettings(const GroupsWithSensors &groupsWithSensors, qint64 start_time, qint64 end_time)
        : groupsWithSensors(groupsWithSensors)
        , start_time(start_time)
        , end_time(end_time)
    {}

    GroupsWithSensors groupsWithSensors;
    qint64 start_time = 0; // seconds since the epoch
    qint64 end_time = 0;
};
