#pragma once

#include <QVector>

#include <qcustomplot.h>

#include <functional>
#include <limits>
#include <vector>

// A min/max level of detail of a series kept sorted by key, for drawing it in time that
// follows the pixels rather than the samples. Level l cuts the samples, by index, into
// buckets of kFinestBucket << l; each bucket is drawn as its first, minimum, maximum and
// last sample ("M4"), so every spike stays in the picture, which a smoothing reduction would
// lose. A bucket's first and last samples are the series' own, so a bucket keeps only the
// indexes of its extremes: all levels together take an eighth of the points' memory.
// Only complete buckets are kept; appending samples completes buckets in amortised O(1).
//
// Buckets are cut by index but pixel columns by time, and the two part ways where the data
// have a hole (a vehicle switched off overnight): one bucket may then hold the evening and
// the morning. A view therefore finds where each pixel column ends among the keys and takes
// the column as the fewest aligned buckets and single samples that cover it exactly. That
// costs a few probes and buckets per column and makes every column exactly the M4 of the
// samples whose keys fall in it.
class SeriesLod
{
public:
    static constexpr int kFinestShift = 3;
    static constexpr qsizetype kFinestBucket = qsizetype(1) << kFinestShift;
    // The index of an extreme of a bucket that holds no number (only NaN values).
    static constexpr quint32 kNone = 0xffffffffu;
    static constexpr double kNoGaps = std::numeric_limits<double>::infinity();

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

    // The level a view of `inView` samples over `columns` pixel columns starts from: the
    // coarsest that still has two buckets per column; -1 when none has.
    int viewLevel(qsizetype inView, double columns) const;

    // The samples [begin, end) of `points` (the series seen so far) reduced for a view
    // `columns` pixels across, `pixelOf` giving a key's pixel: appended to `out` oldest first,
    // per pixel column the first, lowest, highest and last of the samples whose keys fall in
    // it (the earliest of equal extremes), each once. Between two columns whose neighbouring
    // samples lie more than `gapThreshold` apart, a gapMark(). Gathered from viewLevel() and
    // finer. False, and nothing appended, when viewLevel() is -1: then the view shows few
    // enough samples to sample them one by one (reduceSamples) or draw each of them.
    bool reduce(const QCPGraphData *points, qsizetype begin, qsizetype end, double columns,
                const std::function<double(double)> &pixelOf, QVector<QCPGraphData> *out,
                double gapThreshold = kNoGaps) const;
    // The same reduction, sample by sample.
    static void reduceSamples(const QCPGraphData *points, qsizetype begin, qsizetype end,
                              const std::function<double(double)> &pixelOf,
                              QVector<QCPGraphData> *out, double gapThreshold = kNoGaps);
    // Every sample of [begin, end), with a gapMark() between two lying across a gap.
    static void breakAtGaps(const QCPGraphData *points, qsizetype begin, qsizetype end,
                            QVector<QCPGraphData> *out, double gapThreshold);
    // What the line is broken with between `before` and `after`: QCustomPlot leaves a line
    // out at a point without a value. Its key lies between theirs, so the line stays sorted.
    static QCPGraphData gapMark(const QCPGraphData &before, const QCPGraphData &after);

private:
    void complete(const QCPGraphData *points, int level);

    std::vector<std::vector<Bucket>> levels;
    qsizetype samples = 0;
};

// The graph of one series: its data keep every sample (readout, export, value range and the
// live appends use them), and its line is drawn from a SeriesLod of them once the view holds
// more samples than pixels. The structure follows the data: rebuilt when they are replaced,
// extended when samples were appended, checked before each draw. The line is broken where
// the series has a gap (seriesgaps), and a dense view is painted a column at a time: one
// vertical span from the column's lowest to its highest value, joined to its neighbours, in
// the pen's colour, so that its cost follows the pixels and not the zig-zag of the samples.
// Each series of a chart is one LodGraph, on its own value axis and with its own pen.
class LodGraph : public QCPGraph
{
public:
    LodGraph(QCPAxis *keyAxis, QCPAxis *valueAxis);
    Q_DISABLE_COPY_MOVE(LodGraph)

    // After the data were replaced in place: rebuilds the structure now rather than guessing.
    void rebuildLod();
    const SeriesLod &lod() const;
    // The spacing beyond which two neighbouring samples are not joined: measured when the
    // data are loaded (seriesgaps::threshold), kept while samples are appended.
    double gapThreshold() const;
    // What the line of the current view is drawn through, as the next redraw draws it.
    QVector<QCPGraphData> lineDataInView() const;
    // Whether the current view is drawn as pixel columns (many samples per column) rather
    // than sample by sample, as the next redraw draws it.
    bool drawsColumnsInView() const;
    // Off: every view is drawn by QCustomPlot's own sampling over every sample in view (for
    // measuring what the structure saves).
    void setLevelOfDetail(bool on) { useLevels = on; }

protected:
    void getOptimizedLineData(QVector<QCPGraphData> *lineData,
                              const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    void syncLod() const;
    void measureGaps(const QCPGraphData *points, qsizetype count) const;
    void paintColumns(QCPPainter *painter, const QVector<QPointF> &lines) const;
    void paintLoneSamples(QCPPainter *painter, const QVector<QPointF> &lines) const;

    bool useLevels = true;
    mutable SeriesLod levels;
    // What the structure was built over, to tell an append from a replacement.
    mutable const QCPGraphDataContainer *builtOver = nullptr;
    mutable QCPGraphData firstSeen;
    mutable QCPGraphData lastSeen;
    mutable double gaps = 0.0;
    // How many samples the gap threshold was measured over.
    mutable qsizetype gapsMeasuredOver = 0;
    // Set with the line data: whether they hold pixel columns.
    mutable bool lineIsColumns = false;
};
