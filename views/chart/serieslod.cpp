#include "views/chart/serieslod.h"

#include "views/chart/seriesgaps.h"

#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using Bucket = SeriesLod::Bucket;

// Takes `b`, the later of the two, into `acc`: the earlier extreme wins a tie.
inline void merge(Bucket &acc, const Bucket &b)
{
    if (b.min == SeriesLod::kNone)
        return;
    if (acc.min == SeriesLod::kNone) {
        acc = b;
        return;
    }
    if (b.low < acc.low) {
        acc.low = b.low;
        acc.min = b.min;
    }
    if (b.high > acc.high) {
        acc.high = b.high;
        acc.max = b.max;
    }
}

inline void mergeSample(Bucket &acc, const QCPGraphData *points, qsizetype i)
{
    const double v = points[i].value;
    if (std::isnan(v))
        return;
    if (acc.min == SeriesLod::kNone) {
        acc = Bucket{v, v, quint32(i), quint32(i)};
        return;
    }
    if (v < acc.low) {
        acc.low = v;
        acc.min = quint32(i);
    }
    if (v > acc.high) {
        acc.high = v;
        acc.max = quint32(i);
    }
}

bool sameSample(const QCPGraphData &a, const QCPGraphData &b)
{
    // Bit for bit, so that NaN values compare equal to themselves.
    return std::memcmp(&a, &b, sizeof(QCPGraphData)) == 0;
}

qint64 columnOf(double pixel)
{
    return qint64(std::floor(std::clamp(pixel, -1e12, 1e12)));
}

inline void prefetch(const void *p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    Q_UNUSED(p);
#endif
}

// One pixel column of the cut: its first and last sample and its extremes.
struct Cut
{
    qsizetype first = 0;
    qsizetype last = 0;
    quint32 min = SeriesLod::kNone;
    quint32 max = SeriesLod::kNone;
};

// Gathers the pieces of one pixel column at a time and keeps each finished column.
class Columns
{
public:
    explicit Columns(std::vector<Cut> *cuts)
        : cuts(cuts)
    {}

    // Samples first..last, all in pixel column `at`, with extremes `b`.
    void add(qsizetype first, qsizetype last, const Bucket &b, qint64 at)
    {
        if (!open || at != column) {
            flush();
            open = true;
            column = at;
            firstIndex = first;
            extremes = b;
        } else {
            merge(extremes, b);
        }
        lastIndex = last;
    }

    // One sample; a key without a pixel stays in the column at hand.
    void addSample(const QCPGraphData *points, qsizetype i, double pixel)
    {
        Bucket b;
        mergeSample(b, points, i);
        const qint64 at = std::isfinite(pixel) ? columnOf(pixel) : (open ? column : LLONG_MIN);
        add(i, i, b, at);
    }

    void flush()
    {
        if (!open)
            return;
        cuts->push_back(Cut{firstIndex, lastIndex, extremes.min, extremes.max});
        open = false;
    }

private:
    std::vector<Cut> *cuts;
    bool open = false;
    qint64 column = 0;
    qsizetype firstIndex = 0;
    qsizetype lastIndex = 0;
    Bucket extremes;
};

// The columns' samples, with a mark that breaks the line between two columns whose
// neighbouring samples lie across a gap. The extremes lie anywhere in a long array: their
// loads are started a few columns ahead, so that they overlap.
void emitCuts(const QCPGraphData *points, const std::vector<Cut> &cuts, double gapThreshold,
          QVector<QCPGraphData> *out)
{
    constexpr size_t kAhead = 8;
    out->reserve(out->size() + qsizetype(cuts.size()) * 4 + 16);
    for (size_t c = 0; c < cuts.size(); ++c) {
        if (c + kAhead < cuts.size()) {
            const Cut &ahead = cuts[c + kAhead];
            if (ahead.min != SeriesLod::kNone) {
                prefetch(points + ahead.min);
                prefetch(points + ahead.max);
            }
        }
        const Cut &cut = cuts[c];
        if (c > 0) {
            const QCPGraphData &before = points[cuts[c - 1].last];
            if (seriesgaps::isGap(before.key, points[cut.first].key, gapThreshold))
                out->append(SeriesLod::gapMark(before, points[cut.first]));
        }
        qsizetype picked[4] = {cut.first, cut.last, cut.first, cut.first};
        int n = 2;
        if (cut.min != SeriesLod::kNone)
            picked[n++] = qsizetype(cut.min);
        if (cut.max != SeriesLod::kNone)
            picked[n++] = qsizetype(cut.max);
        std::sort(picked, picked + n);
        const qsizetype *end = std::unique(picked, picked + n);
        for (const qsizetype *i = picked; i != end; ++i)
            out->append(points[*i]);
    }
}

// The samples [begin, end) into `columns`, a pixel column at a time. Where the column of
// sample i ends is searched for among the keys, starting from a guess of as many samples as
// the column before held (exact for regular spacing: two probes next to each other) and
// galloping from there; steps of 64 samples or more land on the stride keys, a compact array,
// so a long hole costs few reads of the samples. Then [i, end of column) is taken as the
// fewest aligned complete nodes of `levels` (up to `top`) and single samples: nodes of one
// level lie side by side, and their extremes carry their values, so a column reads
// contiguous memory and the samples only at its edges.
void gather(const std::vector<SeriesLod::Level> &levels, const std::vector<double> &strideKeys,
            const QCPGraphData *points, qsizetype begin, qsizetype end, int top,
            const std::function<double(double)> &pixelOf, std::vector<Cut> *cuts)
{
    constexpr int kStride = 1 << SeriesLod::kKeyStrideShift;
    Columns sink(cuts);
    const auto keyAt = [&](qsizetype k) {
        return (k & (kStride - 1)) == 0 && size_t(k >> SeriesLod::kKeyStrideShift) < strideKeys.size()
                   ? strideKeys[size_t(k >> SeriesLod::kKeyStrideShift)]
                   : points[k].key;
    };
    // A far probe lands on a stride key, still beyond `from`.
    const auto snap = [](qsizetype k, qsizetype from) {
        const qsizetype s = k & ~qsizetype(kStride - 1);
        return s > from ? s : k;
    };
    qsizetype guess = 1;
    qsizetype i = begin;
    while (i < end) {
        const double pixel = pixelOf(points[i].key);
        if (!std::isfinite(pixel)) {
            sink.addSample(points, i, pixel);
            ++i;
            continue;
        }
        const qint64 at = columnOf(pixel);
        const auto inColumn = [&](qsizetype k) {
            const double p = pixelOf(keyAt(k));
            return std::isfinite(p) && columnOf(p) == at;
        };
        // The column is [i, next): `lo` is known in it, `hi` known past it (or `end`).
        qsizetype lo = i;
        qsizetype hi = end;
        const qsizetype probe = std::min(end, i + guess);
        if (probe < end && inColumn(probe)) {
            lo = probe;
            for (qsizetype step = 1; lo + step < end; step *= 2) {
                const qsizetype k = step >= kStride ? snap(lo + step, lo) : lo + step;
                if (!inColumn(k)) {
                    hi = k;
                    break;
                }
                lo = k;
            }
        } else {
            hi = probe;
            for (qsizetype step = 1; hi - step > i; step *= 2) {
                const qsizetype k = step >= kStride ? snap(hi - step, i) : hi - step;
                if (inColumn(k)) {
                    lo = k;
                    break;
                }
                hi = k;
            }
        }
        while (hi - lo > 1) {
            qsizetype middle = lo + (hi - lo) / 2;
            if (hi - lo > 2 * kStride)
                middle = snap(middle, lo);
            (inColumn(middle) ? lo : hi) = middle;
        }
        const qsizetype next = hi;
        guess = std::max<qsizetype>(1, next - i);

        Bucket extremes;
        qsizetype k = i;
        const auto has = [&](int l, qsizetype from) {
            return size_t(from >> (SeriesLod::kFanShift * (l + 1))) < levels[size_t(l)].size();
        };
        const auto take = [&](int l, qsizetype from) {
            if (l < 0)
                mergeSample(extremes, points, from);
            else
                merge(extremes, levels[size_t(l)][size_t(from >> (SeriesLod::kFanShift * (l + 1)))]);
        };
        // Up: pieces of each level until aligned to the next one, while whole ones fit.
        int l = -1;
        while (l < top) {
            const qsizetype size = l < 0 ? 1 : SeriesLod::bucketSize(l);
            const qsizetype up = SeriesLod::bucketSize(l + 1);
            while ((k & (up - 1)) != 0 && k + size <= next) {
                take(l, k);
                k += size;
            }
            if ((k & (up - 1)) != 0 || k + up > next || !has(l + 1, k))
                break;
            ++l;
        }
        // Down: as many of each level as fit.
        for (; l >= -1; --l) {
            const qsizetype size = l < 0 ? 1 : SeriesLod::bucketSize(l);
            while (k + size <= next && (l < 0 || has(l, k))) {
                take(l, k);
                k += size;
            }
        }
        sink.add(i, next - 1, extremes, at);
        i = next;
    }
    sink.flush();
}

} // namespace

const SeriesLod::Bucket &SeriesLod::Level::at(size_t i) const
{
    Q_ASSERT(i < count);
    return (*this)[i];
}

void SeriesLod::Level::push_back(const Bucket &b)
{
    const size_t chunk = count >> kChunkShift;
    if (chunk == chunks.size())
        chunks.emplace_back();
    chunks[chunk].push_back(b);
    ++count;
}

void SeriesLod::Level::reserve(size_t n)
{
    for (size_t first = count & ~(kChunk - 1); first < n; first += kChunk) {
        const size_t chunk = first >> kChunkShift;
        if (chunk == chunks.size())
            chunks.emplace_back();
        chunks[chunk].reserve(std::min(kChunk, n - first));
    }
}

qsizetype SeriesLod::Level::memoryBytes() const
{
    qsizetype bytes = qsizetype(chunks.capacity() * sizeof(std::vector<Bucket>));
    for (const std::vector<Bucket> &c : chunks)
        bytes += qsizetype(c.capacity() * sizeof(Bucket));
    return bytes;
}

void SeriesLod::clear()
{
    levels.clear();
    strideKeys.clear();
    strideKeys.shrink_to_fit();
    samples = 0;
}

void SeriesLod::build(const QCPGraphData *points, qsizetype count)
{
    clear();
    count = std::min<qsizetype>(count, qsizetype(kNone));
    // Sized once, so that a long history is not copied as its levels grow.
    for (qsizetype nodes = count >> kFanShift; nodes > 0; nodes >>= kFanShift) {
        levels.emplace_back();
        levels.back().reserve(size_t(nodes));
    }
    strideKeys.reserve(size_t((count + (1 << kKeyStrideShift) - 1) >> kKeyStrideShift));
    extend(points, count);
}

void SeriesLod::extend(const QCPGraphData *points, qsizetype count)
{
    // Indexes are kept in 32 bits: far beyond what a reply within the client's limit holds.
    count = std::min<qsizetype>(count, qsizetype(kNone));
    if (levels.empty())
        levels.emplace_back();
    for (qsizetype k = qsizetype(strideKeys.size()) << kKeyStrideShift; k < count;
         k += qsizetype(1) << kKeyStrideShift)
        strideKeys.push_back(points[k].key);
    for (qsizetype first = qsizetype(levels.front().size()) << kFanShift; first + kFan <= count;
         first += kFan) {
        Bucket node;
        for (qsizetype i = first; i < first + kFan; ++i)
            mergeSample(node, points, i);
        levels.front().push_back(node);
        complete(0);
    }
    samples = std::max(samples, count);
}

// A node of `level` was just completed: with the ones before it, it may complete one of the
// next level.
void SeriesLod::complete(int level)
{
    for (; levels[size_t(level)].size() % size_t(kFan) == 0; ++level) {
        const Level &from = levels[size_t(level)];
        Bucket merged;
        for (size_t j = from.size() - size_t(kFan); j < from.size(); ++j)
            merge(merged, from[j]);
        if (levels.size() == size_t(level) + 1)
            levels.emplace_back();
        levels[size_t(level) + 1].push_back(merged);
    }
}

qsizetype SeriesLod::memoryBytes() const
{
    qsizetype bytes = qsizetype(strideKeys.capacity() * sizeof(double));
    for (const Level &l : levels)
        bytes += l.memoryBytes();
    return bytes;
}

int SeriesLod::viewLevel(qsizetype inView, double columns) const
{
    int level = levelCount() - 1;
    while (level >= 0 && double(inView) / double(bucketSize(level)) < 2 * columns)
        --level;
    return level;
}

bool SeriesLod::reduce(const QCPGraphData *points, qsizetype begin, qsizetype end, double columns,
                       const std::function<double(double)> &pixelOf,
                       QVector<QCPGraphData> *out, double gapThreshold) const
{
    end = std::min(end, samples);
    if (begin >= end || !(columns > 0))
        return false;
    const int level = viewLevel(end - begin, columns);
    if (level < 0)
        return false;
    std::vector<Cut> cuts;
    cuts.reserve(size_t(columns) + 8);
    gather(levels, strideKeys, points, begin, end, level, pixelOf, &cuts);
    emitCuts(points, cuts, gapThreshold, out);
    return true;
}

void SeriesLod::reduceSamples(const QCPGraphData *points, qsizetype begin, qsizetype end,
                              const std::function<double(double)> &pixelOf,
                              QVector<QCPGraphData> *out, double gapThreshold)
{
    std::vector<Cut> cuts;
    gather({}, {}, points, begin, end, -1, pixelOf, &cuts);
    emitCuts(points, cuts, gapThreshold, out);
}

void SeriesLod::breakAtGaps(const QCPGraphData *points, qsizetype begin, qsizetype end,
                            QVector<QCPGraphData> *out, double gapThreshold)
{
    if (begin >= end)
        return;
    out->reserve(out->size() + (end - begin));
    out->append(points[begin]);
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (seriesgaps::isGap(points[i - 1].key, points[i].key, gapThreshold))
            out->append(gapMark(points[i - 1], points[i]));
        out->append(points[i]);
    }
}

QCPGraphData SeriesLod::gapMark(const QCPGraphData &before, const QCPGraphData &after)
{
    return QCPGraphData(before.key + (after.key - before.key) / 2,
                        std::numeric_limits<double>::quiet_NaN());
}

namespace {
// Measured over fewer samples than this, the gap threshold is measured again as samples are
// appended: a live chart may start from next to nothing.
constexpr qsizetype kSettledGapSamples = 32;
} // namespace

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

double LodGraph::gapThreshold() const
{
    syncLod();
    return gaps;
}

QVector<QCPGraphData> LodGraph::lineDataInView() const
{
    QVector<QCPGraphData> line;
    QCPGraphDataContainer::const_iterator begin;
    QCPGraphDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
    lineIsColumns = false;
    if (begin != end)
        getOptimizedLineData(&line, begin, end);
    return line;
}

bool LodGraph::drawsColumnsInView() const
{
    lineDataInView();
    return lineIsColumns;
}

void LodGraph::measureGaps(const QCPGraphData *points, qsizetype count) const
{
    gaps = seriesgaps::threshold(points, count);
    gapsMeasuredOver = count;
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
    if (appended) {
        levels.extend(points, count);
        if (gapsMeasuredOver < kSettledGapSamples)
            measureGaps(points, count);
    } else {
        levels.build(points, count);
        measureGaps(points, count);
    }
    builtOver = data;
    if (count > 0) {
        firstSeen = points[0];
        lastSeen = points[levels.sampleCount() - 1];
    }
}

namespace {

// The container's own vector: appends must know its room, which QCustomPlot does not tell.
struct ContainerAccess : QCPGraphDataContainer
{
    static QVector<QCPGraphData> &points(QCPGraphDataContainer &c)
    {
        return c.*(&ContainerAccess::mData);
    }
    static int reservedAtFront(const QCPGraphDataContainer &c)
    {
        return c.*(&ContainerAccess::mPreallocSize);
    }
};

// Below this many samples a growth copies too little to matter.
constexpr qsizetype kGrowQuietlyFrom = qsizetype(1) << 16;
// Samples copied into the spare per append: 128 KiB, whose fresh pages fault in too, a
// fraction of a millisecond; the spare is started with room for size / 8 more appends, far
// more than the copy takes at this pace.
constexpr qsizetype kSpareSlice = qsizetype(1) << 13;

} // namespace

void LodGraph::appendSamples(const QVector<QCPGraphData> &fresh)
{
    if (fresh.isEmpty())
        return;
    QCPGraphDataContainer &container = *mDataContainer;
    QVector<QCPGraphData> &held = ContainerAccess::points(container);
    const bool sortedFresh =
        std::is_sorted(fresh.cbegin(), fresh.cend(),
                       [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
    if (ContainerAccess::reservedAtFront(container) != 0 || !held.isDetached()) {
        spare = {};
        spareOf = nullptr;
        container.add(fresh, sortedFresh);
        return;
    }
    const qsizetype size = held.size();
    const qsizetype n = fresh.size();
    // Fresh samples older than the newest held are merged in place, which moves samples the
    // spare has copied already.
    const bool newer = sortedFresh && (size == 0 || fresh.first().key > held.last().key);
    // Made for samples that have since been replaced, moved or changed in place (QCustomPlot's
    // own calls keep the storage when they remove or insert samples): the copy so far is
    // checked at its ends and against the size and newest sample the last append left.
    if (spareOf) {
        const qsizetype copied = spare.size();
        const bool intact = spareOf == held.constData() && size == spareHeld && newer &&
                            copied <= size && sameSample(held.last(), spareNewest) &&
                            (copied == 0 || (sameSample(held.at(0), spare.at(0)) &&
                                             sameSample(held.at(copied - 1), spare.at(copied - 1))));
        if (!intact) {
            spare = {};
            spareOf = nullptr;
        }
    }
    // The room at its end (QCustomPlot's container never frees room at the front).
    if (!spareOf && newer && size >= kGrowQuietlyFrom && held.capacity() - size < size / 8 + n) {
        // Untouched, the reserved pages cost no memory yet.
        spare.reserve(size + size / 2 + n);
        spareOf = held.constData();
    }
    if (spareOf) {
        const qsizetype copied = spare.size();
        const qsizetype slice = std::min(kSpareSlice, size - copied);
        spare.resize(copied + slice);
        std::memcpy(static_cast<void *>(spare.data() + copied), held.constData() + copied,
                    size_t(slice) * sizeof(QCPGraphData));
        if (spare.size() == size) {
            QVector<QCPGraphData> old;
            old.swap(held);
            held.swap(spare);
            spareOf = nullptr;
            // Unmapping a long series takes milliseconds: not on this thread.
            if (old.size() >= kGrowQuietlyFrom)
                QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old = {}; });
        }
    }
    container.add(fresh, sortedFresh);
    spareHeld = held.size();
    spareNewest = held.last();
}

void LodGraph::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                    const QCPGraphDataContainer::const_iterator &begin,
                                    const QCPGraphDataContainer::const_iterator &end) const
{
    lineIsColumns = false;
    QCPAxis *keyAxis = mKeyAxis.data();
    if (!lineData || !keyAxis || !useLevels) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    syncLod();
    lineData->clear();
    if (begin == end)
        return;
    const QCPGraphData *points = &*mDataContainer->constBegin();
    const qsizetype from = begin - mDataContainer->constBegin();
    const qsizetype to = end - mDataContainer->constBegin();
    const QRect area = keyAxis->axisRect()->rect();
    const double columns = keyAxis->orientation() == Qt::Horizontal ? area.width() : area.height();
    const auto pixelOf = [keyAxis](double key) { return keyAxis->coordToPixel(key); };
    if (mAdaptiveSampling && levels.reduce(points, from, to, columns, pixelOf, lineData, gaps)) {
        lineIsColumns = true;
        return;
    }
    // Where QCustomPlot would sample (two samples per pixel the view's samples span), the
    // same columns one sample at a time; below that, every sample.
    const double span = std::abs(pixelOf(begin->key) - pixelOf((end - 1)->key));
    if (mAdaptiveSampling && double(to - from) >= 2 * span + 2) {
        SeriesLod::reduceSamples(points, from, to, pixelOf, lineData, gaps);
        lineIsColumns = true;
    } else {
        SeriesLod::breakAtGaps(points, from, to, lineData, gaps);
    }
}

void LodGraph::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const QPen pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    // Columns are cut along a horizontal key axis; a vector export keeps the true strokes.
    const bool columns = lineIsColumns && mLineStyle == lsLine && pen.style() == Qt::SolidLine &&
                         mKeyAxis && mKeyAxis->orientation() == Qt::Horizontal &&
                         !painter->modes().testFlag(QCPPainter::pmVectorized);
    if (columns) {
        paintColumns(painter, lines);
        return;
    }
    QCPGraph::drawLinePlot(painter, lines);
    if (mLineStyle == lsLine)
        paintLoneSamples(painter, lines);
}

namespace {

struct PixelColumn
{
    qint64 x = 0;
    double top = 0;
    double bottom = 0;
    QPointF first;
    QPointF last;
    // Joined by a line to the column before (no gap between them).
    bool joined = false;
};

} // namespace

// What a stroke of the pen through the column's samples covers, as aliased vertical spans: a
// column's span reaches from its highest to its lowest point and, towards a neighbouring
// column, halfway to that column's nearest point, as the stroke joining them would. Columns
// further apart are joined by a stroke.
void LodGraph::paintColumns(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const QPen pen = painter->pen();
    const int width = std::max(1, qRound(pen.widthF()));
    const QColor colour = pen.color();
    // Far beyond the plot a pixel is only a direction; kept within what an int holds.
    const QRect area = mKeyAxis->axisRect()->rect();
    const double reach = 1e5;
    const auto clampY = [&](double y) {
        return std::clamp(y, double(area.top()) - reach, double(area.bottom()) + reach);
    };

    std::vector<PixelColumn> columns;
    columns.reserve(size_t(std::max(1, area.width())) + 4);
    bool broken = true;
    for (const QPointF &p : lines) {
        if (std::isnan(p.x()) || std::isnan(p.y())) {
            broken = true;
            continue;
        }
        const QPointF at(std::clamp(p.x(), -1e9, 1e9), clampY(p.y()));
        const qint64 x = qint64(std::floor(at.x()));
        if (!broken && !columns.empty() && columns.back().x == x) {
            PixelColumn &c = columns.back();
            c.top = std::min(c.top, at.y());
            c.bottom = std::max(c.bottom, at.y());
            c.last = at;
            continue;
        }
        PixelColumn c;
        c.x = x;
        c.top = c.bottom = at.y();
        c.first = c.last = at;
        c.joined = !broken && !columns.empty();
        columns.push_back(c);
        broken = false;
    }

    painter->save();
    painter->setAntialiasing(false);
    for (size_t i = 1; i < columns.size(); ++i) {
        PixelColumn &b = columns[i];
        if (!b.joined)
            continue;
        PixelColumn &a = columns[i - 1];
        if (std::abs(b.x - a.x) <= 1) {
            const double middle = (a.last.y() + b.first.y()) / 2;
            a.top = std::min(a.top, middle);
            a.bottom = std::max(a.bottom, middle);
            b.top = std::min(b.top, middle);
            b.bottom = std::max(b.bottom, middle);
        } else {
            painter->drawLine(QLineF(a.last, b.first));
        }
    }
    // Where QPainter puts an aliased stroke `width` wide along x = X: from X - width / 2.
    std::vector<QRect> spans;
    spans.reserve(columns.size());
    for (const PixelColumn &c : columns) {
        const int x = qRound((c.first.x() + c.last.x()) / 2) - width / 2;
        const int top = qRound(c.top) - width / 2;
        const int bottom = qRound(c.bottom) - width / 2 + width;
        spans.push_back(QRect(x, top, width, bottom - top));
    }
    // A dense view is mostly tall spans side by side, each over the one before: the rows a
    // block of neighbours shares are filled once, as one rectangle across the block, and of
    // each span only what reaches beyond them. A fill costs its rows, so this paints a band
    // at about the cost of its pixels, not of its columns times their height.
    constexpr int kWorthSharing = 4;
    for (size_t b = 0; b < spans.size();) {
        int top = spans[b].top();
        int bottom = spans[b].bottom() + 1;
        size_t e = b + 1;
        for (; e < spans.size(); ++e) {
            const QRect &r = spans[e];
            const int step = r.left() - spans[e - 1].left();
            const int t = std::max(top, r.top());
            const int u = std::min(bottom, r.bottom() + 1);
            // Touching, and still sharing most of the rows shared so far.
            if (step < 0 || step > width || u - t < kWorthSharing || 3 * (u - t) < 2 * (bottom - top))
                break;
            top = t;
            bottom = u;
        }
        if (e - b == 1 || bottom - top < kWorthSharing) {
            painter->fillRect(spans[b], colour);
            ++b;
            continue;
        }
        const int left = spans[b].left();
        painter->fillRect(QRect(left, top, spans[e - 1].right() + 1 - left, bottom - top), colour);
        for (; b < e; ++b) {
            const QRect &r = spans[b];
            if (r.top() < top)
                painter->fillRect(QRect(r.left(), r.top(), width, top - r.top()), colour);
            if (r.bottom() + 1 > bottom)
                painter->fillRect(QRect(r.left(), bottom, width, r.bottom() + 1 - bottom), colour);
        }
    }
    painter->restore();
}

// A sample with no neighbour joined to it (gaps on both sides, a gap and the end of the
// series, or a series of that one sample) has no line to be part of: a dot shows it.
void LodGraph::paintLoneSamples(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const auto none = [&](qsizetype i) {
        return i < 0 || i >= lines.size() || std::isnan(lines.at(i).y()) ||
               std::isnan(lines.at(i).x());
    };
    const double radius = std::max(1.0, painter->pen().widthF());
    bool styled = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (none(i) || !none(i - 1) || !none(i + 1))
            continue;
        if (!styled) {
            painter->save();
            painter->setBrush(painter->pen().color());
            painter->setPen(Qt::NoPen);
            styled = true;
        }
        painter->drawEllipse(lines.at(i), radius, radius);
    }
    if (styled)
        painter->restore();
}
