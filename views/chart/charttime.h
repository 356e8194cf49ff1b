#pragma once

#include <QByteArray>
#include <QDate>
#include <QSharedPointer>
#include <QString>
#include <QTime>

#include <limits>
#include <optional>

class QCPAxisTickerDateTime;

// The chart's times as the operator's wall clock shows them: the axis, the readout and the
// exports all take their texts from here.
namespace charttime {

// A key's wall time in the computer's time zone and its offset from UTC, both read from the
// C library's tz database in one go: Qt 6.4 takes the offset separately and gets it wrong
// in the hour after a zone changes its standard offset. Nothing for keys that are not
// finite or fall outside the years 1 to 9999.
struct LocalTime
{
    QDate date;
    QTime time;
    int offsetSecs = 0;
};
std::optional<LocalTime> localTime(double key);
// The wall time in QDateTime's `format`; empty outside the years 1 to 9999.
QString localTimeText(double key, const QString &format);
// A date-time ticker whose labels are localTimeText().
QSharedPointer<QCPAxisTickerDateTime> makeTimeTicker();

// "2024-03-31T03:30:00+02:00": local time with its offset from UTC, milliseconds only when
// the key has them; empty outside the years 1 to 9999. Keys are seconds since the epoch.
QString isoLocalTime(double key);

// isoLocalTime for a long run of keys in order. Asking the system for the local offset
// is the slow part, so it is asked twice per hour of data (at its start and end) and per
// sample only within an hour in which the clocks change.
class IsoLocalWriter
{
public:
    void append(QByteArray &out, double key);

private:
    static int offsetAt(qint64 ms);
    static void appendTwoDigits(QByteArray &out, int n)
    {
        out += char('0' + n / 10);
        out += char('0' + n % 10);
    }

    qint64 hour = std::numeric_limits<qint64>::min();
    int hourOffset = 0;
    bool steadyHour = false;
    qint64 day = std::numeric_limits<qint64>::min();
    int dayOffset = 0;
    bool usable = false;
    char datePart[40] = {};
    char offsetPart[16] = {};
};

} // namespace charttime
