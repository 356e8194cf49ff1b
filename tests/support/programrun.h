#pragma once

#include <QString>
#include <QStringList>

// Runs the real program through the test driver (tests/e2e/driver) while the caller's
// event loop keeps serving a FakeDevice in the same thread.
struct ProgramRun
{
    int exitCode = -1;
    bool finished = false; // false: killed after the time limit
    QStringList lines;     // the driver's stdout, one entry per line

    QStringList starting(const QString &prefix) const;
    bool has(const QString &line) const { return lines.contains(line); }

    static ProgramRun run(const QStringList &driverArgs, int timeoutMs = 60000);
};
