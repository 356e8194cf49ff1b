// The Debian package, built by CPack from this build tree into a scratch folder and checked
// with the tools a distribution uses: dpkg-deb, desktop-file-validate, appstreamcli, lintian.
// Also the command-line answers of both programs, which the package's users see first.
#include "tests/support/testpaths.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// commandLine runs once per row from commandLine_data; debPackage builds the .deb and inspects it.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void debPackage();
};

namespace {

// Spelled out rather than taken from the build: a changed ID orphans every launcher that
// users pinned, so it should change only on purpose.
const QString kAppId = QStringLiteral("ru.tarnsoftware.tarnlocal");
// Compared with the programs' --version output, the control file's Version field and the AppStream
// release entry.
const QString kVersion = QStringLiteral(TARN_VERSION);

// Outcome of one child process; exitCode stays -1 when run gave up waiting.
struct Run
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Reads output only after the process ends and decodes it as UTF-8. If the process does not
// finish, it is killed and waited for so QProcess is not destroyed while it still runs. A program
// that fails to start also takes this path, because waitForFinished returns false.
Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 240000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish: ") + program;
        return r;
    }
    r.exitCode = p.exitCode();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Looks the tool up on PATH and returns an empty path, with a warning naming the package to
// install, when it is absent; the caller asserts on the result.
QString tool(const char *name, const char *package)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        qWarning("%s is missing: install %s (scripts/bootstrap)", name, package);
    return path;
}

} // namespace

// A desktop session is not needed to answer --version or --help: with the X11 platform and
// no display, anything that reached the window system would abort instead.
void TestPackage::commandLine_data()
{
    // answers says whether the program should reply and exit 0 rather than try to open a window;
    // firstLine is the expected first line of stdout.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("firstLine");

    const QString console = testpaths::binaryDir() + QStringLiteral("/tarnlocal");
    const QString version = QStringLiteral("tarnlocal ") + kVersion;
    QTest::newRow("version") << console << QStringList{QStringLiteral("--version")} << true
                             << version;
    QTest::newRow("help") << console << QStringList{QStringLiteral("--help")} << true
                          << QStringLiteral("Использование: tarnlocal [--version | --help]");
    // Anything else starts the console as before, which here means failing to find a display.
    QTest::newRow("version and more")
        << console << QStringList{QStringLiteral("--version"), QStringLiteral("x")} << false
        << QString();
    // A near-miss spelling is not taken as --version.
    QTest::newRow("unknown option")
        << console << QStringList{QStringLiteral("--versions")} << false << QString();
    // The simulator answers --version with its own name.
    QTest::newRow("simulator version")
        << testpaths::deviceSim() << QStringList{QStringLiteral("--version")} << true
        << QStringLiteral("tarn-devicesim ") + kVersion;
}

void TestPackage::commandLine()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, answers);
    QFETCH(QString, firstLine);

    // Forcing xcb and removing both display variables makes any path that reaches the window
    // system fail instead of opening a window.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Run r = run(program, args, env, 60000);
    if (answers) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY(!r.crashed);
        // section(..., 0, 0) takes the text before the first newline.
        QCOMPARE(r.out.section(QLatin1Char('\n'), 0, 0), firstLine);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    } else {
        // A program that should not answer must fail, print no version, and mention "display" on
        // stderr. This shows it reached the platform plugin rather than stopping at argument
        // parsing.
        QVERIFY2(r.crashed || r.exitCode != 0, qPrintable(r.out));
        QVERIFY2(!r.out.contains(kVersion), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("display")), qPrintable(r.err));
    }
}

void TestPackage::debPackage()
{
#ifdef TARN_SANITIZE_BUILD
    QSKIP("A package is made from the normal build: an ASan-instrumented .deb is not what "
          "ships, and the normal round has already checked this one.");
#endif
    const QString cpack = tool("cpack", "cmake");
    const QString dpkgDeb = tool("dpkg-deb", "dpkg");
    const QString desktopValidate = tool("desktop-file-validate", "desktop-file-utils");
    const QString appstream = tool("appstreamcli", "appstream");
    const QString lintian = tool("lintian", "lintian");
    // dpkg-shlibdeps is only checked for presence, because the Depends check below relies on it
    // having run.
    QVERIFY(!cpack.isEmpty() && !dpkgDeb.isEmpty() && !desktopValidate.isEmpty() &&
            !appstream.isEmpty() && !lintian.isEmpty());
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty());

    // The temporary directory and everything in it, the .deb and the unpacked tree, is removed
    // when the test ends.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString outDir = scratch.filePath(QStringLiteral("out"));

    // The installed files of this tree: nothing is compiled again.
    QElapsedTimer clock;
    clock.start();
    const Run made = run(
        cpack, {QStringLiteral("--config"), testpaths::binaryDir() + QStringLiteral("/CPackConfig.cmake"),
                QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), outDir});
    QVERIFY2(made.exitCode == 0, qPrintable(made.out + made.err));
    const QStringList debs = QDir(outDir).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one package is expected; with more, taking debs.first() would be arbitrary.
    QCOMPARE(debs.size(), 1);
    const QString deb = QDir(outDir).filePath(debs.first());
    qInfo("cpack: %s in %lld ms", qPrintable(debs.first()), clock.elapsed());

    // Every file a desktop and a distribution look for.
    const Run contents = run(dpkgDeb, {QStringLiteral("--contents"), deb});
    QCOMPARE(contents.exitCode, 0);
    qInfo("%s", qPrintable(contents.out));
    QStringList listed;
    // dpkg-deb --contents prints a tar-style listing; the text after the last space is the path,
    // such as "./usr/bin/tarnlocal".
    for (const QString &line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        listed.append(line.section(QLatin1Char(' '), -1));
    const QString id = kAppId;
    const QStringList expected = {
        QStringLiteral("./usr/bin/tarnlocal"),
        QStringLiteral("./usr/bin/tarn-devicesim"),
        QStringLiteral("./usr/share/applications/%1.desktop").arg(id),
        QStringLiteral("./usr/share/icons/hicolor/scalable/apps/%1.svg").arg(id),
        QStringLiteral("./usr/share/icons/hicolor/48x48/apps/%1.png").arg(id),
        QStringLiteral("./usr/share/icons/hicolor/128x128/apps/%1.png").arg(id),
        QStringLiteral("./usr/share/icons/hicolor/256x256/apps/%1.png").arg(id),
        QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(id),
        QStringLiteral("./usr/share/man/man1/tarnlocal.1.gz"),
        QStringLiteral("./usr/share/man/man1/tarn-devicesim.1.gz"),
        QStringLiteral("./usr/share/doc/tarnlocal/copyright"),
        QStringLiteral("./usr/share/doc/tarnlocal/changelog.gz"),
    };
    // Each expected path must be listed; extra files are not checked.
    for (const QString &path : expected)
        QVERIFY2(listed.contains(path), qPrintable(path));

    // dpkg-shlibdeps found the linked libraries; the run-time ones were added by hand.
    const Run control = run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Version"),
                                      QStringLiteral("Section"), QStringLiteral("Maintainer"),
                                      QStringLiteral("Depends")});
    QCOMPARE(control.exitCode, 0);
    qInfo("%s", qPrintable(control.out));
    // The Version line is matched with its newline, so a longer version sharing the prefix does
    // not pass.
    QVERIFY(control.out.contains(QStringLiteral("Version: ") + kVersion + QLatin1Char('\n')));
    QVERIFY(control.out.contains(QStringLiteral("Section: net\n")));
    QVERIFY(control.out.contains(QStringLiteral("Maintainer: ")));
    // Dependencies are matched as substrings anywhere in the printed fields.
    for (const char *dependency :
         {"libqt6widgets6", "libqt6httpserver6", "libqcustomplot", "qml6-module-qtquick",
          "qml6-module-qtpositioning", "libqt6sql6-sqlite", "fonts-inter"})
        QVERIFY2(control.out.contains(QLatin1String(dependency)), dependency);

    const QString root = scratch.filePath(QStringLiteral("root"));
    // dpkg -x unpacks the archive into root without installing it; dpkg is found on PATH by
    // QProcess rather than through tool().
    QCOMPARE(run(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, root}).exitCode, 0);

    const QString desktopFile = root + QStringLiteral("/usr/share/applications/%1.desktop").arg(id);
    const Run desktop = run(desktopValidate, {desktopFile});
    QVERIFY2(desktop.exitCode == 0, qPrintable(desktop.out + desktop.err));
    QFile entry(desktopFile);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The required entries below are compared as whole lines, so "Exec=tarnlocal %U" would not
    // match "Exec=tarnlocal".
    const QStringList entryLines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    for (const QString &line :
         {QStringLiteral("Type=Application"), QStringLiteral("Name=TarnLocal"),
          QStringLiteral("Exec=tarnlocal"), QStringLiteral("Icon=") + id,
          QStringLiteral("Terminal=false"), QStringLiteral("Categories=Network;Monitor;Qt;"),
          // X11 desktops match windows by WM_CLASS, which Qt takes from the program name.
          QStringLiteral("StartupWMClass=tarnlocal")})
        QVERIFY2(entryLines.contains(line), qPrintable(line));
    // Both a default Comment and a Russian Comment must exist, each with at least one character
    // after "=".
    QVERIFY(!entryLines.filter(QRegularExpression(QStringLiteral("^Comment=."))).isEmpty());
    QVERIFY(!entryLines.filter(QRegularExpression(QStringLiteral("^Comment\\[ru\\]=."))).isEmpty());

    const QString metainfo = root + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(id);
    // --no-net keeps validation from fetching any URLs.
    const Run appdata = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                        QStringLiteral("--no-color"), metainfo});
    qInfo("appstreamcli: %s", qPrintable(appdata.out + appdata.err));
    QVERIFY2(appdata.exitCode == 0, qPrintable(appdata.out + appdata.err));
    QFile meta(metainfo);
    QVERIFY(meta.open(QIODevice::ReadOnly));
    const QByteArray metaText = meta.readAll();
    QVERIFY(metaText.contains(QStringLiteral("<id>%1</id>").arg(id).toUtf8()));
    // A version bump needs its release entry.
    QVERIFY2(metaText.contains(QStringLiteral("<release version=\"%1\"").arg(kVersion).toUtf8()),
             "no <release> for this version in the AppStream metadata");

    clock.restart();
    // A limit of 0 shows every instance of each tag; the test fails on any "E: " line.
    const Run lint =
        run(lintian, {QStringLiteral("--display-info"), QStringLiteral("--tag-display-limit"),
                      QStringLiteral("0"), deb});
    const QStringList lintLines =
        (lint.out + lint.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qInfo("lintian (%lld ms):\n%s", clock.elapsed(), qPrintable(lintLines.join(QLatin1Char('\n'))));
    QVERIFY2(lintLines.filter(QRegularExpression(QStringLiteral("^E: "))).isEmpty(),
             "lintian reports errors");
    // 2 would mean lintian itself failed, not the package.
    QVERIFY2(lint.exitCode == 0, qPrintable(lint.err));

    // The unpacked programs run against the system's libraries.
    for (const QString &program : {QStringLiteral("tarnlocal"), QStringLiteral("tarn-devicesim")}) {
        // The whole stdout must be one line, "<program> <version>" and a newline.
        const Run version =
            run(root + QStringLiteral("/usr/bin/") + program, {QStringLiteral("--version")},
                QProcessEnvironment::systemEnvironment(), 60000);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, program + QLatin1Char(' ') + kVersion + QLatin1Char('\n'));
    }
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
