#pragma once

#include "api/apitypes.h"
#include "api/checkedreply.h"
#include "api/logs_r.h"

#include <QList>
#include <QObject>

class HttpClient;
class QJsonObject;

// Counts and pages of the device's event journal.
class JournalService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JournalService)

public:
    explicit JournalService(HttpClient *client, QObject *parent = nullptr);

    // Entries matching the filter; 0 on failure. Empty threatLevels means all levels.
    int getLogsAmount(const GroupsWithSensors &groupWithSensors, const QList<int> &threatLevels,
                      qint64 start, qint64 end);
    // One page (pageNum from 1) in the device's order: by threat level when cmp is true,
    // by time otherwise.
    QList<LogsR> getLogs(const GroupsWithSensors &groupWithSensors, const QList<int> &threatLevels,
                         bool cmp, qint64 start, qint64 end, int pageNum, int pageSize);
    // The same two requests for a reader that must tell a failed or unusable reply from
    // an empty result; their values are what the two above return.
    Checked<int> countLogs(const GroupsWithSensors &groupWithSensors,
                           const QList<int> &threatLevels, qint64 start, qint64 end);
    Checked<QList<LogsR>> fetchLogs(const GroupsWithSensors &groupWithSensors,
                                    const QList<int> &threatLevels, bool cmp, qint64 start,
                                    qint64 end, int pageNum, int pageSize);
    // The entries of a page reply.
    static QList<LogsR> parseLogs(const QJsonObject &reply);

private:
    HttpClient *httpClient = nullptr;
};
