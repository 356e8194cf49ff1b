/*
 * Finds the spacing beyond which neighbouring samples count as a gap: the median of the key
 * spacings, times kSpacingFactor, never below kMinGapSecs.
 */
#include "views/chart/seriesgaps.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace seriesgaps {

double threshold(const QCPGraphData *points, qsizetype count)
{
    if (count < 2)
        return kMinGapSecs;
    // Every spacing of a short series; of a long one, an even spread of them.
    const qsizetype spacings = count - 1;
    // 200000 samples give 199999 spacings; divided by 65536 this is 3, so every third spacing is
    // read.
    const qsizetype stride = std::max<qsizetype>(1, spacings / kMaxSampledSpacings);
    std::vector<double> sample;
    sample.reserve(size_t(std::min(spacings, kMaxSampledSpacings) + 1));
    for (qsizetype i = 0; i + 1 < count; i += stride) {
        const double d = points[i + 1].key - points[i].key;
        if (std::isfinite(d) && d >= 0.0)
            sample.push_back(d);
    }
    if (sample.empty())
        return kMinGapSecs;
    const auto middle = sample.begin() + std::ptrdiff_t(sample.size() / 2);
    // With an even number of spacings this takes the upper of the two middle values.
    std::nth_element(sample.begin(), middle, sample.end());
    // A median of 1 s gives 10 s, raised to the 60 s minimum.
    return std::max(kMinGapSecs, kSpacingFactor * *middle);
}

} // namespace seriesgaps
