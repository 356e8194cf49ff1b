// The real console against the bundled simulator: it opens, walks through every tab and
// closes without a single message box, and the simulator accepted every request it sent.
// As tabs learn to talk to the device, this keeps the two in agreement.
#include "tests/support/simprocess.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class TestSimulatorE2E : public QObject
{
    Q_OBJECT

private slots:
    void consoleRunsOnSimulatedData();
};

void TestSimulatorE2E::consoleRunsOnSimulatedData()
{
    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim()));

    QProcess console;
    console.start(testpaths::driver(),
                  {QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QString::number(sim.port()),
                   QStringLiteral("--visit-tabs"), QStringLiteral("--dump-settings"),
                   QStringLiteral("--quit-after"), QStringLiteral("500")});
    QVERIFY(console.waitForFinished(180000));
    const QString out = QString::fromUtf8(console.readAllStandardOutput());
    QVERIFY2(console.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("WINDOW TarnLocal|4|")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("BOX ")), qPrintable(out));

    // Every tab shows the simulator's data when it is made current.
    const auto count = [&out](int tab, const QString &what) {
        const QRegularExpression re(QStringLiteral("^CONTENT %1\\|.*\\b%2=(\\d+)")
                                        .arg(tab)
                                        .arg(what),
                                    QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    QVERIFY2(count(0, QStringLiteral("SensorWidget")) > 0, qPrintable(out));
    QVERIFY2(count(0, QStringLiteral("groupSelect")) >= 5, qPrintable(out));
    QCOMPARE(count(1, QStringLiteral("AlarmWidget")) > 0, true);
    QVERIFY2(count(2, QStringLiteral("sensorSelectStatistic")) > 0, qPrintable(out));
    QCOMPARE(count(3, QStringLiteral("LogWidget")), 24);
    QVERIFY2(count(4, QStringLiteral("ServerWidget")) > 0, qPrintable(out));
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("SETTINGS serialLineEdit\\|\\S"))),
             qPrintable(out));

    static const QRegularExpression status(QStringLiteral(" (\\d{3}) \\d+ ms"));
    const QString log = QString::fromUtf8(sim.log());
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = status.match(line);
        QVERIFY2(m.hasMatch() && m.captured(1) == QLatin1String("200"), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestSimulatorE2E)
#include "tst_simulator.moc"
