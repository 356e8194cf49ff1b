#pragma once

#include "views/map/tracktimes.h"

#include <QImage>
#include <QLineF>
#include <QList>
#include <QQuickPaintedItem>
#include <QVariant>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// The whole route of the map scene in one item: a red disc of 20 px on every track point,
// a thin line joining them in track order underneath, and outlines on the first and the
// last point.
//
// The points are projected (Web Mercator) and indexed once, when the track arrives; a frame
// then costs in proportion to what it shows, not to the track. Points are kept in Z order
// (Morton order) of their projected position, so that every square block of the map, at
// every zoom, is one contiguous run of that order: a frame looks up the runs of the blocks
// in view. Within a run, points that fall in the same pixel cell draw one disc. A segment of
// the line shorter than a disc is hidden under the discs at its ends; only longer ones are
// kept for a zoom.
//
// It paints with QPainter, so it looks the same under every scene graph backend (the
// software one has no custom geometry) and the picture costs one texture upload a frame.
//
// Linked with a chart over the same span: with the points' times, the item says which point
// the pointer is at (within kPickRadius, the nearest; only points with a time take part) and
// keeps the one point a marker shows, for the moment the chart's cursor is at. The marker is
// drawn by the scene above the track, from markerPosition.
class RouteTrack : public QQuickPaintedItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RouteTrack)
    // A QVariantList of QGeoCoordinate, in track order; anything else is an empty track.
    Q_PROPERTY(QVariant points READ points WRITE setPoints NOTIFY pointsChanged)
    // The name of a context property that holds the points, taken when the item is complete.
    // A binding would turn every point into a JavaScript object and back (a quarter of a
    // second for a day at 1 Hz); read from C++ the list is shared as it is.
    Q_PROPERTY(QString pointsContextProperty MEMBER contextProperty)
    // Valid points of the track.
    Q_PROPERTY(int count READ count NOTIFY pointsChanged)
    // The view: the zoom, and the world pixel (at that zoom) at the item's top left corner.
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY viewChanged)
    Q_PROPERTY(double viewLeft READ viewLeft WRITE setViewLeft NOTIFY viewChanged)
    Q_PROPERTY(double viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    // The point the marker is on (track index, -1 for none) and where it is in item
    // coordinates; both change once a frame at most.
    Q_PROPERTY(int markerPoint READ markerPoint NOTIFY markerChanged)
    Q_PROPERTY(bool markerShown READ markerShown NOTIFY markerChanged)
    Q_PROPERTY(QPointF markerPosition READ markerPosition NOTIFY markerChanged)

public:
    static constexpr double kDiscDiameter = 20;
    static constexpr double kLineWidth = 2;
    // Zooms 0 to 24 are told apart; beyond, a pixel cell is larger than a pixel.
    static constexpr int kLevels = 25;
    // How near the pointer must come to a point to point at it, in pixels.
    static constexpr double kPickRadius = 12;

    explicit RouteTrack(QQuickItem *parent = nullptr);
    ~RouteTrack() override;

    QVariant points() const { return source; }
    void setPoints(const QVariant &points);
    int count() const { return int(trackX.size()); }

    double zoom() const { return viewZoom; }
    void setZoom(double zoom);
    double viewLeft() const { return left; }
    void setViewLeft(double x);
    double viewTop() const { return top; }
    void setViewTop(double y);

    // What a frame of the current view draws, in item coordinates.
    struct Frame
    {
        // Disc centres, one per pixel cell, and the track index of the point each stands
        // for (the earliest point of its cell).
        QList<QPointF> discs;
        QList<int> discPoints;
        QList<QLineF> segments;
        // Where the first and the last point are outlined (once per copy of the world in
        // view).
        QList<QPointF> firsts;
        QList<QPointF> lasts;
    };
    Frame frame() const;

    // Where track point `index` lies in item coordinates, in the copy of the world the view
    // is centred on; NaN for an index without a valid point.
    Q_INVOKABLE QPointF pointAt(int index) const;

    void paint(QPainter *painter) override;

    // Each point's time (seconds since the epoch), index-aligned with the points as given;
    // NaN for a point that takes no part in the link. A list of another length than the
    // points links none of them.
    void setTimes(const QList<double> &times);
    // NaN for an index without a valid point or without a time.
    double timeAt(int index) const;
    // The point where the vehicle was at `time` (see TrackTimes); -1 for none.
    int pointAtTime(double time) const;
    // The point with a time nearest to `pos` (item coordinates) within kPickRadius, the
    // earliest of equally near ones; -1 for none.
    int pointNear(const QPointF &pos) const;

    // Puts the marker on point `index` (-1 hides it) when the next frame is prepared: however
    // often it is called between two frames, the marker moves once.
    void setMarkerPoint(int index);
    int markerPoint() const { return shownMarker; }
    bool markerShown() const { return shownMarker >= 0 && std::isfinite(markerPos.x()); }
    QPointF markerPosition() const { return markerPos; }

    // Pointer input from the scene, in item coordinates.
    Q_INVOKABLE void pointerMoved(const QPointF &pos);
    Q_INVOKABLE void pointerLeft();
    Q_INVOKABLE void pointerClicked(const QPointF &pos);

protected:
    void componentComplete() override;
    void updatePolish() override;

signals:
    void pointsChanged();
    void viewChanged();
    void markerChanged();
    // The point the pointer is at changed (track index, -1 for none).
    void hoveredPointChanged(int index);
    // A click without a drag; `index` is the point it was at, or -1.
    void pointClicked(int index);

private:
    struct Level;

    const Level &level(int z) const;
    void setView(double *field, double value);
    void alignTimes();
    void placeMarker();

    QString contextProperty;
    QVariant source;
    // Valid points in track order: projected to 32-bit fixed point of the world (0 at the
    // west and north edges, 2^32 all round), and their index in the track as given.
    std::vector<std::uint32_t> trackX;
    std::vector<std::uint32_t> trackY;
    std::vector<int> trackIndex;
    // The same points in Z order: their Morton keys, sorted, and their positions in track.
    std::vector<std::uint64_t> sortedKeys;
    std::vector<std::uint32_t> sortedPoints;
    // Built when a zoom is first shown, one per whole zoom.
    mutable std::array<std::unique_ptr<Level>, kLevels> levels;

    double viewZoom = 15;
    double left = 0;
    double top = 0;
    QImage disc;

    qsizetype sourceCount = 0;
    QList<double> timesSource;
    // Index-aligned with trackX.
    std::vector<double> trackTimes;
    TrackTimes byTime;
    int hovered = -1;
    int wantedMarker = -1;
    int shownMarker = -1;
    QPointF markerPos{qQNaN(), qQNaN()};
};
