#include "views/statistics/incidentlink.h"

#include "views/chart/chartextras.h"
#include "views/map/routetrack.h"

#include <QScopedValueRollback>

#include <cmath>
#include <utility>

IncidentLink::IncidentLink(ChartExtras *chart, RouteTrack *track, QObject *parent)
    : QObject(parent)
    , chart(chart)
    , track(track)
{
    connect(chart, &ChartExtras::cursorKeyChanged, this, &IncidentLink::onChartKey);
    connect(chart, &ChartExtras::cursorHidden, this, &IncidentLink::onChartHidden);
    connect(chart, &ChartExtras::cursorPinnedChanged, this, &IncidentLink::onChartPinned);
    connect(track, &RouteTrack::hoveredPointChanged, this, &IncidentLink::onTrackHovered);
    connect(track, &RouteTrack::pointClicked, this, &IncidentLink::onTrackClicked);
}

void IncidentLink::unpin()
{
    if (!isPinned)
        return;
    isPinned = false;
    source = Source::None;
    if (chart) {
        const QScopedValueRollback<bool> quiet(steering, true);
        chart->hideCursor();
    }
    if (track)
        track->setMarkerPoint(-1);
    emit momentLetGo();
}

void IncidentLink::showTime(double key, bool hold)
{
    lastChartKey = key;
    haveChartKey = true;
    // As if pointed at on the chart: when the pointer leaves the chart, both go together.
    source = Source::Chart;
    isPinned = hold;
    if (track)
        track->setMarkerPoint(track->pointAtTime(key));
    if (!chart)
        return;
    const QScopedValueRollback<bool> quiet(steering, true);
    if (chart->showCursorAtKey(key)) {
        chart->setCursorPinned(hold);
        cursorIsOurs = true;
    } else if (std::exchange(cursorIsOurs, false)) {
        // Zoomed away from the moment: no cursor left where it was. Only once, so that the
        // pointer's own readout is not wiped by every frame of a replay.
        chart->hideCursor();
    }
}

void IncidentLink::onChartKey(double key)
{
    lastChartKey = key;
    haveChartKey = true;
    cursorIsOurs = false;
    if (isPinned || !track)
        return;
    source = Source::Chart;
    track->setMarkerPoint(track->pointAtTime(key));
    emit momentPointed(key);
}

void IncidentLink::onChartHidden()
{
    if (steering || isPinned || source != Source::Chart)
        return;
    source = Source::None;
    if (track)
        track->setMarkerPoint(-1);
    emit momentLetGo();
}

void IncidentLink::onChartPinned(bool pinnedNow)
{
    if (steering)
        return;
    if (pinnedNow && isPinned) {
        // Held at a moment off the chart's view (a replay, a point of the track): the chart
        // had no cursor to hold, and a click on it takes the moment over.
        source = Source::Chart;
        if (track)
            track->setMarkerPoint(haveChartKey ? track->pointAtTime(lastChartKey) : -1);
        if (haveChartKey)
            emit momentPointed(lastChartKey);
        return;
    }
    if (pinnedNow == isPinned)
        return;
    isPinned = pinnedNow;
    if (pinnedNow) {
        // Pinned on the chart, at the moment it was last pointed at.
        source = Source::Chart;
        if (track)
            track->setMarkerPoint(haveChartKey ? track->pointAtTime(lastChartKey) : -1);
        return;
    }
    // Unpinned on the chart: the marker follows the chart's cursor again from its next move.
    source = Source::None;
    if (track)
        track->setMarkerPoint(-1);
    emit momentLetGo();
}

bool IncidentLink::showPoint(int index)
{
    track->setMarkerPoint(index);
    const double key = track->timeAt(index);
    if (std::isfinite(key))
        emit momentPointed(key);
    if (!chart)
        return false;
    const QScopedValueRollback<bool> quiet(steering, true);
    if (chart->showCursorAtKey(track->timeAt(index))) {
        cursorIsOurs = true;
        return true;
    }
    // Outside the chart's span: the marker alone, no cursor left from an earlier point.
    chart->hideCursor();
    cursorIsOurs = false;
    return false;
}

void IncidentLink::onTrackHovered(int index)
{
    if (isPinned || !track)
        return;
    if (index >= 0) {
        source = Source::Map;
        showPoint(index);
        return;
    }
    if (source != Source::Map)
        return;
    source = Source::None;
    track->setMarkerPoint(-1);
    if (chart) {
        const QScopedValueRollback<bool> quiet(steering, true);
        chart->hideCursor();
    }
    emit momentLetGo();
}

void IncidentLink::onTrackClicked(int index)
{
    if (!track)
        return;
    if (isPinned) {
        unpin();
        onTrackHovered(index);
        return;
    }
    if (index < 0)
        return;
    source = Source::Map;
    isPinned = true;
    if (showPoint(index) && chart) {
        const QScopedValueRollback<bool> quiet(steering, true);
        chart->setCursorPinned(true);
    }
}
