#pragma once

#include <QtGlobal>

// Every request waits in a nested event loop, and a wait whose reply has arrived returns
// only after every newer wait above it. An operator faster than the device would stack
// waits without end, each pinning its reply, its locals and every widget deleted inside
// it, until memory or the stack runs out. The window ignores operator input while
// kInputCap nested loops are open, whatever runs them: the client's waits, and the message
// boxes and dialogs run by exec(), which pin as much. A box stays on the stack after it was
// answered while a newer loop runs above it, until that one returns. The client counts its
// own waits here too, and refuses a request that would open one more than kRequestCap.
namespace nesting {

// Ordinary work nests two or three waits (a click during a page load, a refresh tick
// during a search). Eight leave a quick operator room on a slow device, while the waits
// pinned at the cap stay a few megabytes and a few hundred kilobytes of stack.
constexpr int kInputCap = 8;
// What the program itself may start above the operator's waits: one run of each periodic
// job (sensors refresh, real-time tick, group retry, each refused while its last run
// waits), and a modal dialog opened just below the cap with its requests. No path reaches
// this; a request that would is refused unsent.
constexpr int kRequestCap = kInputCap + 8;

// Waits of the client now open, replies arrived or not.
int openWaits();
// Event loops now open above the application's own: the client's waits, boxes and dialogs
// (shown, or answered but not yet returned), anything else that runs a loop.
int openLoops();
inline bool inputCapReached()
{
    return openLoops() >= kInputCap;
}
// A request may go out: fewer than kRequestCap waits are open.
inline bool requestAllowed()
{
    return openWaits() < kRequestCap;
}

// Held by the client for each wait.
class Wait
{
    Q_DISABLE_COPY_MOVE(Wait)
public:
    Wait();
    ~Wait();
};

// Held around the application's own event loop, which is no nested one.
class ApplicationLoop
{
    Q_DISABLE_COPY_MOVE(ApplicationLoop)
public:
    ApplicationLoop();
    ~ApplicationLoop();
};

// A reply body the client held, of `bytes`. Once large bodies add up to
// kTrimAfterBytes, the next moment no wait is open gives the freed memory back to the
// system: glibc keeps freed pages otherwise, and resident memory would stay at its peak.
constexpr qint64 kTrimAfterBytes = 16 * 1024 * 1024;
void bodyReleased(qint64 bytes);

} // namespace nesting
