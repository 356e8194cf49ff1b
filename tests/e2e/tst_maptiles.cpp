// The real program with a tile source of the operator's choosing: the incident details
// dialog against the simulator shows the tiles of an MBTiles file under the route (offscreen
// and under Xvfb with OpenGL, the way a desktop runs it), the option wins over the
// environment, and a file that cannot serve tiles gives the map's note, one line on stderr
// and no box. The manual's short form, --help, tells about it.
#include "tests/support/mbtilesfile.h"
#include "tests/support/simprocess.h"
#include "tests/support/testpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestMapTiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void incidentMap_data();
    void incidentMap();
    void helpTellsAboutTiles();

private:
    QTemporaryDir dir;
    QString file;
};

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runConsole(const QStringList &arguments, const QString &tilesEnvironment, bool xvfb)
{
    SimProcess sim;
    if (!sim.start(testpaths::deviceSim()))
        return {};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (tilesEnvironment.isNull())
        env.remove(QStringLiteral("TARN_TILES"));
    else
        env.insert(QStringLiteral("TARN_TILES"), tilesEnvironment);
    QStringList args{QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"), QString::number(sim.port()),
                     QStringLiteral("--open-incident")};
    args += arguments;
    QString program = testpaths::driver();
    if (xvfb) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.remove(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"));
        // What Mesa's driver keeps until exit is not this test's subject.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        args = QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                           QStringLiteral("-screen 0 1600x900x24"), program} +
               args;
        program = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    }
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(program, args);
    Run run;
    if (!console.waitForFinished(180000)) {
        console.kill();
        console.waitForFinished();
    }
    run.exitCode = console.exitCode();
    run.out = QString::fromUtf8(console.readAllStandardOutput());
    run.err = QString::fromUtf8(console.readAllStandardError());
    return run;
}

QByteArray sha(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

} // namespace

void TestMapTiles::initTestCase()
{
    QVERIFY(dir.isValid());
    file = dir.filePath(QStringLiteral("garden-ring.mbtiles"));
    // The simulator's route, round the Garden Ring, with room for the view around it.
    QVERIFY(mbtilesfile::write(
        file, mbtilesfile::parityTilesAround(15, 55.72, 37.57, 55.78, 37.67, 3)));
}

void TestMapTiles::incidentMap_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment"); // TARN_TILES; null: not set
    QTest::addColumn<bool>("xvfb");
    QTest::addColumn<QString>("note"); // the reason the map gives; empty: tiles expected

    const QString missing = dir.filePath(QStringLiteral("elsewhere.mbtiles"));
    // The option wins over the environment.
    QTest::newRow("--tiles=FILE over TARN_TILES, offscreen")
        << QStringList{QStringLiteral("--tiles=") + file} << missing << false << QString();
    QTest::newRow("--tiles FILE, Xvfb, OpenGL")
        << QStringList{QStringLiteral("--tiles"), file} << QString() << true << QString();
    QTest::newRow("TARN_TILES with a file that is not there")
        << QStringList{} << missing << false
        << QStringLiteral("файл плиток не найден: ") + missing;
}

void TestMapTiles::incidentMap()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(bool, xvfb);
    QFETCH(QString, note);
    if (xvfb && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        QSKIP("xvfb-run is not installed");

    const QByteArray hash = sha(file);
    QTemporaryDir shots;
    QVERIFY(shots.isValid());
    const QString shot = shots.filePath(QStringLiteral("map.png"));
    const Run run = runConsole(arguments + QStringList{QStringLiteral("--map-shot"), shot},
                               environment, xvfb);
    const QString log = run.out + QStringLiteral("\nstderr:\n") + run.err;
    QVERIFY2(run.exitCode == 0, qPrintable(log));
    QVERIFY2(run.out.contains(QStringLiteral("INCIDENT ready")), qPrintable(log));
    QVERIFY2(!run.out.contains(QStringLiteral("BOX ")), qPrintable(log));

    QString mapLine;
    for (const QString &line : run.out.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("MAPSHOT ")))
            mapLine = line.mid(8);
    QVERIFY2(!mapLine.isEmpty(), qPrintable(log));
    const QStringList parts = mapLine.split(QLatin1Char('|'));
    QCOMPARE(parts.size(), 3);
    const QStringList view = parts[0].split(QLatin1Char(' '));
    QCOMPARE(view.size(), 3);
    const int zoom = view[2].toInt();
    QCOMPARE(zoom, 15);
    const QImage picture(shot);
    QVERIFY(!picture.isNull());
    const mbtilesfile::PixelCheck check = mbtilesfile::checkParityPicture(
        picture, view[0].toDouble(), view[1].toDouble(), zoom, 15, 4);
    const QString noteLine = QStringLiteral("Подложка карты недоступна: ") + note;

    if (note.isEmpty()) {
        QVERIFY2(parts[1] == QLatin1String("0"), qPrintable(mapLine));
        QVERIFY2(check.mismatched == 0, qPrintable(check.firstMismatch));
        // Most of the map is tile, the rest the route and the credits.
        QVERIFY2(check.matched > 2000, qPrintable(QString::number(check.matched)));
        QVERIFY2(check.matchedNearCentre > 30,
                 qPrintable(QString::number(check.matchedNearCentre)));
        QCOMPARE(check.rowParities.size(), 2);
        QVERIFY2(!run.err.contains(QStringLiteral("Подложка карты недоступна")),
                 qPrintable(run.err));
    } else {
        QVERIFY2(parts[1] == QLatin1String("1"), qPrintable(mapLine));
        QCOMPARE(parts[2], note);
        QCOMPARE(check.matched, 0);
        QCOMPARE(run.err.count(QStringLiteral("Подложка карты недоступна")), 1);
        QVERIFY2(run.err.contains(noteLine), qPrintable(run.err));
    }
    // The file is read, never written, and nothing is made beside it.
    QCOMPARE(sha(file), hash);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("garden-ring.mbtiles")});
}

void TestMapTiles::helpTellsAboutTiles()
{
    QProcess console;
    console.start(testpaths::binaryDir() + QStringLiteral("/tarnlocal"), {QStringLiteral("--help")});
    QVERIFY(console.waitForFinished(30000));
    QCOMPARE(console.exitCode(), 0);
    const QString help = QString::fromUtf8(console.readAllStandardOutput());
    for (const char *text : {"--tiles ИСТОЧНИК", "MBTiles", "{z}, {x} и {y}", "TARN_TILES",
                             "OpenStreetMap", "Подложка карты недоступна"})
        QVERIFY2(help.contains(QString::fromUtf8(text)), text);
}

QTEST_GUILESS_MAIN(TestMapTiles)
#include "tst_maptiles.moc"
