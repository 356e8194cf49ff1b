#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

class PlotData;
class QCPGraph;

// What the live chart asks for on each tick, and what it keeps of the answer. A tick may
// come late (a slow device, a busy window, a dialog open) or twice within one second, so
// it asks from the second after the newest sample the chart holds instead of a fixed
// window, and appends only samples newer than that one.
namespace livewindow {

// With nothing on the chart yet, a tick asks for this many seconds.
inline constexpr qint64 kFirstSpanSecs = 5;
// A tick never asks further back than this (the span real-time mode shows).
inline constexpr qint64 kMaxBackSecs = 600;

struct Span
{
    qint64 start = 0;
    qint64 end = 0;
};

// The span the next tick asks for, given the newest key the chart holds (none when it is
// empty) and the current time, in whole seconds. Never empty: when the chart already holds
// `now`, the tick asks for that second alone.
Span nextSpan(std::optional<double> lastKey, qint64 now);

// The samples of `data` newer than `after`, oldest first, each key once (the first sample
// sent for a key wins).
PlotData newerThan(const PlotData &data, std::optional<double> after);

// The newest key the graph holds.
std::optional<double> lastKey(const QCPGraph *graph);

// Appends what `data` holds beyond the graph's newest key; returns how many samples.
int appendNew(QCPGraph *graph, const PlotData &data);

// Seconds since the epoch as the live chart sees them; tests may replace the clock (an
// empty function restores the system clock).
qint64 now();
void setClock(std::function<qint64()> clock);

} // namespace livewindow
