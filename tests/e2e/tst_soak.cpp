// A fault soak of the real console: the test driver's seeded restless operator works the
// program through input events for well over a thousand actions against the bundled
// simulator failing 15% of its answers, garbling 10%, at latencies from none to longer than
// the 5 s refresh, with a fast operator (an action every 100 ms) on an 800 ms device, with
// the device disappearing for 30 s on the way, then healthy again for a last save. Among
// its actions the operator compares up to six sensors in both chart modes and takes them off
// the legend again, pins and lets go of the chart's cursor, exports the journal and the
// incidents (cancelling most at a random moment) and points at an incident's chart and map;
// each of these kinds must have run at least once. At the
// end the program is alive, no two error boxes were ever open at once, the device holds the
// settings document the console last saved, resident memory has not grown by half since
// the first round of the tabs, the event loops never nested deeper than the input cap and
// the few levels the program needs above it, and the fast operator left the heap in use
// within half again of what it was before.
#include "api/nesting.h"
#include "tests/support/devicerelay.h"
#include "tests/support/simprocess.h"
#include "tests/support/testpaths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void faultSoak();
};

namespace {

#ifdef TARN_SANITIZE_BUILD
constexpr int kSlowdown = 2; // the sanitizers slow the console down about this much
#else
constexpr int kSlowdown = 1;
#endif

// The fast operator: an action every 100 ms on a device answering in 800 ms.
constexpr int kFastPaceMs = 100;
constexpr int kFastLatencyMs = 800;
constexpr int kFastActions = 1000;
// Event-loop levels allowed above the operator's cap: the waits the program itself may
// add (periodic jobs, a dialog's requests), which the client stops at
// nesting::kRequestCap, then the application's own loop, a modal dialog and an error box.
constexpr int kProgramLevels = nesting::kRequestCap - nesting::kInputCap + 3;

// The console's output so far, and the last action it reported.
struct Console
{
    QProcess process;
    QStringList lines;
    QByteArray partial;
    int actions = 0;
    int peakOpenBoxes = 0;

    void read()
    {
        partial += process.readAllStandardOutput();
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(partial.left(end)).trimmed();
            partial.remove(0, end + 1);
            lines.append(line);
            static const QRegularExpression action(QStringLiteral("^SOAK action (\\d+)"));
            static const QRegularExpression box(QStringLiteral("^SOAK box .* open (\\d+)$"));
            if (const auto m = action.match(line); m.hasMatch())
                actions = std::max(actions, m.captured(1).toInt());
            if (const auto m = box.match(line); m.hasMatch())
                peakOpenBoxes = std::max(peakOpenBoxes, m.captured(1).toInt());
        }
    }

    QString last(const QString &prefix) const
    {
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(prefix))
                return *it;
        return {};
    }

    QString tail() const { return lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join('\n'); }
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

qint64 figure(const QString &line, const QString &name)
{
    const QRegularExpression re(QStringLiteral("\\b%1 (-?\\d+)").arg(name));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

void TestSoak::faultSoak()
{
    bool seedGiven = false;
    quint64 seed = qEnvironmentVariable("TARN_SOAK_SEED").toULongLong(&seedGiven);
    if (!seedGiven)
        seed = quint64(QDateTime::currentMSecsSinceEpoch());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("device-settings.json"));
    int simRun = 0;
    const auto simArgs = [&](int latencyMs, bool faults) {
        return QStringList{"--fail-rate",     faults ? "0.15" : "0",
                           "--garbage-rate",  faults ? "0.1" : "0",
                           "--latency-ms",    QString::number(latencyMs),
                           "--state",         state,
                           "--history-hours", "8",
                           "--seed",          QString::number(seed + quint64(simRun++))};
    };

    SimProcess sim;
    QVERIFY(sim.start(testpaths::deviceSim(), simArgs(0, true)));
    DeviceRelay relay;
    QVERIFY(relay.listen());
    relay.setUpstreamPort(sim.port());
    // Replaces the device behind the relay, once nothing it was asked is still open.
    const auto replaceDevice = [&](int latencyMs, bool faults = true) {
        QVERIFY(waitFor([&] { return relay.inFlight() == 0; }, 30000));
        sim.stop();
        QVERIFY(sim.start(testpaths::deviceSim(), simArgs(latencyMs, faults)));
        relay.setUpstreamPort(sim.port());
    };

    // Settings writes the device applied, and the last of them.
    const auto appliedWrites = [&relay](QJsonObject *last) {
        int applied = 0;
        for (const DeviceRelay::Exchange &e : relay.exchanges()) {
            if (e.method != "POST" || e.path != QLatin1String("/settings/deviceSettings") ||
                e.status != 200 ||
                QJsonDocument::fromJson(e.responseBody).object().value("message") !=
                    QLatin1String("OK"))
                continue;
            ++applied;
            if (last)
                *last = QJsonDocument::fromJson(e.requestBody).object();
        }
        return applied;
    };

    Console console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#ifdef TARN_SANITIZE_BUILD
    // Freed memory waits in the quarantine; a small one keeps resident figures comparable.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":quarantine_size_mb=16"));
#endif
    console.process.setProcessEnvironment(env);
    connect(&console.process, &QProcess::readyReadStandardOutput, this, [&] { console.read(); });
    console.process.start(testpaths::driver(),
                          {"--address", "127.0.0.1", "--port", QString::number(relay.port()),
                           "--soak", QString::number(seed)});
    QVERIFY(console.process.waitForStarted());
    const auto pace = [&](int ms) {
        console.process.write(QByteArray("pace ") + QByteArray::number(ms) + '\n');
    };
    const auto running = [&] { return console.process.state() == QProcess::Running; };
    QElapsedTimer total;
    total.start();
    // Everything the console said, for a look at what it did before a failure.
    const auto keepLog = qScopeGuard([&] {
        QFile log(testpaths::binaryDir() + QStringLiteral("/soak-console.log"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Text))
            log.write(console.lines.join('\n').toUtf8() + '\n');
    });

    // 1. No latency.
    QVERIFY2(waitFor([&] { return !console.last("SOAK started").isEmpty() || !running(); },
                     180000 * kSlowdown),
             qPrintable(console.tail()));
    QVERIFY2(running(), qPrintable(console.tail()));
    pace(150);
    QVERIFY2(waitFor([&] { return console.actions >= 100 || !running(); }, 300000 * kSlowdown),
             qPrintable(console.tail()));
    const qint64 phase1 = total.elapsed();
    console.process.write("stats 0ms\n");

    // 2. 300 ms a reply.
    relay.hold();
    replaceDevice(300);
    relay.resume();
    pace(250);
    QVERIFY2(waitFor([&] { return console.actions >= 170 || !running(); }, 300000 * kSlowdown),
             qPrintable(console.tail()));
    const qint64 phase2 = total.elapsed();
    console.process.write("stats 300ms\n");

    // The fast operator. The heap is compared at rest, once every wait has ended.
    const auto settle = [&](const QString &label) {
        console.process.write("rest\nsettle " + label.toUtf8() + '\n');
        const QString prefix = QStringLiteral("SOAK settled ") + label + QLatin1Char(' ');
        waitFor([&] { return !console.last(prefix).isEmpty() || !running(); }, 120000 * kSlowdown);
        return console.last(prefix);
    };
    const QString beforeFast = settle(QStringLiteral("before-fast"));
    QVERIFY2(!beforeFast.isEmpty(), qPrintable(console.tail()));
    relay.hold();
    replaceDevice(kFastLatencyMs);
    relay.resume();
    const int fastFrom = console.actions;
    pace(kFastPaceMs);
    QVERIFY2(waitFor([&] { return console.actions >= fastFrom + kFastActions || !running(); },
                     600000 * kSlowdown),
             qPrintable(console.tail()));
    console.process.write("stats fast\n");
    const QString afterFast = settle(QStringLiteral("after-fast"));
    QVERIFY2(!afterFast.isEmpty(), qPrintable(console.tail()));
    const int actionsAfterFast = console.actions;
    const qint64 phaseFast = total.elapsed();

    // 3. The device disappears for 30 s and comes back answering more slowly than the
    // console refreshes.
    QElapsedTimer outage;
    outage.start();
    relay.disappear();
    pace(400);
    replaceDevice(6000);
    QVERIFY(waitFor([&] { return outage.elapsed() >= 30000 || !running(); }, 60000));
    relay.reappear();
    const int actionsAfterOutage = console.actions;
    const qint64 phase3 = total.elapsed();
    console.process.write("stats outage\n");

    // 4. 6 s a reply.
    pace(700);
    QVERIFY2(waitFor([&] { return console.actions >= actionsAfterOutage + 75 || !running(); },
                     600000 * kSlowdown),
             qPrintable(console.tail()));
    const qint64 phase4 = total.elapsed();
    const int actionsAfterPhase4 = console.actions;
    console.process.write("stats 6000ms\n");

    // 5. A healthy device again, and saves asked for until one is applied: at 25 % failed or
    // garbled answers a run can otherwise end without any write the check could compare.
    pace(300);
    relay.hold();
    replaceDevice(0, false);
    relay.resume();
    int askedSaves = 0;
    for (const int before = appliedWrites(nullptr);
         appliedWrites(nullptr) == before && askedSaves < 10 && running(); ++askedSaves) {
        console.process.write("save\n");
        waitFor([&] { return appliedWrites(nullptr) > before || !running(); }, 20000 * kSlowdown);
    }

    // The program is still there to be told to stop.
    QVERIFY2(running(), qPrintable(console.tail()));
    console.process.write("finish\n");
    QVERIFY2(console.process.waitForFinished(180000 * kSlowdown), qPrintable(console.tail()));
    console.read();
    const QString finished = console.last("SOAK finished");
    // How often each kind of action ran, and what came of the exports and the pointing.
    QMap<QString, qint64> counts;
    for (const QString &entry :
         console.last("SOAK counts ").mid(12).split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            counts.insert(entry.left(eq), entry.mid(eq + 1).toLongLong());
    }

    // What the device holds against the last write it applied. A write the console gave
    // up on when it closed may still be with the device: its answer counts too.
    QVERIFY(waitFor([&] { return relay.inFlight() == 0; }, 30000));
    QJsonObject lastSaved;
    const int applied = appliedWrites(&lastSaved);
    QFile stateFile(state);
    const QJsonObject held = stateFile.open(QIODevice::ReadOnly)
                                 ? QJsonDocument::fromJson(stateFile.readAll()).object()
                                 : QJsonObject();

    const qint64 rssFirst = figure(finished, QStringLiteral("rss-first-round"));
    const qint64 rssEnd = figure(finished, QStringLiteral("rss-end"));
    const qint64 peak = std::max<qint64>(figure(finished, QStringLiteral("peak-error-boxes")),
                                         console.peakOpenBoxes);
    std::printf(
        "soak: seed %llu (TARN_SOAK_SEED repeats the console's actions), %lld s\n"
        "  phases: no latency to action 100 (%lld s), 300 ms to 170 (%lld s), "
        "fast operator on 800 ms to %d (%lld s), "
        "device gone 30 s (to action %d, %lld s), 6000 ms to %d (%lld s), healthy to %d "
        "(%lld s)\n"
        "  actions %lld, rounds of the tabs %lld, boxes answered %lld, peak error boxes "
        "open at once %lld\n"
        "  settings writes the device applied %d of %d sent (%d saves asked for at the end)\n"
        "  resident memory after the first round %lld KiB, at the end %lld KiB (%.2fx)\n"
        "  (the console's own lines are in soak-console.log in the build folder)\n",
        static_cast<unsigned long long>(seed), total.elapsed() / 1000, phase1 / 1000,
        (phase2 - phase1) / 1000, actionsAfterFast, (phaseFast - phase2) / 1000, actionsAfterOutage,
        (phase3 - phaseFast) / 1000, actionsAfterPhase4, (phase4 - phase3) / 1000, console.actions,
        (total.elapsed() - phase4) / 1000, figure(finished, QStringLiteral("actions")),
        figure(finished, QStringLiteral("rounds")),
        figure(finished, QStringLiteral("boxes-answered")), peak, applied,
        int(std::count_if(relay.exchanges().cbegin(), relay.exchanges().cend(),
                          [](const DeviceRelay::Exchange &e) {
                              return e.method == "POST" &&
                                     e.path == QLatin1String("/settings/deviceSettings");
                          })),
        askedSaves, rssFirst, rssEnd, rssFirst > 0 ? double(rssEnd) / double(rssFirst) : 0.0);
    // Depth and heap per phase.
    int peakDepth = 0;
    std::printf("  per phase: event-loop depth peak (the client's waits peak), heap in use, "
                "resident, input ignored at the cap so far\n");
    for (const QString &line : std::as_const(console.lines)) {
        static const QRegularExpression stats(QStringLiteral("^SOAK (stats|settled) (\\S+) "));
        const auto m = stats.match(line);
        if (!m.hasMatch())
            continue;
        peakDepth = std::max<int>(peakDepth, int(figure(line, QStringLiteral("peak-depth"))));
        std::printf("    %-8s %-12s depth %3lld (waits %2lld)  heap %7.1f MiB  rss %7.1f MiB  "
                    "ignored %lld\n",
                    qPrintable(m.captured(1)), qPrintable(m.captured(2)),
                    figure(line, QStringLiteral("peak-depth")),
                    figure(line, QStringLiteral("peak-waits")),
                    double(figure(line, QStringLiteral("heap"))) / (1024.0 * 1024.0),
                    double(figure(line, QStringLiteral("rss"))) / 1024.0,
                    figure(line, QStringLiteral("ignored")));
    }
    peakDepth = std::max<int>(peakDepth, int(figure(finished, QStringLiteral("peak-depth"))));
    const qint64 heapBefore = figure(beforeFast, QStringLiteral("heap"));
    const qint64 heapAfter = figure(afterFast, QStringLiteral("heap"));
    std::printf("  event-loop depth peak %d (allowed %d: input cap %d + %d levels of the "
                "program)\n"
                "  heap in use at rest before the fast operator %.1f MiB, after %.1f MiB "
                "(%.2fx)\n",
                peakDepth, nesting::kInputCap + kProgramLevels, nesting::kInputCap, kProgramLevels,
                double(heapBefore) / (1024.0 * 1024.0), double(heapAfter) / (1024.0 * 1024.0),
                heapBefore > 0 ? double(heapAfter) / double(heapBefore) : 0.0);
    std::printf("  actions by kind (and outcomes):\n");
    QString row;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString cell = QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        if (row.size() + cell.size() > 96) {
            std::printf("    %s\n", qPrintable(row));
            row.clear();
        }
        row += (row.isEmpty() ? QString() : QStringLiteral(", ")) + cell;
    }
    if (!row.isEmpty())
        std::printf("    %s\n", qPrintable(row));
    std::fflush(stdout);

    QVERIFY2(!finished.isEmpty(), qPrintable(console.tail()));
    QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.process.exitCode(), 0);
    QVERIFY(figure(finished, QStringLiteral("actions")) >= fastFrom + kFastActions + 75);
    QVERIFY(peakDepth > 0);
    QVERIFY2(peakDepth <= nesting::kInputCap + kProgramLevels,
             qPrintable(QStringLiteral("the event loops nested %1 deep").arg(peakDepth)));
    QVERIFY(heapBefore > 0 && heapAfter > 0);
    QVERIFY2(heapAfter <= heapBefore * 3 / 2,
             qPrintable(QStringLiteral("heap in use %1 bytes after the fast operator, %2 before")
                            .arg(heapAfter)
                            .arg(heapBefore)));
    QVERIFY2(applied > 0, "no settings write reached the device");
    if (held != lastSaved) {
        // Both documents, for a look at the difference.
        for (const auto &[name, doc] : {std::pair{"saved", lastSaved}, std::pair{"held", held}}) {
            QFile out((testpaths::binaryDir() + QStringLiteral("/soak-settings-%1.json")).arg(name));
            if (out.open(QIODevice::WriteOnly))
                out.write(QJsonDocument(doc).toJson());
        }
    }
    QVERIFY2(held == lastSaved,
             "the device's settings document is not the one the console saved last (both are "
             "in soak-settings-saved.json and soak-settings-held.json in the build folder)");
    QVERIFY(rssFirst > 0 && rssEnd > 0);
    QVERIFY2(rssEnd <= rssFirst * 3 / 2,
             qPrintable(QStringLiteral("%1 KiB at the end, %2 KiB after the first round")
                            .arg(rssEnd)
                            .arg(rssFirst)));
    // What operators now do, each at least once where the console and the device gave the
    // chance. The statistics tab's drop-down is filled only at start-up: when that reply
    // failed, it has no sensor to compare or chart. An incident can be pointed at only once
    // the list showed one to open.
    QList<const char *> required{"export-journal", "export-incidents", "export-file",
                                 "export-cancel"};
    if (counts.value(QStringLiteral("statistics-no-sensors")) == 0)
        required += {"compare-open",  "compare-check", "compare-show",
                     "legend-remove", "chart-pin",     "chart-unpin-click"};
    else
        std::printf("  the statistics tab had no sensor (its start-up reply failed): comparing "
                    "and the chart's cursor were not required\n");
    qint64 inIncident = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        inIncident += it.key().startsWith(QLatin1String("incident-")) ? it.value() : 0;
    if (inIncident == 0)
        std::printf("  no incident's details were opened (none listed, or their replies "
                    "failed): pointing at its chart and map was not required\n");
    std::fflush(stdout);
    for (const char *kind : std::as_const(required))
        QVERIFY2(counts.value(QLatin1String(kind)) > 0,
                 qPrintable(QStringLiteral("the operator never did %1").arg(kind)));
    QVERIFY2(inIncident == 0 || counts.value(QStringLiteral("incident-chart-hover")) +
                                        counts.value(QStringLiteral("incident-map-hover")) >
                                    0,
             "an incident's details were open, but the operator never pointed at its chart or map");
    QStringList piled;
    for (const QString &line : std::as_const(console.lines))
        if (line.startsWith(QLatin1String("SOAK box")) && !line.endsWith(QLatin1String(" open 1")))
            piled.append(line);
    QVERIFY2(peak <= 1, qPrintable(QStringLiteral("%1 error boxes were open at once; boxes that "
                                                  "opened over another:\n%2")
                                       .arg(peak)
                                       .arg(piled.mid(0, 10).join('\n'))));
}

int main(int argc, char *argv[])
{
    // The soak outlasts QtTest's default limit of five minutes per test function.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "1500000");
    QCoreApplication app(argc, argv);
    TestSoak test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_soak.moc"
