/*
 * Runs the test driver as a child process with the offscreen platform and collects its standard
 * output as trimmed, non-empty lines, which starting() then filters by prefix. If the driver never
 * starts, run() returns the defaults: finished false, exit code -1 and no lines.
 */
#include "tests/support/programrun.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>


QStringList ProgramRun::starting(const QString &prefix) const
{
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            out.append(l);
    return out;
}

ProgramRun ProgramRun::run(const QStringList &driverArgs, int timeoutMs)
{
    ProgramRun result;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // Separate channels keep stderr out of the lines read from standard output.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The spy is attached before start(), so a driver that exits at once is still seen.
    QSignalSpy finishedSpy(&process, &QProcess::finished);
    process.start(testpaths::driver(), driverArgs);
    if (!process.waitForStarted(10000))
        return result;
    // Waiting through the spy spins this thread's event loop, so an in-process fake device
    // keeps answering the program.
    result.finished = finishedSpy.wait(timeoutMs);
    if (!result.finished) {
        process.kill();
        // This bounded wait after kill() lets the exit code and the output below come from the
        // ended process.
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Each line is trimmed and blank ones are skipped, so "ok\r\n\n" gives the single entry "ok".
    for (const QString &l : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.lines.append(l.trimmed());
    return result;
}
