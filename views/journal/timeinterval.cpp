#include "views/journal/timeinterval.h"

#include <QDate>
#include <QTime>

namespace timeinterval {

namespace {
constexpr int kMoscowOffsetSecs = 3 * 3600;

qint64 localStartOfDay(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}
} // namespace

QStringList texts()
{
    return {kAllTime, kToday, kYesterday, kLastSevenDays};
}

QTimeZone dateZone(const QByteArray &ianaId)
{
    if (QTimeZone::isTimeZoneIdAvailable(ianaId)) {
        const QTimeZone zone(ianaId);
        if (zone.isValid())
            return zone;
    }
    return QTimeZone(kMoscowOffsetSecs);
}

Interval forText(const QString &text, const QDateTime &now, const QTimeZone &zone)
{
    const QDate date = now.toTimeZone(zone).date();
    const qint64 nowSecs = now.toSecsSinceEpoch();

    if (text == kToday)
        return {localStartOfDay(date), nowSecs};
    if (text == kYesterday) {
        // A day with a daylight-saving change has 23 or 25 hours: its end is its own last
        // second, not a fixed 86399 s after its start.
        const QDate yesterday = date.addDays(-1);
        return {localStartOfDay(yesterday), yesterday.endOfDay(Qt::LocalTime).toSecsSinceEpoch()};
    }
    if (text == kLastSevenDays)
        return {localStartOfDay(date.addDays(-6)), nowSecs};
    return {1, nowSecs};
}

} // namespace timeinterval
