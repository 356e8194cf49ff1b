#include "views/chart/serieslod.h"

#include "views/chart/seriesgaps.h"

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

qint64 columnOf(double pixel)
{
    return qint64(std::floor(std::clamp(pixel, -1e12, 1e12)));
}

// Gathers the samples of one pixel column and hands on its first, lowest, highest and last;
// between two columns whose neighbouring samples lie across a gap, a mark that breaks the
// line.
class Columns
{
public:
    Columns(const QCPGraphData *points, double gapThreshold, QVector<QCPGraphData> *out)
        : points(points)
        , gapThreshold(gapThreshold)
        , out(out)
    {}

    // Samples first..last, all in pixel column `at`, whose extremes are min and max.
    void add(qsizetype first, qsizetype last, quint32 min, quint32 max, qint64 at)
    {
        if (!open || at != column) {
            flush();
            if (flushed && seriesgaps::isGap(points[lastFlushed].key, points[first].key,
                                             gapThreshold))
                out->append(SeriesLod::gapMark(points[lastFlushed], points[first]));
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

    // One sample; a key without a pixel stays in the column at hand.
    void addSample(qsizetype i, double pixel)
    {
        const quint32 only = std::isnan(points[i].value) ? SeriesLod::kNone : quint32(i);
        const qint64 at = std::isfinite(pixel) ? columnOf(pixel) : (open ? column : LLONG_MIN);
        add(i, i, only, only, at);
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
        flushed = true;
        lastFlushed = lastIndex;
    }

private:
    const QCPGraphData *points;
    double gapThreshold;
    QVector<QCPGraphData> *out;
    bool open = false;
    bool flushed = false;
    qint64 column = 0;
    qsizetype firstIndex = 0;
    qsizetype lastIndex = 0;
    qsizetype lastFlushed = 0;
    quint32 minIndex = SeriesLod::kNone;
    quint32 maxIndex = SeriesLod::kNone;
};

// The samples [begin, end) into `columns`, a pixel column at a time: where the column of
// sample i ends is searched for among the keys, starting from a guess of as many samples as
// the column before held (exact for regular spacing: two probes next to each other), then
// [i, end of column) is taken as the fewest aligned complete buckets of `levels` (from `top`
// down) and single samples. The probes stay near the column's edge, and the buckets'
// extremes do not depend on one another, so a column costs a few memory accesses that
// overlap rather than a chain of them down the levels.
void gather(const std::vector<std::vector<SeriesLod::Bucket>> &levels, const QCPGraphData *points,
            qsizetype begin, qsizetype end, int top, const std::function<double(double)> &pixelOf,
            Columns *columns)
{
    qsizetype guess = 1;
    qsizetype i = begin;
    while (i < end) {
        const double pixel = pixelOf(points[i].key);
        if (!std::isfinite(pixel)) {
            columns->addSample(i, pixel);
            ++i;
            continue;
        }
        const qint64 at = columnOf(pixel);
        const auto inColumn = [&](qsizetype k) {
            const double p = pixelOf(points[k].key);
            return std::isfinite(p) && columnOf(p) == at;
        };
        // The column is [i, next): `lo` is known in it, `hi` known past it (or `end`).
        qsizetype lo = i;
        qsizetype hi = end;
        const qsizetype probe = std::min(end, i + guess);
        if (probe < end && inColumn(probe)) {
            lo = probe;
            for (qsizetype step = 1; lo + step < end; step *= 2) {
                if (!inColumn(lo + step)) {
                    hi = lo + step;
                    break;
                }
                lo += step;
            }
        } else {
            hi = probe;
            for (qsizetype step = 1; hi - step > i; step *= 2) {
                if (inColumn(hi - step)) {
                    lo = hi - step;
                    break;
                }
                hi -= step;
            }
        }
        while (hi - lo > 1) {
            const qsizetype middle = lo + (hi - lo) / 2;
            (inColumn(middle) ? lo : hi) = middle;
        }
        const qsizetype next = hi;
        guess = std::max<qsizetype>(1, next - i);

        for (qsizetype k = i; k < next;) {
            int l = top;
            while (l >= 0 && ((k & (SeriesLod::bucketSize(l) - 1)) != 0 ||
                              k + SeriesLod::bucketSize(l) > next ||
                              size_t(k >> (SeriesLod::kFinestShift + l)) >= levels[size_t(l)].size()))
                --l;
            if (l < 0) {
                const quint32 only = std::isnan(points[k].value) ? SeriesLod::kNone : quint32(k);
                columns->add(k, k, only, only, at);
                ++k;
                continue;
            }
            const SeriesLod::Bucket &bucket =
                levels[size_t(l)][size_t(k >> (SeriesLod::kFinestShift + l))];
            columns->add(k, k + SeriesLod::bucketSize(l) - 1, bucket.min, bucket.max, at);
            k += SeriesLod::bucketSize(l);
        }
        i = next;
    }
    columns->flush();
}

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
    Columns sink(points, gapThreshold, out);
    gather(levels, points, begin, end, level, pixelOf, &sink);
    return true;
}

void SeriesLod::reduceSamples(const QCPGraphData *points, qsizetype begin, qsizetype end,
                              const std::function<double(double)> &pixelOf,
                              QVector<QCPGraphData> *out, double gapThreshold)
{
    Columns sink(points, gapThreshold, out);
    gather({}, points, begin, end, -1, pixelOf, &sink);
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
    for (const PixelColumn &c : columns) {
        // Where QPainter puts an aliased stroke `width` wide along x = X: from X - width / 2.
        const int x = qRound((c.first.x() + c.last.x()) / 2) - width / 2;
        const int top = qRound(c.top) - width / 2;
        const int bottom = qRound(c.bottom) - width / 2 + width;
        painter->fillRect(QRect(x, top, width, bottom - top), colour);
    }
    painter->restore();
}

// A sample with gaps on both sides (or a gap on one and the end of the series on the other)
// has no line to be part of: a dot shows it.
void LodGraph::paintLoneSamples(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    const auto none = [&](qsizetype i) {
        return i < 0 || i >= lines.size() || std::isnan(lines.at(i).y()) ||
               std::isnan(lines.at(i).x());
    };
    const auto gap = [&](qsizetype i) { return i >= 0 && i < lines.size() && none(i); };
    const double radius = std::max(1.0, painter->pen().widthF());
    bool styled = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (none(i) || !none(i - 1) || !none(i + 1) || !(gap(i - 1) || gap(i + 1)))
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
