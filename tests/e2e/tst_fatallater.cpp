#include "app/fatal.h"
#include "tests/support/fakedevice.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using Reply = FakeDevice::Reply;

// A device that becomes unavailable while the window is open: the next request, sent from
// the periodic refresh inside the event loop, ends the real program with the fatal box.
class TestFatalLater : public QObject
{
    Q_OBJECT

private slots:
    void serviceUnavailableFromTimerExitsWithOne();
};

void TestFatalLater::serviceUnavailableFromTimerExitsWithOne()
{
    FakeDevice device;
    device.setFallback(Reply::json("{}"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    QString out;
    connect(&program, &QProcess::readyReadStandardOutput, this, [&] {
        out += QString::fromUtf8(program.readAllStandardOutput());
        // Once the window is up, every further answer is 503 "Service Unavailable".
        if (out.contains("WINDOW "))
            device.setFallback(Reply::status503());
    });
    QSignalSpy finished(&program, &QProcess::finished);
    program.start(testpaths::driver(), {"--address", "127.0.0.1", "--port",
                                QString::number(device.port()), "--quit-after", "30000"});
    QVERIFY(program.waitForStarted());
    QVERIFY2(finished.wait(60000), qPrintable(out));
    out += QString::fromUtf8(program.readAllStandardOutput());

    QVERIFY2(out.contains("WINDOW TarnLocal|4|"), qPrintable(out));
    QVERIFY2(!out.contains("CLOSING"), qPrintable(out));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString box = "BOX critical|Ошибка|" + tarn::kFatalPrefix + tarn::kServerUnavailable +
                        "|noparent";
    QVERIFY2(out.contains(box), qPrintable(out));
    QCOMPARE(out.count("BOX "), 1);
}

QTEST_GUILESS_MAIN(TestFatalLater)
#include "tst_fatallater.moc"
