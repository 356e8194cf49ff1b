#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace jsonread {

// Member names in ascending UTF-16 order, the order in which the device's maps are
// walked wherever the first or last match decides.
inline QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Copies a string member into field; any other member leaves field as it was.
inline void copyString(const QJsonObject &json, QLatin1String key, QString &field)
{
    const QJsonValue value = json.value(key);
    if (value.isString())
        field = value.toString();
}

// Whole seconds of a JSON number, any fraction dropped toward zero. False for anything
// that is not a number or does not fit 64 bits.
inline bool wholeSeconds(const QJsonValue &value, qint64 *seconds)
{
    if (!value.isDouble())
        return false;
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    // Exact for whole numbers beyond 2^53, which a double would round.
    const qint64 exact = value.toInteger(notWhole);
    if (exact != notWhole) {
        *seconds = exact;
        return true;
    }
    const double truncated = std::trunc(value.toDouble());
    if (!(truncated > -9.2e18 && truncated < 9.2e18))
        return false;
    *seconds = static_cast<qint64>(truncated);
    return true;
}

// A wire time as display text in the computer's local time zone; empty when the value
// is not a number or its local date lies outside the years 1 to 9999, which the
// four-digit year of the display patterns (and the views that cut the text at fixed
// places) cannot show. `secondsOut`, when given, receives the whole seconds shown,
// and only when the text is not empty.
inline QString localTimeText(const QJsonValue &value, const char *format,
                             qint64 *secondsOut = nullptr);

// The whole seconds localTimeText shows, without making the text: false where it would
// give none. The local date, dear to find, is looked at only near the ends of the years
// it can show.
inline bool shownSeconds(const QJsonValue &value, qint64 *secondsOut)
{
    // 0001-01-01 and 9999-12-31 UTC, widened by a day for any local offset; near them the
    // exact bound is checked on the local date.
    constexpr qint64 kDay = 86400;
    constexpr qint64 kFirstSecond = -62135596800 - kDay;
    constexpr qint64 kLastSecond = 253402300799 + kDay;
    qint64 seconds = 0;
    if (!wholeSeconds(value, &seconds) || seconds < kFirstSecond || seconds > kLastSecond)
        return false;
    if (seconds < kFirstSecond + 3 * kDay || seconds > kLastSecond - 3 * kDay) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
        const int year = local.date().year();
        if (!local.isValid() || year < 1 || year > 9999)
            return false;
    }
    *secondsOut = seconds;
    return true;
}

inline QString localTimeText(const QJsonValue &value, const char *format, qint64 *secondsOut)
{
    qint64 seconds = 0;
    if (!shownSeconds(value, &seconds))
        return QString();
    if (secondsOut)
        *secondsOut = seconds;
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QLatin1String(format));
}

} // namespace jsonread
