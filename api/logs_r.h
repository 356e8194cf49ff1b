#pragma once

#include <QString>

#include <optional>

class QJsonObject;

// One journal entry as the journal tab shows it.
class LogsR
{
public:
    // Fills the record from one element of "logs"; a member that is missing or of
    // another JSON type leaves its field as it was.
    void parseResponse(const QJsonObject &json);

    QString getMark() const { return mark; }
    QString getMessage() const { return message; }
    QString getSensorGroup() const { return sensor_group; }
    QString getSensorId() const { return sensor_id; }
    QString getSerial() const { return serial; }
    // Made when asked: most readers of a page never show it.
    QString getTime() const;
    int getThreatLevel() const { return threat_level; }
    // The moment getTime() shows, in seconds since the epoch, for a reader that needs more
    // than the display text (an export's ISO 8601 time); present exactly when getTime() is
    // not empty.
    std::optional<qint64> getEpochTime() const { return epochTime; }

    // Display pattern of getTime(), in the computer's local time zone.
    static constexpr const char *kTimeFormat = "HH:mm dd.MM.yyyy";

private:
    QString mark;
    QString message;
    QString sensor_group;
    QString sensor_id;
    QString serial;
    // An entry without a usable level reads as debug (0), the least alarming known
    // level, rather than as a value the journal would show as an emergency.
    int threat_level = 0;
    std::optional<qint64> epochTime; // none when the reply had no usable time
};
