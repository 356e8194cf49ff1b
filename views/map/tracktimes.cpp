/*
 * Indexes a track's points by time. The constructor keeps the indices with finite times and
 * stable-sorts them by time, so equal times stay in track order. pointAt binary-searches that
 * order.
 */
#include "views/map/tracktimes.h"

#include <algorithm>
#include <cmath>

TrackTimes::TrackTimes(const QList<double> &given)
{
    std::vector<int> order;
    order.reserve(std::size_t(given.size()));
    for (int i = 0; i < given.size(); ++i) {
        if (std::isfinite(given.at(i)))
            order.push_back(i);
    }
    // A track is nearly always in order already; the check saves the sort.
    const auto earlier = [&given](int a, int b) { return given.at(a) < given.at(b); };
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::stable_sort(order.begin(), order.end(), earlier);
    times.reserve(order.size());
    for (const int i : order)
        times.push_back(given.at(i));
    points = std::move(order);
}

int TrackTimes::pointAt(double time) const
{
    if (std::isnan(time))
        return -1;
    // Example: times 10, 20, 20 and time 20 give the second 20's point; time 5 gives -1.
    const auto after = std::upper_bound(times.begin(), times.end(), time);
    if (after == times.begin())
        return -1;
    return points[std::size_t(after - times.begin()) - 1];
}
