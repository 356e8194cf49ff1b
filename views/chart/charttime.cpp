/*
 * Turns chart keys (seconds since the epoch) into the computer's local wall-clock time through
 * localtime_r, and formats that time for axis labels, single ISO 8601 texts and bulk exports.
 * localTime is the one place that reads the time zone. localTimeText and the ticker format its
 * wall fields, and isoLocalTime adds the UTC offset. IsoLocalWriter keeps the offset of the
 * current hour and the date and offset texts of the current day between calls, so it asks the
 * system again only when a key leaves that hour or day.
 */
#include "views/chart/charttime.h"

#include <QDateTime>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace charttime {

namespace {

// Rounds the quotient toward minus infinity, where C++ `/` truncates toward zero: floorDiv(-1500,
// 1000) gives -1 from the division, then subtracts 1 because the remainder -500 is nonzero and the
// signs differ, so -2. `b` must not be zero.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Keys from a day before 0001-01-01 to a day after 9999-12-31 (UTC), so that every local
// time within the years 1 to 9999 is reached and key * 1000 stays far inside 64 bits.
constexpr double kFirstKey = -62135596800.0 - 86400.0;
constexpr double kLastKey = 253402300800.0 + 86400.0;

// Rejects NaN and infinities first, so the later multiplication by 1000 and llround only ever see
// values well inside 64 bits.
bool keyInRange(double key)
{
    return std::isfinite(key) && key >= kFirstKey && key < kLastKey;
}

// Drops any seconds left over after whole minutes: -12600 gives 210 minutes, so "-03:30".
QString offsetText(int offset)
{
    const int minutes = std::abs(offset) / 60;
    return (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Keeps the parent's tick placement and format string but takes the label text from localTimeText,
// ignoring the locale and the other arguments.
class TimeTicker : public QCPAxisTickerDateTime
{
protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        return localTimeText(tick, dateTimeFormat());
    }
};

} // namespace

std::optional<LocalTime> localTime(double key)
{
    if (!keyInRange(key))
        return std::nullopt;
    // Rounds to milliseconds before splitting, so a negative fraction lands in the earlier second:
    // key -0.25 gives ms -250, secs -1 and a millisecond part of 750.
    const qint64 ms = std::llround(key * 1000.0);
    const qint64 secs = floorDiv(ms, 1000);
    const std::time_t t = std::time_t(secs);
    std::tm parts{};
    if (!localtime_r(&t, &parts))
        return std::nullopt;
    const int year = parts.tm_year + 1900;
    // The key range reaches a day past either end, so the local year can still fall outside what
    // QDate and the formats accept.
    if (year < 1 || year > 9999)
        return std::nullopt;
    // A leap second of a "right/" zone shows as the second before it.
    return LocalTime{
        QDate(year, parts.tm_mon + 1, parts.tm_mday),
        QTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), int(ms - secs * 1000)),
        int(parts.tm_gmtoff)};
}

QString localTimeText(double key, const QString &format)
{
    const std::optional<LocalTime> local = localTime(key);
    if (!local)
        return {};
    // Only the wall fields are formatted; UTC keeps Qt from looking anything up.
    return QDateTime(local->date, local->time, Qt::UTC).toString(format);
}

QSharedPointer<QCPAxisTickerDateTime> makeTimeTicker()
{
    return QSharedPointer<QCPAxisTickerDateTime>(new TimeTicker);
}

QString isoLocalTime(double key)
{
    const std::optional<LocalTime> local = localTime(key);
    if (!local)
        return {};
    // A key such as 12.5 has 500 ms and gets ".zzz"; a key of exactly 12 does not.
    const bool withMs = local->time.msec() != 0;
    // ISO 8601 offsets have whole minutes; an old local mean time does not.
    if (local->offsetSecs % 60 != 0) {
        // With an offset such as 9017 seconds there is no valid local form, so the same instant is
        // written in UTC with a 'Z' suffix.
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(std::llround(key * 1000.0), Qt::UTC);
        return utc.toString(withMs ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                   : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }
    return QDateTime(local->date, local->time, Qt::UTC)
               .toString(withMs ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")
                                : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           offsetText(local->offsetSecs);
}

namespace {

constexpr qint64 kHourMs = 3600000;
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01

} // namespace

void IsoLocalWriter::append(QByteArray &out, double key)
{
    if (!keyInRange(key))
        return; // an empty time text, as isoLocalTime gives
    const qint64 ms = std::llround(key * 1000.0);
    // Hours are counted on UTC milliseconds, so one hour's offset is shared by every key in it,
    // whatever the local clock shows.
    const qint64 hourIndex = floorDiv(ms, kHourMs);
    if (hourIndex != hour) {
        hour = hourIndex;
        hourOffset = offsetAt(hour * kHourMs);
        // When the offset at the hour's first and last millisecond agree, the whole hour is taken
        // as one offset; otherwise each key is looked up on its own.
        steadyHour = hourOffset == offsetAt(hour * kHourMs + kHourMs - 1);
    }
    const int offset = steadyHour ? hourOffset : offsetAt(ms);
    const qint64 localMs = ms + qint64(offset) * 1000;
    const qint64 localDay = floorDiv(localMs, kDayMs);
    // A changed offset also rebuilds the texts within the same local day, since offsetPart and
    // possibly the date differ.
    if (localDay != day || offset != dayOffset) {
        day = localDay;
        dayOffset = offset;
        // Day 0 is 1970-01-01, Julian day 2440588, so local day -1 is 1969-12-31.
        const QDate date = QDate::fromJulianDay(kEpochJulianDay + day);
        // Offsets with leftover seconds, and years outside 1 to 9999, go through isoLocalTime,
        // which gives the UTC form or an empty text.
        usable = offset % 60 == 0 && date.year() >= 1 && date.year() <= 9999;
        const int minutes = std::abs(offset) / 60;
        std::snprintf(datePart, sizeof datePart, "%04d-%02d-%02dT", date.year(), date.month(),
                      date.day());
        std::snprintf(offsetPart, sizeof offsetPart, "%c%02d:%02d", offset < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
    }
    if (!usable) {
        out += isoLocalTime(key).toLatin1();
        return;
    }
    // Always in [0, 86400000), because localDay is the floor of localMs.
    const int msOfDay = int(localMs - day * kDayMs);
    out += datePart;
    appendTwoDigits(out, msOfDay / 3600000);
    out += ':';
    appendTwoDigits(out, msOfDay / 60000 % 60);
    out += ':';
    appendTwoDigits(out, msOfDay / 1000 % 60);
    // 45 ms is written as '0' and then "45", giving ".045"; no fraction at all when the
    // millisecond part is zero.
    if (const int milli = msOfDay % 1000) {
        out += '.';
        out += char('0' + milli / 100);
        appendTwoDigits(out, milli % 100);
    }
    out += offsetPart;
}

int IsoLocalWriter::offsetAt(qint64 ms)
{
    // Floors to the whole second before asking localTime; a key outside its range counts as offset
    // 0.
    const std::optional<LocalTime> local = localTime(double(floorDiv(ms, 1000)));
    return local ? local->offsetSecs : 0;
}

} // namespace charttime
