/*
 * Starts the real program through ProgramRun with command-line options, usually against a
 * FakeDevice on a local port, and checks its exit code and the lines it prints for the dialog, the
 * main window and message boxes. Each test owns its own FakeDevice, so replies and recorded
 * requests never carry over between tests. The printed lines are picked out by their leading word
 * with starting(). A healthy device must lead to the form and one window with no box. A device
 * answering 503 must end the run with code 1 and a critical box, and no window.
 */
#include "app/fatal.h"
#include "tests/support/fakedevice.h"
#include "tests/support/programrun.h"

#include <QtTest>

using Reply = FakeDevice::Reply;

// The real program, started through the test driver.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void opensOnSettingsTab();
    void escapeStillOpensWindow();
    void serviceUnavailableAtStartExitsWithOne();
};

void TestStartup::opensOnSettingsTab()
{
    FakeDevice device;
    // Any request the device has no other reply for gets the empty object "{}", so every startup
    // request the window sends succeeds.
    device.setFallback(Reply::json("{}"));
    const ProgramRun run = ProgramRun::run({"--address", "127.0.0.1", "--port",
                                            QString::number(device.port()), "--quit-after", "200"});
    // A false finished means the run did not end by itself; the message then shows every captured
    // line.
    QVERIFY2(run.finished, qPrintable(run.lines.join('\n')));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.starting("DIALOG"), QStringList{"DIALOG ApiForm 800x400"});
    QCOMPARE(run.starting("WINDOW"), QStringList{"WINDOW TarnLocal|4|1580x750"});
    // With a device that answers, no message box may appear at all.
    QVERIFY2(run.starting("BOX").isEmpty(), qPrintable(run.lines.join('\n')));
    // Everything the window asked for went to the typed address.
    for (const FakeDevice::Request &r : device.requests())
        QVERIFY(r.path.startsWith('/'));
}

void TestStartup::escapeStillOpensWindow()
{
    // No address or port is given here, so only the window's title prefix is checked, not its
    // size.
    const ProgramRun run = ProgramRun::run({"--escape", "--quit-after", "100"});
    QVERIFY(run.finished);
    QCOMPARE(run.starting("WINDOW").size(), 1);
    QVERIFY(run.starting("WINDOW").first().startsWith("WINDOW TarnLocal|4|"));
}

void TestStartup::serviceUnavailableAtStartExitsWithOne()
{
    FakeDevice device;
    // Every request gets a 503 status, so the first one the window sends fails.
    device.setFallback(Reply::status503());
    const ProgramRun run = ProgramRun::run({"--address", "127.0.0.1", "--port",
                                            QString::number(device.port()), "--quit-after", "200"});
    QVERIFY(run.finished);
    // At least one request must have arrived, or the exit code below would not come from a refused
    // request.
    QVERIFY2(device.requests().size() >= 1, "the window's construction sends no request");
    QCOMPARE(run.exitCode, 1);
    // The box is critical, has no parent because no window exists, and its text is kFatalPrefix
    // followed by kServerUnavailable.
    QCOMPARE(run.starting("BOX"),
             QStringList{"BOX critical|Ошибка|" + tarn::kFatalPrefix + tarn::kServerUnavailable +
                         "|noparent"});
    QVERIFY(run.starting("WINDOW").isEmpty());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
