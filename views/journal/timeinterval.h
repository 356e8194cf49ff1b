#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

// The time-interval choice of the journal and incidents tabs, turned into the start and
// end seconds of a query. Calendar dates are Moscow dates (the vehicle's reference time),
// day bounds are in the computer's local time zone.
namespace timeinterval {

inline const QString kAllTime = QStringLiteral("За всё время");
inline const QString kToday = QStringLiteral("За сегодня");
inline const QString kYesterday = QStringLiteral("За вчера");
inline const QString kLastSevenDays = QStringLiteral("За последние 7 дней");

// The combo box entries, the first being the default.
QStringList texts();

struct Interval
{
    qint64 start = 1; // seconds since the epoch; 1, not 0, stands for "all time"
    qint64 end = 0;
};

// The zone whose calendar date counts. Moscow has kept UTC+03:00 without daylight saving
// since 2014, so a fixed offset stands in when the system lacks the zone definition.
QTimeZone dateZone(const QByteArray &ianaId = QByteArrayLiteral("Europe/Moscow"));

// Any text other than the four above counts as all time.
Interval forText(const QString &text, const QDateTime &now = QDateTime::currentDateTime(),
                 const QTimeZone &zone = dateZone());

} // namespace timeinterval
