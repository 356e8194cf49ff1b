// The console keeps nothing on disk between runs, not even what Qt Quick or the OpenGL
// driver would cache on its behalf: the real program opens an incident's map against the
// simulator with its cache folder pointed at an empty directory, which is still empty
// afterwards. Offscreen draws without OpenGL; under Xvfb Qt Quick draws with Mesa's
// OpenGL, the way a desktop runs it.
#include "tests/support/simprocess.h"
#include "tests/support/testpaths.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestNoDiskCache : public QObject
{
    Q_OBJECT

private slots:
    void incidentMapWritesNothing_data();
    void incidentMapWritesNothing();
};

void TestNoDiskCache::incidentMapWritesNothing_data()
{
    QTest::addColumn<bool>("xvfb");
    QTest::newRow("offscreen") << false;
    QTest::newRow("Xvfb, OpenGL") << true;
}

void TestNoDiskCache::incidentMapWritesNothing()
{
    QFETCH(bool, xvfb);
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb && xvfbRun.isEmpty())
        QSKIP("xvfb-run is not installed");

    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim()));
    QTemporaryDir cache;
    QVERIFY(cache.isValid());

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    QStringList arguments{QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(sim.port()),
                          QStringLiteral("--open-incident")};
    QString program = testpaths::driver();
    if (xvfb) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.remove(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"));
        // What Mesa's driver keeps until exit is not this test's subject; in a sanitizer
        // build the offscreen run and the other tests check our own leaks.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        arguments = QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                QStringLiteral("-screen 0 1600x900x24"), program} +
                    arguments;
        program = xvfbRun;
    }
    console.setProcessEnvironment(env);
    console.start(program, arguments);
    QVERIFY(console.waitForFinished(180000));
    const QString out = QString::fromUtf8(console.readAllStandardOutput());
    QVERIFY2(console.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("INCIDENT opening")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("INCIDENT ready")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("BOX ")), qPrintable(out));

    QStringList written;
    QDirIterator it(cache.path(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        written.append(it.next().mid(cache.path().size()));
    QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestNoDiskCache)
#include "tst_nodiskcache.moc"
