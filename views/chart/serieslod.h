#pragma once

#include <QVector>

#include <qcustomplot.h>

#include <functional>
#include <vector>

// A min/max level of detail of a series kept sorted by key, for drawing it in time that
// follows the pixels rather than the samples. Level l cuts the samples, by index, into
// buckets of kFinestBucket << l; each bucket is drawn as its first, minimum, maximum and
// last sample ("M4"), so every spike stays in the picture, which a smoothing reduction would
// lose. A bucket's first and last samples are the series' own, so a bucket keeps only the
// indexes of its extremes: all levels together take an eighth of the points' memory.
// Only complete buckets are kept; appending samples completes buckets in amortised O(1).
class SeriesLod
{
public:
    static constexpr int kFinestShift = 3;
    static constexpr qsizetype kFinestBucket = qsizetype(1) << kFinestShift;
    // The index of an extreme of a bucket that holds no number (only NaN values).
    static constexpr quint32 kNone = 0xffffffffu;

    struct Bucket
    {
        quint32 min = kNone;
        quint32 max = kNone;
    };

    void clear();
    // Over the first `count` samples at `points`.
    void build(const QCPGraphData *points, qsizetype count);
    // `points` starts with the samples seen so far, unchanged; takes in the rest up to `count`.
    void extend(const QCPGraphData *points, qsizetype count);

    qsizetype sampleCount() const { return samples; }
    int levelCount() const { return int(levels.size()); }
    static qsizetype bucketSize(int level) { return kFinestBucket << level; }
    const std::vector<Bucket> &level(int l) const { return levels.at(size_t(l)); }
    qsizetype memoryBytes() const;

    // The samples [begin, end) of `points` (the series seen so far) reduced for a view
    // `columns` pixels across, `pixelOf` giving a key's pixel: appended to `out` oldest first,
    // at most four per pixel column (its first, lowest, highest and last sample), gathered
    // from the coarsest level that still has two buckets per column. False, and nothing
    // appended, when no level has that many: then the view shows few enough samples to draw
    // each of them.
    bool reduce(const QCPGraphData *points, qsizetype begin, qsizetype end, double columns,
                const std::function<double(double)> &pixelOf, QVector<QCPGraphData> *out) const;

private:
    void complete(const QCPGraphData *points, int level);

    std::vector<std::vector<Bucket>> levels;
    qsizetype samples = 0;
};

// The series graph of both charts: its data keep every sample (readout, export, value range
// and the live appends use them), and its line is drawn from a SeriesLod of them once the view
// holds many more samples than pixels. The structure follows the data: rebuilt when they are
// replaced, extended when samples were appended, checked before each draw.
class LodGraph : public QCPGraph
{
public:
    LodGraph(QCPAxis *keyAxis, QCPAxis *valueAxis);
    Q_DISABLE_COPY_MOVE(LodGraph)

    // After the data were replaced in place: rebuilds the structure now rather than guessing.
    void rebuildLod();
    const SeriesLod &lod() const;
    // What the line of the current view is drawn through, as the next redraw draws it.
    QVector<QCPGraphData> lineDataInView() const;
    // Off: every view is drawn by QCustomPlot's own sampling over every sample in view (for
    // measuring what the structure saves).
    void setLevelOfDetail(bool on) { useLevels = on; }

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData,
                              const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;

private:
    void syncLod() const;

    bool useLevels = true;
    mutable SeriesLod levels;
    // What the structure was built over, to tell an append from a replacement.
    mutable const QCPGraphDataContainer *builtOver = nullptr;
    mutable QCPGraphData firstSeen;
    mutable QCPGraphData lastSeen;
};
