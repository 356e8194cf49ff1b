/*
 * Reduces a sensor series to incident figures and formats numbers and durations as Russian-locale
 * texts. over keeps the samples inside the span, sorts them by time and derives the count, the
 * extremes, the mean and, given limits, the time spent beyond them.
 */
#include "views/statistics/incidentfigures.h"

#include "api/plotdata.h"
#include "views/chart/seriesgaps.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace incidentfigures {

Figures over(const PlotData &series, double start, double end,
             const std::optional<AlarmLimits> &limits)
{
    std::vector<QCPGraphData> inSpan;
    for (const QCPGraphData &p : series.points) {
        // The span is closed at both ends; samples with a non-finite value are not counted.
        if (p.key >= start && p.key <= end && std::isfinite(p.value))
            inSpan.push_back(p);
    }
    Figures f;
    // With no samples in the span, the Figures come back as default-constructed.
    if (inSpan.empty())
        return f;
    std::stable_sort(inSpan.begin(), inSpan.end(),
                     [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
    f.samples = int(inSpan.size());
    f.lowest = f.highest = inSpan.front().value;
    double sum = 0;
    for (const QCPGraphData &p : inSpan) {
        f.lowest = std::min(f.lowest, p.value);
        f.highest = std::max(f.highest, p.value);
        sum += p.value;
    }
    f.mean = sum / double(inSpan.size());
    if (limits) {
        const double gap = seriesgaps::threshold(inSpan.data(), qsizetype(inSpan.size()));
        for (size_t i = 0; i + 1 < inSpan.size(); ++i) {
            const QCPGraphData &a = inSpan[i];
            const QCPGraphData &b = inSpan[i + 1];
            // Each step's interval counts by its first sample: with limits 0 to 10 and samples (0,
            // 5), (10, 15), (20, 5), only the step from 10 to 20 counts, 10 seconds. A step that
            // seriesgaps::isGap reports as a gap adds nothing.
            const bool beyond = a.value < limits->lower || a.value > limits->upper;
            if (beyond && !seriesgaps::isGap(a.key, b.key, gap))
                f.secondsBeyond += b.key - a.key;
        }
    }
    return f;
}

QString numberText(double value)
{
    QLocale locale(QLocale::Russian, QLocale::Russia);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const double rounded = std::round(value * 100) / 100;
    // Rounded to hundredths first, so -0.004 becomes -0 and is written as 0, not "-0,00". Trailing
    // zeros then go: 12.50 gives "12,5" and 3.00 ends as "3".
    QString text = locale.toString(rounded == 0 ? 0.0 : rounded, 'f', 2);
    if (text.contains(locale.decimalPoint())) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(locale.decimalPoint()))
            text.chop(locale.decimalPoint().size());
    }
    return text;
}

QString valueText(double value, const QString &unit)
{
    return unit.isEmpty() ? numberText(value) : numberText(value) + QLatin1Char(' ') + unit;
}

QString durationText(double seconds)
{
    // Negative, NaN and infinite inputs read as 0 seconds, "0 с". Example: 3725 gives "1 ч 02 мин"
    // with the seconds dropped, and 65 gives "1 мин 5 с".
    const qint64 total = seconds > 0 && std::isfinite(seconds) ? qint64(std::llround(seconds)) : 0;
    const qint64 days = total / 86400;
    const qint64 hours = total % 86400 / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 secs = total % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (days > 0)
        return QStringLiteral("%1 д %2 ч %3 мин").arg(days).arg(hours).arg(two(minutes));
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин").arg(hours).arg(two(minutes));
    if (minutes > 0)
        return secs == 0 ? QStringLiteral("%1 мин").arg(minutes)
                         : QStringLiteral("%1 мин %2 с").arg(minutes).arg(secs);
    return QStringLiteral("%1 с").arg(secs);
}

} // namespace incidentfigures
