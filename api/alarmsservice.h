#pragma once

#include "api/alarm_r.h"
#include "api/apitypes.h"
#include "api/checkedreply.h"

#include <QList>
#include <QObject>

class HttpClient;
class QJsonObject;

// Counts and pages of the device's incidents.
class AlarmsService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlarmsService)

public:
    explicit AlarmsService(HttpClient *client, QObject *parent = nullptr);

    // Incidents matching the filter; 0 on failure.
    int getAlarmsAmount(const GroupsWithSensors &groupsWithSensors, qint64 start, qint64 end);
    // One page (pageNum from 1), ordered by the device by start time.
    QList<AlarmR> getAlarms(const GroupsWithSensors &groupsWithSensors, qint64 start, qint64 end,
                            int pageNum, int pageSize);
    // The same two requests for a reader that must tell a failed or unusable reply from
    // an empty result; their values are what the two above return.
    Checked<int> countAlarms(const GroupsWithSensors &groupsWithSensors, qint64 start,
                             qint64 end);
    Checked<QList<AlarmR>> fetchAlarms(const GroupsWithSensors &groupsWithSensors, qint64 start,
                                       qint64 end, int pageNum, int pageSize);
    // The incidents of a page reply.
    static QList<AlarmR> parseAlarms(const QJsonObject &reply);

private:
    HttpClient *httpClient = nullptr;
};
