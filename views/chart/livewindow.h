#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class PlotData;
class QCPGraph;

// What the live chart asks for on each tick, and what it keeps of the answer. A tick may
// come late (a slow device, a busy window, a dialog open) or twice within one second, so
// it asks from the second after the newest sample the chart holds instead of a fixed
// window, and appends only samples newer than that one. Either clock may step back: ours
// is then behind the chart, and the device's samples may restart before its newest key.
namespace livewindow {

// With nothing on the chart yet, a tick asks for this many seconds.
inline constexpr qint64 kFirstSpanSecs = 5;
// A tick never asks further back than this (the span real-time mode shows).
inline constexpr qint64 kMaxBackSecs = 600;
// How far back a tick that found nothing new looks for samples restarting earlier.
inline constexpr qint64 kRestartReachSecs = 86400;
// The note in the chart's corner after the device's samples restarted earlier.
extern const QString kRestartNote;

struct Span
{
    qint64 start = 0;
    qint64 end = 0;
};

// The span the next tick asks for, given the newest key the chart holds (none when it is
// empty) and the current time, in whole seconds. Never empty: when the chart already holds
// `now`, the tick asks for that second alone; when it holds later keys (our clock stepped
// back, or the device's runs ahead), from its newest key onward.
Span nextSpan(std::optional<double> lastKey, qint64 now);

// The span for the graph's next tick: nextSpan() by the device's clock. After a restart
// (below) that clock is known to run behind ours: the tick asks as nextSpan() would at the
// device's time, and on up to ours, should the device's clock have gained meanwhile.
Span tickSpan(const QCPGraph *graph, qint64 now);
// A tick's reply held nothing newer: the device's clock may have stepped back. The span
// that would show it, once a tick's worth of seconds has brought nothing and only while
// the chart was current; nothing otherwise. Asked until a reply to it is read, then once
// per newest key: a tick whose request failed learnt nothing and looks back for nothing.
std::optional<Span> restartProbe(QCPGraph *graph, qint64 now);
// The reply to `probe` was read: the look back from this newest key is spent. When the
// samples `data` holds within `probe` end before the graph's newest key, the device's
// samples restarted earlier: the graph shows the last kMaxBackSecs of them from now on,
// with kRestartNote in the corner. False when nothing changed.
bool restartIfEarlier(QCPGraph *graph, const Span &probe, const PlotData &data);
// A series of the chart restarted: the device's clock stood at `deviceLast` (its newest
// sample) when ours read `now`. Its clock is one for all its sensors, so every series of
// the chart, `graph` among them, drops the samples it holds after `deviceLast` (they lie
// ahead of the device's clock now) and asks by the device's time from then on; so does a
// series added to the chart later. A quiet series would otherwise ask after its old newest
// key until the device's clock caught up with it.
void followDeviceClock(QCPGraph *graph, double deviceLast, qint64 now);
// Samples newer than the device's time as last learnt: its clock gained since (stepped
// forward again); the ticks follow it.
void noteDeviceTime(QCPGraph *graph, qint64 now);
// A new series replaces the live window: no note, no restart. What is known of the device's
// clock stays: it still runs where it did.
void resetRestart(QCPGraph *graph);

// The samples of `data` newer than `after`, oldest first, each key once (the first sample
// sent for a key wins).
PlotData newerThan(const PlotData &data, std::optional<double> after);

// The newest key the graph holds.
std::optional<double> lastKey(const QCPGraph *graph);

// Appends what `data` holds beyond the graph's newest key; returns how many samples. A graph
// that holds none takes only what lies within `asked` (a failed read's placeholder does not).
int appendNew(QCPGraph *graph, const PlotData &data, std::optional<Span> asked = std::nullopt);

// Seconds since the epoch as the live chart sees them; tests may replace the clock (an
// empty function restores the system clock).
qint64 now();
void setClock(std::function<qint64()> clock);

} // namespace livewindow
