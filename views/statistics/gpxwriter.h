#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

class QIODevice;

// The vehicle's track as GPX 1.1, for the tools a workshop or an insurer opens it in (Google
// Earth, QGIS, a GPS unit's software): one track, one segment per stretch between gaps in
// time, coordinates with 7 decimals (about a centimetre), times in UTC.
namespace gpxwriter {

// Two timed points further apart than this many times the track's usual (median) spacing,
// and never less than kMinGapSecs, lie across a gap: the vehicle was off, and a tool that
// joins them would draw a road it never took.
constexpr double kSpacingFactor = 10.0;
constexpr double kMinGapSecs = 60.0;

// The gap threshold of `times` (NaN: no time), taken from the spacings between neighbouring
// timed points in track order.
double gapThreshold(const QList<double> &times);

// Track indices where a new segment begins (the first is always 0); empty for no valid
// points. A point without a time stays in the segment it follows.
QList<int> segmentStarts(const QVariantList &points, const QList<double> &times);

// "2024-03-05T09:07:00Z" (milliseconds only when the time has them); empty for a time that
// is not a number or lies outside the years 1 to 9999.
QString utcTime(double secs);

// Writes the document. `points` holds QGeoCoordinate values; invalid ones are left out.
// `times` index-aligned with them (NaN: no time), or of another length: no times at all.
// False when the device refused part of it.
bool write(QIODevice &out, const QString &trackName, const QVariantList &points,
           const QList<double> &times, const QString &creator);

} // namespace gpxwriter
