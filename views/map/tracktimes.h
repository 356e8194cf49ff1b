#pragma once

#include <QList>

#include <vector>

// When the vehicle was where: the track points ordered by their times, so that the point for
// a moment of the incident chart is found by a binary search, whatever the track's length.
//
// Only points with a finite time take part. A device's clock can step back, so the times are
// not taken to be in order: the point for a moment is the one whose time is the latest at or
// before it, and of several points with that time the last in track order.
class TrackTimes
{
public:
    TrackTimes() = default;
    // `times` index-aligned with the track's points.
    explicit TrackTimes(const QList<double> &times);

    // The track index of the point where the vehicle was at `time`: the last point whose time
    // is at or before it; -1 before the first point's time, for a time that is not a number,
    // or when no point has a time.
    int pointAt(double time) const;

    bool isEmpty() const { return times.empty(); }

private:
    // Finite times in ascending order, ties in track order, and the point each belongs to.
    std::vector<double> times;
    std::vector<int> points;
};
