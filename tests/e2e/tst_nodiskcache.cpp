// The console keeps nothing on disk between runs, not even what Qt Quick would cache on
// its behalf: the real program opens an incident's map against the simulator with its
// cache folder pointed at an empty directory, which is still empty afterwards.
#include "tests/support/simprocess.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestNoDiskCache : public QObject
{
    Q_OBJECT

private slots:
    void incidentMapWritesNothing();
};

void TestNoDiskCache::incidentMapWritesNothing()
{
    SimProcess sim;
    QVERIFY(sim.start(QStringLiteral(TARN_DEVICESIM)));
    QTemporaryDir cache;
    QVERIFY(cache.isValid());

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    console.setProcessEnvironment(env);
    console.start(QStringLiteral(TARN_DRIVER),
                  {QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QString::number(sim.port()),
                   QStringLiteral("--open-incident")});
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
