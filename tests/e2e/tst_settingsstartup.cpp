/*
 * Starts the real program through the test driver and checks how it starts up when the device
 * cannot serve it. runProgram launches it with a short quit-after and waits up to 60 s. If the
 * program hangs, runProgram kills it, then returns the exit code and trimmed output lines, which
 * Run::starting filters by prefix. One test has a fake device answer 503 and expects a single
 * request, one critical box, no window and exit code 1. The other first counts the requests a
 * working device gets while the window is built. It then points the program at a refused port and
 * expects one error box per such request before the window, and empty settings fields.
 */
#include "tests/support/fakedevice.h"
#include "tests/support/settingspage.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using Reply = FakeDevice::Reply;

namespace {
// finished stays false and exitCode stays -1 when the program never started; after a timeout,
// exitCode is whatever the killed process left.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QStringList lines;

    QStringList starting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out.append(l);
        return out;
    }
};

// The program through the test driver, typed into the connection dialog with the given
// port; this thread's event loop keeps serving the fake device meanwhile.
Run runProgram(quint16 port, const QStringList &extra = {})
{
    Run run;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(testpaths::driver(),
                  QStringList{"--address", "127.0.0.1", "--port", QString::number(port),
                              "--quit-after", "200"} +
                      extra);
    if (!process.waitForStarted(10000))
        return run;
    // Waiting on the spy runs this thread's event loop, which the in-process fake device needs to
    // answer; waitForFinished would block it.
    run.finished = finished.wait(60000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &l : out.split('\n', Qt::SkipEmptyParts))
        run.lines.append(l.trimmed());
    return run;
}

quint16 portOf(const QString &url)
{
    return quint16(QUrl(url).port());
}
} // namespace

// How the real program starts when the device cannot serve it.
class TestSettingsStartup : public QObject
{
    Q_OBJECT

private slots:
    void unavailableDeviceEndsProgram();
    void refusedConnectionsStillOpenWindow();
};

void TestSettingsStartup::unavailableDeviceEndsProgram()
{
    FakeDevice device;
    device.setFallback(Reply::status503("Service Unavailable"));
    const Run run = runProgram(device.port());

    QVERIFY2(run.finished, qPrintable(run.lines.join('\n')));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.starting("BOX"),
             QStringList{"BOX critical|Ошибка|Произошла ошибка: Сервер недоступен. Приложение "
                         "будет закрыто|noparent"});
    QVERIFY(run.starting("WINDOW").isEmpty());
    QCOMPARE(device.requests().size(), 1);
}

void TestSettingsStartup::refusedConnectionsStillOpenWindow()
{
    // How many requests the window makes while it is built, from a device that answers.
    int construction = 0;
    {
        FakeDevice device;
        device.setFallback(Reply::json("{}"));
        const Run run = runProgram(device.port());
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.lines.join('\n')));
        construction = int(device.requests().size());
    }
    QVERIFY(construction >= 2); // at least the translations and the settings

    const Run run = runProgram(portOf(settingspage::refusedUrl()), {"--dump-settings"});
    QVERIFY2(run.finished, qPrintable(run.lines.join('\n')));
    QCOMPARE(run.exitCode, 0);
    const QStringList boxes = run.starting("BOX");
    // Each request made while building the window fails on its own and shows its own box, so the
    // counts match.
    QCOMPARE(boxes.size(), construction);
    for (const QString &box : boxes)
        QVERIFY2(box.startsWith("BOX critical|Ошибка|Ошибка при запросе: ") &&
                     box.endsWith("|noparent"),
                 qPrintable(box));
    QCOMPARE(run.starting("WINDOW"), QStringList{"WINDOW TarnLocal|4|1580x750"});
    // The window comes after the last box.
    QVERIFY(run.lines.indexOf(boxes.last()) < run.lines.indexOf(run.starting("WINDOW").first()));

    QStringList expected;
    for (const QString &name : settingspage::fieldNames())
        expected.append("SETTINGS " + name +
                        (name == "userPasswordLineEdit" ? "|<hidden:0>" : "|"));
    expected.sort();
    QStringList fields = run.starting("SETTINGS ");
    // The rows line must be present; it is removed so that the rest match the page's field names
    // one to one. Both lists are sorted because the order of SETTINGS lines is not checked.
    QVERIFY(fields.removeOne("SETTINGS rows|0"));
    fields.sort();
    QCOMPARE(fields, expected);
}

QTEST_MAIN(TestSettingsStartup)
#include "tst_settingsstartup.moc"
