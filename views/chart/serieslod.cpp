#include "views/chart/serieslod.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Of two extremes, the one further out; the earlier one (`a`) on a tie or when `b` has none.
quint32 lower(const QCPGraphData *points, quint32 a, quint32 b)
{
    if (a == SeriesLod::kNone)
        return b;
    if (b == SeriesLod::kNone)
        return a;
    return points[b].value < points[a].value ? b : a;
}

quint32 higher(const QCPGraphData *points, quint32 a, quint32 b)
{
    if (a == SeriesLod::kNone)
        return b;
    if (b == SeriesLod::kNone)
        return a;
    return points[b].value > points[a].value ? b : a;
}

bool sameSample(const QCPGraphData &a, const QCPGraphData &b)
{
    // Bit for bit, so that NaN values compare equal to themselves.
    return std::memcmp(&a, &b, sizeof(QCPGraphData)) == 0;
}

// Gathers the samples of one pixel column and hands on its first, lowest, highest and last.
class Columns
{
public:
    Columns(const QCPGraphData *points, const std::function<double(double)> &pixelOf,
            QVector<QCPGraphData> *out)
        : points(points)
        , pixelOf(pixelOf)
        , out(out)
    {}

    // Samples first..last, whose extremes are min and max.
    void add(qsizetype first, qsizetype last, quint32 min, quint32 max)
    {
        const double pixel = pixelOf(points[first].key);
        // A key without a pixel stays in the column at hand.
        const qint64 at = std::isfinite(pixel) ? qint64(std::floor(std::clamp(pixel, -1e12, 1e12)))
                                               : (open ? column : LLONG_MIN);
        if (!open || at != column) {
            flush();
            open = true;
            column = at;
            firstIndex = first;
            minIndex = min;
            maxIndex = max;
        } else {
            minIndex = lower(points, minIndex, min);
            maxIndex = higher(points, maxIndex, max);
        }
        lastIndex = last;
    }

    void flush()
    {
        if (!open)
            return;
        qsizetype picked[4] = {firstIndex, lastIndex, firstIndex, firstIndex};
        int n = 2;
        if (minIndex != SeriesLod::kNone)
            picked[n++] = qsizetype(minIndex);
        if (maxIndex != SeriesLod::kNone)
            picked[n++] = qsizetype(maxIndex);
        std::sort(picked, picked + n);
        const qsizetype *end = std::unique(picked, picked + n);
        for (const qsizetype *i = picked; i != end; ++i)
            out->append(points[*i]);
        open = false;
    }

private:
    const QCPGraphData *points;
    const std::function<double(double)> &pixelOf;
    QVector<QCPGraphData> *out;
    bool open = false;
    qint64 column = 0;
    qsizetype firstIndex = 0;
    qsizetype lastIndex = 0;
    quint32 minIndex = SeriesLod::kNone;
    quint32 maxIndex = SeriesLod::kNone;
};

} // namespace

void SeriesLod::clear()
{
    levels.clear();
    samples = 0;
}

void SeriesLod::build(const QCPGraphData *points, qsizetype count)
{
    clear();
    // Sized once, so that a long history is not copied as its levels grow.
    for (qsizetype buckets = count >> kFinestShift; buckets > 0; buckets >>= 1) {
        levels.emplace_back();
        levels.back().reserve(size_t(buckets));
    }
    extend(points, count);
}

void SeriesLod::extend(const QCPGraphData *points, qsizetype count)
{
    // Indexes are kept in 32 bits: far beyond what a reply within the client's limit holds.
    count = std::min<qsizetype>(count, qsizetype(kNone));
    if (levels.empty())
        levels.emplace_back();
    for (qsizetype first = qsizetype(levels.front().size()) << kFinestShift;
         first + kFinestBucket <= count; first += kFinestBucket) {
        Bucket bucket;
        for (qsizetype i = first; i < first + kFinestBucket; ++i) {
            if (std::isnan(points[i].value))
                continue;
            bucket.min = lower(points, bucket.min, quint32(i));
            bucket.max = higher(points, bucket.max, quint32(i));
        }
        levels.front().push_back(bucket);
        complete(points, 0);
    }
    samples = std::max(samples, count);
}

// A bucket of `level` was just completed: with its left neighbour it completes one of the
// next level.
void SeriesLod::complete(const QCPGraphData *points, int level)
{
    for (; levels[size_t(level)].size() % 2 == 0; ++level) {
        const std::vector<Bucket> &from = levels[size_t(level)];
        const Bucket &a = from[from.size() - 2];
        const Bucket &b = from[from.size() - 1];
        const Bucket merged{lower(points, a.min, b.min), higher(points, a.max, b.max)};
        if (levels.size() == size_t(level) + 1)
            levels.emplace_back();
        levels[size_t(level) + 1].push_back(merged);
    }
}

qsizetype SeriesLod::memoryBytes() const
{
    qsizetype bytes = 0;
    for (const std::vector<Bucket> &l : levels)
        bytes += qsizetype(l.capacity() * sizeof(Bucket));
    return bytes;
}

bool SeriesLod::reduce(const QCPGraphData *points, qsizetype begin, qsizetype end, double columns,
                       const std::function<double(double)> &pixelOf,
                       QVector<QCPGraphData> *out) const
{
    end = std::min(end, samples);
    if (begin >= end || !(columns > 0))
        return false;
    const double inView = double(end - begin);
    int level = levelCount() - 1;
    while (level >= 0 && inView / double(bucketSize(level)) < 2 * columns)
        --level;
    if (level < 0)
        return false;

    Columns column(points, pixelOf, out);
    // From the bucket that holds `begin`; past the level's last complete bucket (the newest
    // samples), finer levels and then single samples carry on.
    qsizetype i = begin & ~(bucketSize(level) - 1);
    while (i < end) {
        while (level >= 0 &&
               (i >> (kFinestShift + level)) >= qsizetype(levels[size_t(level)].size()))
            --level;
        if (level < 0) {
            const quint32 only = std::isnan(points[i].value) ? kNone : quint32(i);
            column.add(i, i, only, only);
            ++i;
            continue;
        }
        const Bucket &bucket = levels[size_t(level)][size_t(i >> (kFinestShift + level))];
        column.add(i, i + bucketSize(level) - 1, bucket.min, bucket.max);
        i += bucketSize(level);
    }
    column.flush();
    return true;
}

LodGraph::LodGraph(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPGraph(keyAxis, valueAxis)
{}

void LodGraph::rebuildLod()
{
    builtOver = nullptr;
    syncLod();
}

const SeriesLod &LodGraph::lod() const
{
    syncLod();
    return levels;
}

QVector<QCPGraphData> LodGraph::lineDataInView() const
{
    QVector<QCPGraphData> line;
    QCPGraphDataContainer::const_iterator begin;
    QCPGraphDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
    if (begin != end)
        getOptimizedLineData(&line, begin, end);
    return line;
}

void LodGraph::syncLod() const
{
    const QCPGraphDataContainer *data = mDataContainer.data();
    const qsizetype count = data->size();
    const QCPGraphData *points = count > 0 ? &*data->constBegin() : nullptr;
    const qsizetype seen = levels.sampleCount();
    if (data == builtOver && count == 0 && seen == 0)
        return;
    // Replaced data may differ anywhere; appended data leave the samples seen before alone.
    const bool appended = data == builtOver && seen > 0 && count >= seen &&
                          sameSample(points[0], firstSeen) &&
                          sameSample(points[seen - 1], lastSeen);
    if (appended && count == seen)
        return;
    if (appended)
        levels.extend(points, count);
    else
        levels.build(points, count);
    builtOver = data;
    if (count > 0) {
        firstSeen = points[0];
        lastSeen = points[levels.sampleCount() - 1];
    }
}

void LodGraph::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                    const QCPGraphDataContainer::const_iterator &begin,
                                    const QCPGraphDataContainer::const_iterator &end) const
{
    QCPAxis *keyAxis = mKeyAxis.data();
    if (!lineData || !keyAxis || !useLevels) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    syncLod();
    const QCPGraphDataContainer::const_iterator first = mDataContainer->constBegin();
    const QRect area = keyAxis->axisRect()->rect();
    const double columns = keyAxis->orientation() == Qt::Horizontal ? area.width() : area.height();
    lineData->clear();
    const auto pixelOf = [keyAxis](double key) { return keyAxis->coordToPixel(key); };
    if (!levels.reduce(&*first, begin - first, end - first, columns, pixelOf, lineData))
        QCPGraph::getOptimizedLineData(lineData, begin, end);
}
