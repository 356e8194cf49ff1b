#pragma once

#include <QString>

#include <optional>

class QJsonObject;

// One incident as the incidents tab shows it. Times are "dd.MM.yyyy HH:mm" in the
// computer's local time zone: the date in the first ten characters, the time from the
// twelfth on.
class AlarmR
{
public:
    // Fills the record from one element of "alarms".
    void parseResponse(const QJsonObject &json);

    QString getEndTime() const { return end_time; }
    QString getMark() const { return mark; }
    QString getSensorGroup() const { return sensor_group; }
    QString getSensorId() const { return sensor_id; }
    QString getSerial() const { return serial; }
    QString getStartTime() const { return start_time; }
    // The moments behind the two texts, in seconds since the epoch, for a reader that needs
    // more than the display texts (an export's ISO 8601 times); each present exactly when
    // its text is not empty.
    std::optional<qint64> getStartEpoch() const { return startEpoch; }
    std::optional<qint64> getEndEpoch() const { return endEpoch; }

    static constexpr const char *kTimeFormat = "dd.MM.yyyy HH:mm";

private:
    QString end_time; // empty while the incident lasts
    QString mark;
    QString sensor_group;
    QString sensor_id;
    QString serial;
    QString start_time;
    std::optional<qint64> startEpoch;
    std::optional<qint64> endEpoch;
};
