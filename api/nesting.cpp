#include "api/nesting.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nesting {
namespace {

int waits = 0;
int applicationLoops = 0;
qint64 releasedSinceTrim = 0;
bool trimArmed = false;

void giveBackFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Trims once the caller of the outermost wait has returned to the event loop, so what it
// dropped on the way out is freed too. A wait started meanwhile defers it to its end.
void armTrim()
{
    if (trimArmed || waits > 0 || releasedSinceTrim < kTrimAfterBytes)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    trimArmed = true;
    QTimer::singleShot(0, app, [] {
        trimArmed = false;
        if (waits > 0)
            return;
        releasedSinceTrim = 0;
        giveBackFreedMemory();
    });
}

} // namespace

int openWaits()
{
    return waits;
}

int openLoops()
{
    return QThread::currentThread()->loopLevel() - applicationLoops;
}

ApplicationLoop::ApplicationLoop()
{
    ++applicationLoops;
}

ApplicationLoop::~ApplicationLoop()
{
    --applicationLoops;
}

Wait::Wait()
{
    ++waits;
}

Wait::~Wait()
{
    --waits;
    armTrim();
}

void bodyReleased(qint64 bytes)
{
    releasedSinceTrim += bytes;
    armTrim();
}

} // namespace nesting
