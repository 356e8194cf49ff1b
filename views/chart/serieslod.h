#pragma once

#include <QVector>

#include <qcustomplot.h>

#include <functional>
#include <limits>
#include <vector>

// A min/max level of detail of a series kept sorted by key, for drawing it in time that
// follows the pixels rather than the samples. Level l cuts the samples, by index, into nodes
// of 16^(l + 1); each node keeps the lowest and highest value of its samples and their
// indexes, and a pixel column is drawn as its first, lowest, highest and last sample ("M4"),
// so every spike stays in the picture, which a smoothing reduction would lose. Keeping the
// values in the nodes lets a column's extremes come from a few contiguous nodes: the samples
// themselves are read only at the column's edges and for its two extremes. All levels take
// about a tenth of the points' memory; every 64th key is kept beside them, a compact index
// for finding column edges across long gaps. Only complete nodes are kept; appending
// samples completes nodes in amortised O(1), and the storage grows in chunks, never by
// copying a whole level.
//
// Nodes are cut by index but pixel columns by time, and the two part ways where the data
// have a hole (a vehicle switched off overnight): one node may then hold the evening and the
// morning. A view therefore finds where each pixel column ends among the keys and takes the
// column as the fewest aligned nodes and single samples that cover it exactly, which makes
// every column exactly the M4 of the samples whose keys fall in it.
class SeriesLod
{
public:
    static constexpr int kFanShift = 4;
    static constexpr qsizetype kFan = qsizetype(1) << kFanShift;
    static constexpr int kKeyStrideShift = 6;
    // The index of an extreme of a node that holds no number (only NaN values).
    static constexpr quint32 kNone = 0xffffffffu;
    static constexpr double kNoGaps = std::numeric_limits<double>::infinity();

    struct Bucket
    {
        double low = 0;
        double high = 0;
        quint32 min = kNone;
        quint32 max = kNone;
    };

    // One level's nodes, oldest first, in chunks: growing never moves the ones held.
    class Level
    {
    public:
        static constexpr int kChunkShift = 14;
        static constexpr size_t kChunk = size_t(1) << kChunkShift;
        size_t size() const { return count; }
        const Bucket &operator[](size_t i) const
        {
            return chunks[i >> kChunkShift][i & (kChunk - 1)];
        }
        const Bucket &at(size_t i) const;
        void push_back(const Bucket &b);
        // Sized for `n` nodes at once, so that a load grows no chunk.
        void reserve(size_t n);
        qsizetype memoryBytes() const;

    private:
        std::vector<std::vector<Bucket>> chunks;
        size_t count = 0;
    };

    void clear();
    // Over the first `count` samples at `points`.
    void build(const QCPGraphData *points, qsizetype count);
    // `points` starts with the samples seen so far, unchanged; takes in the rest up to `count`.
    void extend(const QCPGraphData *points, qsizetype count);

    qsizetype sampleCount() const { return samples; }
    int levelCount() const { return int(levels.size()); }
    static qsizetype bucketSize(int level) { return qsizetype(1) << (kFanShift * (level + 1)); }
    const Level &level(int l) const { return levels.at(size_t(l)); }
    qsizetype memoryBytes() const;

    // The level a view of `inView` samples over `columns` pixel columns starts from: the
    // coarsest that still has two nodes per column; -1 when none has.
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
    void complete(int level);

    std::vector<Level> levels;
    // The key of every kKeyStride-th sample.
    std::vector<double> strideKeys;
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
    // Appends samples newer than the newest held, oldest first, as a live chart does on each
    // tick. The container grows without a tick ever copying the whole series: before its
    // room runs out, a larger copy is filled a slice per append and swapped in once whole.
    void appendSamples(const QVector<QCPGraphData> &fresh);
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
    // The larger copy of the samples being filled, and where the samples it copies lay.
    QVector<QCPGraphData> spare;
    const QCPGraphData *spareOf = nullptr;
    // The size and newest sample the last append left, to tell a change made meanwhile.
    qsizetype spareHeld = 0;
    QCPGraphData spareNewest;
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
