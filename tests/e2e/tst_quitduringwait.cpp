/*
 * Runs the real program through the test driver against a fake device that answers with an empty
 * JSON object until the program prints its window line, then leaves every later request hanging.
 * The driver's quit-after of 6500 ms closes the program after the refresh has started waiting. The
 * test expects a normal exit with code 0, CLOSING printed while a hanging request was pending, and
 * no SHOWN or BOX line.
 */
#include "tests/support/fakedevice.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using Reply = FakeDevice::Reply;

// The operator closes the window while a request waits for a device that does not answer.
class TestQuitDuringWait : public QObject
{
    Q_OBJECT

private slots:
    void closingEndsQuietly();
};

void TestQuitDuringWait::closingEndsQuietly()
{
    FakeDevice device;
    device.setFallback(Reply::json("{}"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    QString out;
    bool hanging = false;
    bool waitingWhenClosed = false;
    int pendingRequests = 0;
    // Adding the bool counts a request only once the device has stopped answering: it adds 0
    // before and 1 after.
    connect(&device, &FakeDevice::requestReceived, this, [&] { pendingRequests += hanging; });
    connect(&program, &QProcess::readyReadStandardOutput, this, [&] {
        out += QString::fromUtf8(program.readAllStandardOutput());
        // Once the window is up the device stops answering, so the refresh 5 s later waits.
        if (!hanging && out.contains("WINDOW ")) {
            Reply hang;
            hang.hang = true;
            device.setFallback(hang);
            hanging = true;
        }
        if (out.contains("CLOSING") && !waitingWhenClosed)
            waitingWhenClosed = pendingRequests > 0;
    });
    QSignalSpy finished(&program, &QProcess::finished);
    program.start(testpaths::driver(), {"--address", "127.0.0.1", "--port", QString::number(device.port()),
                                "--quit-after", "6500"});
    QVERIFY(program.waitForStarted());
    QVERIFY2(finished.wait(60000), qPrintable(out));
    // Picks up output still buffered when finished fired, which the slot may not have read yet.
    out += QString::fromUtf8(program.readAllStandardOutput());

    QVERIFY2(out.contains("CLOSING"), qPrintable(out));
    QVERIFY2(waitingWhenClosed, qPrintable(out));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!out.contains("SHOWN ") && !out.contains("BOX "), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestQuitDuringWait)
#include "tst_quitduringwait.moc"
