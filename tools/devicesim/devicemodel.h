#pragma once

#include "tools/devicesim/recordquery.h"
#include "tools/devicesim/signalsource.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace devicesim {

struct Incident
{
    qint64 start = 0;
    qint64 end = -1; // first second back in range; -1 while it lasts
    QString group;
    QString sensor;
    bool high = true; // left through the upper bound
};

struct LogEntry
{
    qint64 time = 0;
    int level = 0; // 0 debug, 1 information, 2 warning, 3 error, 4 emergency
    QString group;
    QString sensor;
    QString message;
    QString mark;
};

// The simulated device: its settings document is the single source of its configuration;
// sensor list, tree, history, incidents, journal and track are derived from it, the seed
// and the clock. Nothing but the document is stored.
class DeviceModel
{
public:
    explicit DeviceModel(quint64 seed = 1, int historyHours = 24);

    // Seconds since the epoch; tests pin it.
    void setClock(std::function<qint64()> clock);
    qint64 now() const;
    qint64 historyStart() const; // oldest second the history holds
    int historyHours() const { return hours; }

    static QJsonObject defaultSettings();
    const QJsonObject &settings() const { return document; }
    void setSettings(const QJsonObject &document);

    QStringList groupKeys() const;
    // Every entry of the group's settings, "*NAME" included, with live values.
    QJsonObject sensorList(const QString &group) const;
    QJsonObject sensorsTree() const;
    // {"data": [...], "timestamp": [...]} at 1 Hz over [start, end] within the history.
    QByteArray seriesJson(const QString &group, const QString &sensor, qint64 start,
                          qint64 end) const;
    // {"time": [...], "latitude": [...], "longitude": [...]} every 10 s over [start, end].
    QByteArray pointsJson(qint64 start, qint64 end) const;

    // Both oldest first, within the history window, for sensors the document holds.
    std::vector<Incident> incidents();
    std::vector<LogEntry> journal();
    static Record toRecord(const Incident &incident);
    static Record toRecord(const LogEntry &entry);
    QJsonObject toJson(const Incident &incident) const;
    QJsonObject toJson(const LogEntry &entry) const;

    // The history sample of a sensor at `t`; false when it has none.
    bool sample(const QString &group, const QString &sensor, qint64 t, double *value) const;
    // Runs the threshold scan over the whole history now instead of on the first query.
    void warmUp();

    // Incidents closer than this are one incident: noise at the edge of a threshold
    // should not flood the journal.
    static constexpr int kMergeGap = 30;
    static constexpr int kMaxRepeats = 20; // repeated-error entries per incident

private:
    struct Sensor
    {
        QString group;
        QString id;
        QJsonObject entry;
        SensorProfile profile;
        quint64 salt = 0;
        bool marker = false; // "*NAME", and the "*SYSTEM" group's entries: no measurements
        bool alarm = false;
        double lower = 0;
        double upper = 0;
        int cooldown = 0;
        int slippage = 0;
        QString name;
        QString unit;
    };
    struct Run
    {
        qint64 first;
        qint64 last;
        bool high;
    };
    struct RunCache
    {
        bool valid = false;
        double lower = 0;
        double upper = 0;
        qint64 until = 0; // last second scanned
        std::vector<Run> runs;
    };

    const Sensor *find(const QString &group, const QString &sensor) const;
    double liveValue(const Sensor &s) const;
    void scan(const Sensor &s, RunCache &cache, qint64 from, qint64 to) const;
    RunCache &runsFor(const Sensor &s);
    QString serial() const;
    QString formatValue(double v) const;

    SignalSource source;
    quint64 seed;
    int hours;
    std::function<qint64()> clock;
    QJsonObject document;
    std::vector<Sensor> sensors;
    QHash<QString, int> sensorIndex; // "group/id"
    QStringList groups;
    QHash<QString, QString> groupNames;
    QHash<QString, RunCache> runCaches;
};

} // namespace devicesim
