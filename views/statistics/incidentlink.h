#pragma once

#include <QObject>
#include <QPointer>

class ChartExtras;
class RouteTrack;

// Links the incident chart and the route map in time. Hovering the chart puts the map's marker
// on the point where the vehicle was at the cursor's time; pointing at the track shows the
// chart's cursor at that point's time and the marker on it. A click on either pins both; a
// second click, or unpin(), lets them go.
//
// The chart is reached only through its cursor's signals and slots, and calls into it never
// come back as pointer moves, so neither side echoes the other.
//
// A replay steers both through showTime(); it hears of the operator's own pointing through
// momentPointed() and momentLetGo().
class IncidentLink : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IncidentLink)

public:
    IncidentLink(ChartExtras *chart, RouteTrack *track, QObject *parent = nullptr);

    bool pinned() const { return isPinned; }
    // Lets go of a pinned moment: the chart's cursor and the marker are hidden.
    void unpin();
    // Shows the moment `key` (seconds since the epoch) on both sides: the chart's cursor when
    // the chart's view holds it, the marker where the vehicle was. `hold` pins both, so that
    // the pointer does not move them; otherwise the pointer takes them over as it would.
    void showTime(double key, bool hold);

signals:
    // The operator pointed at a moment, on the chart or on the track.
    void momentPointed(double key);
    // What the operator pointed at, or a pinned moment, went away: the pointer left, or the
    // pin was let go.
    void momentLetGo();

private:
    enum class Source { None, Chart, Map };

    void onChartKey(double key);
    void onChartHidden();
    void onChartPinned(bool pinned);
    void onTrackHovered(int index);
    void onTrackClicked(int index);
    // Shows point `index` of the track on both sides; whether the chart could show its time.
    bool showPoint(int index);

    QPointer<ChartExtras> chart;
    QPointer<RouteTrack> track;
    Source source = Source::None;
    bool isPinned = false;
    // While the link itself calls into the chart: what the chart says back is our own doing.
    bool steering = false;
    // The chart's cursor was placed by this link (not by the pointer).
    bool cursorIsOurs = false;
    double lastChartKey = 0.0;
    bool haveChartKey = false;
};
