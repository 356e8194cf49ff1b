#pragma once

#include <QtGlobal>

class QCPGraphData;

// Where a series has a hole: a vehicle switched off overnight leaves hours between two
// neighbouring samples of a 1 Hz history. Joining them draws a ramp that never happened and
// a readout inside the hole would show a value nobody measured. Two neighbours further apart
// than the threshold are not joined.
namespace seriesgaps {

// A gap is more than this many times the series' usual (median) spacing ...
constexpr double kSpacingFactor = 10.0;
// ... and never shorter than a minute, so that a sensor sampled irregularly is not cut up.
constexpr double kMinGapSecs = 60.0;
// The median is read off at most this many spacings spread evenly over the series, so that
// the cost of a load does not grow with a history of millions of samples.
constexpr qsizetype kMaxSampledSpacings = 1 << 16;

// The spacing beyond which two neighbouring samples of `points` (sorted by key) lie across
// a gap. Keys that are not finite are skipped; with fewer than two finite keys the threshold
// is the minimum gap.
double threshold(const QCPGraphData *points, qsizetype count);

// True when `a` and `b` (a before b) lie further apart than `threshold`.
inline bool isGap(double aKey, double bKey, double threshold)
{
    return bKey - aKey > threshold;
}

} // namespace seriesgaps
