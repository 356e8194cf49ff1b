#pragma once

#include <QList>
#include <QTimer>

#include <functional>
#include <memory>

// Runs `steps` one inside the other, the way input arrives while the device has not
// answered: each step is started from the event loop of the wait the step before it
// opened (or from the test's own loop when it opened none). Returns the number of steps
// that have run so far, for the test to wait on.
inline std::shared_ptr<int> startNested(QList<std::function<void()>> steps)
{
    auto ran = std::make_shared<int>(0);
    auto run = std::make_shared<std::function<void()>>();
    // The closure knows itself only weakly; the pending timer keeps it alive.
    *run = [steps = std::move(steps), ran, self = std::weak_ptr(run)] {
        if (*ran >= steps.size())
            return;
        const int i = (*ran)++;
        QTimer::singleShot(0, [next = self.lock()] { (*next)(); });
        steps.at(i)();
    };
    QTimer::singleShot(0, [run] { (*run)(); });
    return ran;
}
