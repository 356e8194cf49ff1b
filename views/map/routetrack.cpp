#include "views/map/routetrack.h"

#include <QGeoCoordinate>
#include <QJSValue>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMaxLatitude = 85.05112878;
constexpr double kTwoTo32 = 4294967296.0;
// Fixed-point bits per axis below a pixel of zoom 0: the world is 256 px wide at zoom 0.
constexpr int kZoomBits = 24;

// A disc shows from this far outside the view.
constexpr double kMargin = RouteTrack::kDiscDiameter / 2;
// A shorter segment lies under the discs at its ends: radius 10 against half the line, with
// up to 1.5 px that a disc moves to the earliest point of its pixel cell.
constexpr double kMinSegment = 14;
// Longer segments (pixels of their zoom) are kept apart instead of looked up by their start.
constexpr double kFarSegment = 1024;
// The first and the last point are outlined by a ring just outside the disc.
constexpr double kRingWidth = 3;
constexpr double kHaloWidth = 1;

const QColor kDiscColor(Qt::red);
const QColor kLineColor(255, 0, 0, 140);
const QColor kFirstColor(0x1b, 0x8a, 0x3c); // green: where the route begins
const QColor kLastColor(0x13, 0x38, 0x5f);  // navy: where it ends

// Code that runs before ours on this thread (in the QML engine) can leave the upper halves of
// the AVX registers in use; on recent x86 processors each SSE instruction then waits on them,
// which made the projection of a track six times slower. Clearing them is free.
void clearUpperVectorHalves()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        asm volatile("vzeroupper");
#endif
}

std::uint64_t spread(std::uint32_t value)
{
    std::uint64_t x = value;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}

std::uint64_t morton(std::uint32_t x, std::uint32_t y)
{
    return spread(x) | (spread(y) << 1);
}

std::uint32_t toFixed(double unit)
{
    return std::uint32_t(std::clamp(std::floor(unit * kTwoTo32), 0.0, kTwoTo32 - 1));
}

// The same Web Mercator the tiles are placed by, as a fraction of the world.
std::uint32_t projectX(double longitude)
{
    const double x = (longitude + 180) / 360;
    return toFixed(x - std::floor(x));
}

std::uint32_t projectY(double latitude)
{
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    const double s = std::sin(lat * M_PI / 180);
    return toFixed(0.5 - std::log((1 + s) / (1 - s)) / (4 * M_PI));
}

// Calls `visit(begin, end)` for the runs of `keys` (sorted Morton keys of fixed-point
// positions) that lie in the square blocks covering pixels [x0, x1] x [y0, y1] of zoom
// `level`. Blocks overshoot the rectangle; the caller checks positions.
template <typename Visit>
void forEachBlock(const std::vector<std::uint64_t> &keys, int level, qint64 x0, qint64 x1,
                  qint64 y0, qint64 y1, Visit visit)
{
    int blockBits = 8;
    while (((x1 >> blockBits) - (x0 >> blockBits) + 1) *
               ((y1 >> blockBits) - (y0 >> blockBits) + 1) >
           64)
        ++blockBits;
    const int dropped = kZoomBits - level + blockBits;
    if (dropped >= 32) {
        visit(std::size_t(0), keys.size());
        return;
    }
    const std::uint64_t below = (std::uint64_t(1) << (2 * dropped)) - 1;
    for (qint64 by = y0 >> blockBits; by <= y1 >> blockBits; ++by) {
        for (qint64 bx = x0 >> blockBits; bx <= x1 >> blockBits; ++bx) {
            const std::uint64_t low = morton(std::uint32_t(bx), std::uint32_t(by)) << (2 * dropped);
            const auto begin = std::lower_bound(keys.begin(), keys.end(), low);
            const auto end = std::upper_bound(begin, keys.end(), low | below);
            if (begin != end)
                visit(std::size_t(begin - keys.begin()), std::size_t(end - keys.begin()));
        }
    }
}

// Sorts positions 0..n-1 by `keys`, equal keys by position (LSD radix sort). A track keeps to
// a small part of the world, so most digits are the same for every key and are skipped.
void sortByKey(const std::vector<std::uint64_t> &keys, std::vector<std::uint64_t> *sortedKeys,
               std::vector<std::uint32_t> *positions)
{
    const std::size_t n = keys.size();
    std::vector<std::uint64_t> k(keys);
    std::vector<std::uint32_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = std::uint32_t(i);
    std::vector<std::uint64_t> kTemp(n);
    std::vector<std::uint32_t> pTemp(n);
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigitBits;
    for (int shift = 0; shift < 64; shift += kDigitBits) {
        std::vector<std::size_t> count(kBuckets + 1, 0);
        for (const std::uint64_t key : k)
            ++count[((key >> shift) & (kBuckets - 1)) + 1];
        if (n == 0 || count[((k[0] >> shift) & (kBuckets - 1)) + 1] == n)
            continue;
        for (std::size_t b = 1; b <= kBuckets; ++b)
            count[b] += count[b - 1];
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = count[(k[i] >> shift) & (kBuckets - 1)]++;
            kTemp[to] = k[i];
            pTemp[to] = p[i];
        }
        k.swap(kTemp);
        p.swap(pTemp);
    }
    *sortedKeys = std::move(k);
    *positions = std::move(p);
}

QImage discImage(qreal dpr)
{
    const int side = int(std::ceil(RouteTrack::kDiscDiameter * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kDiscColor);
    p.drawEllipse(QRectF(0, 0, side, side));
    p.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

} // namespace

// What one whole zoom needs, worked out when the zoom is first shown.
struct RouteTrack::Level
{
    // Pixel cells that hold points, in Z order: a Morton key within the cell and the
    // earliest point of the cell. When nearly every point has a cell of its own the cells
    // are read from the sorted points instead (`cellsFromPoints`).
    bool cellsFromPoints = false;
    std::vector<std::uint64_t> cellKeys;
    std::vector<std::uint32_t> cellPoints;
    // Segments (point i to i + 1) between kMinSegment and kFarSegment long, by the Morton key
    // of their start; likewise read from the sorted points when most are that long.
    bool segmentsFromPoints = false;
    std::vector<std::uint64_t> segmentKeys;
    std::vector<std::uint32_t> segmentStarts;
    // Longer segments, few on any real track, checked one by one.
    std::vector<std::uint32_t> farSegments;
};

namespace {

enum class SegmentKind { Hidden, Near, Far };

} // namespace

RouteTrack::RouteTrack(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

RouteTrack::~RouteTrack() = default;

void RouteTrack::setPoints(const QVariant &points)
{
    source = points;
    clearUpperVectorHalves();
    QVariant value = points;
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    const QVariantList list = value.toList();

    sourceCount = list.size();
    trackX.clear();
    trackY.clear();
    trackIndex.clear();
    trackX.reserve(list.size());
    trackY.reserve(list.size());
    trackIndex.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        const QVariant &element = list.at(i);
        // Read in place: a copy of each coordinate costs more than projecting it.
        QGeoCoordinate converted;
        const QGeoCoordinate *c = element.metaType() == QMetaType::fromType<QGeoCoordinate>()
                                      ? static_cast<const QGeoCoordinate *>(element.constData())
                                      : &(converted = element.value<QGeoCoordinate>());
        // Out of range coordinates have no place on the map.
        if (!c->isValid())
            continue;
        trackX.push_back(projectX(c->longitude()));
        trackY.push_back(projectY(c->latitude()));
        trackIndex.push_back(i);
    }

    std::vector<std::uint64_t> keys(trackX.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = morton(trackX[i], trackY[i]);
    sortByKey(keys, &sortedKeys, &sortedPoints);
    for (auto &level : levels)
        level.reset();
    alignTimes();
    hovered = -1;
    wantedMarker = -1;
    polish();

    emit pointsChanged();
    update();
}

void RouteTrack::setTimes(const QList<double> &times)
{
    timesSource = times;
    alignTimes();
}

void RouteTrack::alignTimes()
{
    const qsizetype given = sourceCount;
    const bool aligned = timesSource.size() == given;
    trackTimes.assign(trackX.size(), qQNaN());
    QList<double> linked(given, qQNaN());
    if (aligned) {
        for (std::size_t p = 0; p < trackX.size(); ++p) {
            trackTimes[p] = timesSource.at(trackIndex[p]);
            linked[trackIndex[p]] = trackTimes[p];
        }
    }
    // Points without a place on the map take no part either.
    byTime = TrackTimes(linked);
}

double RouteTrack::timeAt(int index) const
{
    const auto it = std::lower_bound(trackIndex.begin(), trackIndex.end(), index);
    if (it == trackIndex.end() || *it != index)
        return qQNaN();
    return trackTimes[std::size_t(it - trackIndex.begin())];
}

int RouteTrack::pointAtTime(double time) const
{
    return byTime.pointAt(time);
}

void RouteTrack::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (contextProperty.isEmpty())
        return;
    if (const QQmlContext *context = qmlContext(this)) {
        const QVariant points = context->contextProperty(contextProperty);
        if (points.isValid())
            setPoints(points);
    }
}

void RouteTrack::setView(double *field, double value)
{
    if (*field == value)
        return;
    *field = value;
    emit viewChanged();
    update();
    // The marker moves with the view in the same frame.
    if (wantedMarker >= 0 || shownMarker >= 0)
        polish();
}

void RouteTrack::setMarkerPoint(int index)
{
    wantedMarker = index;
    polish();
}

void RouteTrack::updatePolish()
{
    QQuickPaintedItem::updatePolish();
    placeMarker();
}

void RouteTrack::placeMarker()
{
    const int index = wantedMarker;
    const QPointF at = index >= 0 ? pointAt(index) : QPointF(qQNaN(), qQNaN());
    const bool same = index == shownMarker &&
                      ((std::isnan(at.x()) && std::isnan(markerPos.x())) || at == markerPos);
    shownMarker = std::isnan(at.x()) ? -1 : index;
    markerPos = at;
    if (!same)
        emit markerChanged();
}

int RouteTrack::pointNear(const QPointF &pos) const
{
    const std::size_t n = trackX.size();
    if (n == 0 || byTime.isEmpty() || !std::isfinite(pos.x()) || !std::isfinite(pos.y()) ||
        !std::isfinite(viewZoom) || !std::isfinite(left) || !std::isfinite(top))
        return -1;
    const int z = std::clamp(int(std::ceil(viewZoom - 1e-9)), 0, kLevels - 1);
    const double s = std::exp2(viewZoom - z);
    const double scale = std::exp2(viewZoom - kZoomBits);
    const double worldWidth = std::exp2(viewZoom + 8);
    const qint64 levelWidth = qint64(1) << (z + 8);
    const double r = kPickRadius;

    // Pixels of level z within reach, in every copy of the world they fall in.
    const double a = (left + pos.x() - r) / s;
    const double b = (left + pos.x() + r) / s;
    const qint64 y0 = std::max<qint64>(0, qint64(std::floor((top + pos.y() - r) / s)));
    const qint64 y1 = std::min<qint64>(levelWidth - 1, qint64(std::floor((top + pos.y() + r) / s)));
    if (y0 > y1)
        return -1;
    double best = 0;
    int bestPoint = -1;
    for (qint64 copy = qint64(std::floor(a / levelWidth));
         copy <= qint64(std::floor(b / levelWidth)); ++copy) {
        const qint64 x0 = std::max<qint64>(0, qint64(std::floor(a)) - copy * levelWidth);
        const qint64 x1 =
            std::min<qint64>(levelWidth - 1, qint64(std::floor(b)) - copy * levelWidth);
        if (x0 > x1)
            continue;
        forEachBlock(sortedKeys, z, x0, x1, y0, y1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint32_t p = sortedPoints[i];
                if (!std::isfinite(trackTimes[p]))
                    continue;
                const double dx = trackX[p] * scale + copy * worldWidth - left - pos.x();
                const double dy = trackY[p] * scale - top - pos.y();
                const double squared = dx * dx + dy * dy;
                const int index = trackIndex[p];
                if (squared > r * r)
                    continue;
                if (bestPoint < 0 || squared < best || (squared == best && index < bestPoint)) {
                    best = squared;
                    bestPoint = index;
                }
            }
        });
    }
    return bestPoint;
}

void RouteTrack::pointerMoved(const QPointF &pos)
{
    const int index = pointNear(pos);
    if (index == hovered)
        return;
    hovered = index;
    emit hoveredPointChanged(index);
}

void RouteTrack::pointerLeft()
{
    if (hovered < 0)
        return;
    hovered = -1;
    emit hoveredPointChanged(-1);
}

void RouteTrack::pointerClicked(const QPointF &pos)
{
    emit pointClicked(pointNear(pos));
}

void RouteTrack::setZoom(double zoom)
{
    setView(&viewZoom, zoom);
}

void RouteTrack::setViewLeft(double x)
{
    setView(&left, x);
}

void RouteTrack::setViewTop(double y)
{
    setView(&top, y);
}

const RouteTrack::Level &RouteTrack::level(int z) const
{
    std::unique_ptr<Level> &slot = levels[std::size_t(z)];
    if (slot)
        return *slot;
    slot = std::make_unique<Level>();
    clearUpperVectorHalves();
    Level &out = *slot;
    const std::size_t n = sortedKeys.size();

    const int cellShift = 2 * (kZoomBits - z);
    std::size_t cells = 0;
    for (std::size_t i = 0; i < n; ++i)
        cells += i == 0 || (sortedKeys[i] >> cellShift) != (sortedKeys[i - 1] >> cellShift);
    out.cellsFromPoints = cells * 2 > n;
    if (!out.cellsFromPoints) {
        out.cellKeys.reserve(cells);
        out.cellPoints.reserve(cells);
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            std::uint32_t earliest = sortedPoints[i];
            while (j < n && (sortedKeys[j] >> cellShift) == (sortedKeys[i] >> cellShift))
                earliest = std::min(earliest, sortedPoints[j++]);
            out.cellKeys.push_back(sortedKeys[i]);
            out.cellPoints.push_back(earliest);
            i = j;
        }
    }

    const double unit = std::ldexp(1.0, kZoomBits - z); // fixed-point units per pixel
    const double minSquared = std::pow(kMinSegment * unit, 2);
    const double farSquared = std::pow(kFarSegment * unit, 2);
    auto kind = [&](std::uint32_t p) {
        if (std::size_t(p) + 1 >= n)
            return SegmentKind::Hidden;
        const double dx = double(std::int32_t(trackX[p + 1] - trackX[p]));
        const double dy = double(trackY[p + 1]) - double(trackY[p]);
        const double squared = dx * dx + dy * dy;
        return squared < minSquared   ? SegmentKind::Hidden
               : squared > farSquared ? SegmentKind::Far
                                      : SegmentKind::Near;
    };
    std::size_t near = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const SegmentKind k = kind(p);
        near += k == SegmentKind::Near;
        if (k == SegmentKind::Far)
            out.farSegments.push_back(p);
    }
    out.segmentsFromPoints = near * 2 > n;
    if (!out.segmentsFromPoints) {
        out.segmentKeys.reserve(near);
        out.segmentStarts.reserve(near);
        for (std::size_t i = 0; i < n; ++i) {
            if (kind(sortedPoints[i]) == SegmentKind::Near) {
                out.segmentKeys.push_back(sortedKeys[i]);
                out.segmentStarts.push_back(sortedPoints[i]);
            }
        }
    }
    return out;
}

RouteTrack::Frame RouteTrack::frame() const
{
    Frame f;
    const std::size_t n = trackX.size();
    const double w = width();
    const double h = height();
    if (n == 0 || w <= 0 || h <= 0 || !std::isfinite(viewZoom) || !std::isfinite(left) ||
        !std::isfinite(top))
        return f;

    clearUpperVectorHalves();
    const int z = std::clamp(int(std::ceil(viewZoom - 1e-9)), 0, kLevels - 1);
    const Level &lv = level(z);
    const double s = std::exp2(viewZoom - z);             // view pixels per pixel of level z
    const double scale = std::exp2(viewZoom - kZoomBits); // view pixels per fixed-point unit
    const double worldWidth = std::exp2(viewZoom + 8);    // in view pixels
    const qint64 levelWidth = qint64(1) << (z + 8);       // in pixels of level z
    const int cellBits = kZoomBits - z;

    auto at = [&](std::uint32_t p, qint64 copy) {
        return QPointF(trackX[p] * scale + copy * worldWidth - left, trackY[p] * scale - top);
    };
    // Calls visit(copy, x0, x1, y0, y1) for every copy of the world that pixels of level z
    // from `reach` outside the view fall in, with those pixels in the copy.
    auto forEachCopy = [&](double reach, auto visit) {
        const double a = (left - kMargin) / s - reach;
        const double b = (left + w + kMargin) / s + reach;
        const qint64 y0 = std::max<qint64>(0, qint64(std::floor((top - kMargin) / s - reach)));
        const qint64 y1 =
            std::min<qint64>(levelWidth - 1, qint64(std::floor((top + h + kMargin) / s + reach)));
        if (y0 > y1)
            return;
        for (qint64 copy = qint64(std::floor(a / levelWidth));
             copy <= qint64(std::floor(b / levelWidth)); ++copy) {
            const qint64 x0 = std::max<qint64>(0, qint64(std::floor(a)) - copy * levelWidth);
            const qint64 x1 =
                std::min<qint64>(levelWidth - 1, qint64(std::floor(b)) - copy * levelWidth);
            if (x0 <= x1)
                visit(copy, x0, x1, y0, y1);
        }
    };

    // The line first: it lies under the discs.
    const double lw = kLineWidth;
    auto addSegment = [&](std::uint32_t p, qint64 copy) {
        const QPointF a = at(p, copy);
        const QPointF b = a + QPointF(double(std::int32_t(trackX[p + 1] - trackX[p])) * scale,
                                      (double(trackY[p + 1]) - double(trackY[p])) * scale);
        if (std::max(a.x(), b.x()) < -lw || std::min(a.x(), b.x()) > w + lw ||
            std::max(a.y(), b.y()) < -lw || std::min(a.y(), b.y()) > h + lw)
            return;
        f.segments.append(QLineF(a, b));
    };
    const double unit = std::ldexp(1.0, cellBits);
    const double minSquared = std::pow(kMinSegment * unit, 2);
    const double farSquared = std::pow(kFarSegment * unit, 2);
    const std::vector<std::uint64_t> &segmentKeys =
        lv.segmentsFromPoints ? sortedKeys : lv.segmentKeys;
    const std::vector<std::uint32_t> &segmentStarts =
        lv.segmentsFromPoints ? sortedPoints : lv.segmentStarts;
    forEachCopy(kFarSegment, [&](qint64 copy, qint64 x0, qint64 x1, qint64 y0, qint64 y1) {
        forEachBlock(segmentKeys, z, x0, x1, y0, y1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint32_t p = segmentStarts[i];
                const qint64 x = trackX[p] >> cellBits;
                const qint64 y = trackY[p] >> cellBits;
                if (x < x0 || x > x1 || y < y0 || y > y1)
                    continue;
                if (lv.segmentsFromPoints) {
                    if (std::size_t(p) + 1 >= n)
                        continue;
                    const double dx = double(std::int32_t(trackX[p + 1] - trackX[p]));
                    const double dy = double(trackY[p + 1]) - double(trackY[p]);
                    const double squared = dx * dx + dy * dy;
                    if (squared < minSquared || squared > farSquared)
                        continue;
                }
                addSegment(p, copy);
            }
        });
    });
    for (const std::uint32_t p : lv.farSegments) {
        const double ax = trackX[p] * scale;
        const double bx = ax + double(std::int32_t(trackX[p + 1] - trackX[p])) * scale;
        const qint64 firstCopy = qint64(std::ceil((left - lw - std::max(ax, bx)) / worldWidth));
        const qint64 lastCopy = qint64(std::floor((left + w + lw - std::min(ax, bx)) / worldWidth));
        for (qint64 copy = firstCopy; copy <= lastCopy; ++copy)
            addSegment(p, copy);
    }

    // One disc per pixel cell, at the earliest point of the cell.
    const std::vector<std::uint64_t> &cellKeys = lv.cellsFromPoints ? sortedKeys : lv.cellKeys;
    const std::vector<std::uint32_t> &cellPoints =
        lv.cellsFromPoints ? sortedPoints : lv.cellPoints;
    forEachCopy(0, [&](qint64 copy, qint64 x0, qint64 x1, qint64 y0, qint64 y1) {
        forEachBlock(cellKeys, z, x0, x1, y0, y1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end;) {
                const std::uint64_t cell = cellKeys[i] >> (2 * cellBits);
                std::uint32_t earliest = cellPoints[i];
                std::size_t j = i + 1;
                while (j < end && (cellKeys[j] >> (2 * cellBits)) == cell)
                    earliest = std::min(earliest, cellPoints[j++]);
                i = j;
                const qint64 x = trackX[earliest] >> cellBits;
                const qint64 y = trackY[earliest] >> cellBits;
                if (x < x0 || x > x1 || y < y0 || y > y1)
                    continue;
                f.discs.append(at(earliest, copy));
                f.discPoints.append(trackIndex[earliest]);
            }
        });
    });

    const double ringReach = kDiscDiameter / 2 + 2 * (kRingWidth + 2 * kHaloWidth);
    auto addRing = [&](std::uint32_t p, QList<QPointF> *out) {
        const double x = trackX[p] * scale;
        const double y = trackY[p] * scale - top;
        if (y < -ringReach || y > h + ringReach)
            return;
        const qint64 firstCopy = qint64(std::ceil((left - ringReach - x) / worldWidth));
        const qint64 lastCopy = qint64(std::floor((left + w + ringReach - x) / worldWidth));
        for (qint64 copy = firstCopy; copy <= lastCopy; ++copy)
            out->append(at(p, copy));
    };
    addRing(0, &f.firsts);
    addRing(std::uint32_t(n - 1), &f.lasts);
    return f;
}

QPointF RouteTrack::pointAt(int index) const
{
    const auto it = std::lower_bound(trackIndex.begin(), trackIndex.end(), index);
    if (it == trackIndex.end() || *it != index)
        return QPointF(qQNaN(), qQNaN());
    const std::size_t p = std::size_t(it - trackIndex.begin());
    const double scale = std::exp2(viewZoom - kZoomBits);
    const double worldWidth = std::exp2(viewZoom + 8);
    const double copy = std::floor((left + width() / 2) / worldWidth);
    return QPointF(trackX[p] * scale + copy * worldWidth - left, trackY[p] * scale - top);
}

void RouteTrack::paint(QPainter *painter)
{
    const Frame f = frame();
    if (f.discs.isEmpty() && f.segments.isEmpty() && f.firsts.isEmpty() && f.lasts.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);

    if (!f.segments.isEmpty()) {
        painter->setPen(QPen(kLineColor, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawLines(f.segments);
    }

    // Every disc is the same picture; put at whole device pixels it is copied, not drawn.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    if (disc.isNull() || disc.devicePixelRatio() != dpr)
        disc = discImage(dpr);
    const double radius = kDiscDiameter / 2;
    for (const QPointF &c : f.discs)
        painter->drawImage(QPointF(std::round((c.x() - radius) * dpr) / dpr,
                                   std::round((c.y() - radius) * dpr) / dpr),
                           disc);

    // Each outline is a coloured ring edged in white, so that it stands out on a mass of red
    // discs. A route that ends where it began shows both, the first around the last.
    painter->setBrush(Qt::NoBrush);
    const double ring = radius + kHaloWidth + kRingWidth / 2;
    auto outline = [painter](const QPointF &c, double r, const QColor &colour) {
        painter->setPen(QPen(Qt::white, kRingWidth + 2 * kHaloWidth));
        painter->drawEllipse(c, r, r);
        painter->setPen(QPen(colour, kRingWidth));
        painter->drawEllipse(c, r, r);
    };
    for (const QPointF &c : f.lasts)
        outline(c, ring, kLastColor);
    for (const QPointF &c : f.firsts) {
        bool onLast = false;
        for (const QPointF &l : f.lasts)
            onLast = onLast || QLineF(c, l).length() < kRingWidth;
        outline(c, onLast ? ring + kRingWidth + kHaloWidth : ring, kFirstColor);
    }
}
