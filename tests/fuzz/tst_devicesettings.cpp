// The device settings reader on hostile documents: no crash or stall, one server row per
// element of "HOSTS", and every port a decimal number the settings tab can show and save.
#include "api/sensorservice.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QJsonArray>
#include <QtTest>

class FuzzDeviceSettings : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// Reports the first broken rule for one input, or an empty string when it holds.
QString checkSettings(const QByteArray &bytes)
{
    const QJsonObject document = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    const Settings settings =
        fuzzkit::timed([&] { return SensorService::parseSettings(document); });
    const QJsonValue hosts = document.value("HOSTS");
    // When "HOSTS" is missing or no array, no server rows may be made.
    const qsizetype rows = hosts.isArray() ? hosts.toArray().size() : 0;
    if (settings.servers.size() != rows)
        return QStringLiteral("%1 server rows for %2 hosts").arg(settings.servers.size()).arg(rows);
    for (const auto &server : settings.servers) {
        bool ok = false;
        // The port text must survive a base-10 round trip. "80" passes, but "080", "+80", " 80"
        // and "80.0" fail because QString::number(80) gives back "80".
        const int port = server.second.toInt(&ok, 10);
        // Only the first 40 characters go into the report, so huge port strings stay readable.
        if (!ok || QString::number(port) != server.second)
            return QStringLiteral("port text \"%1\"").arg(server.second.left(40));
    }
    return {};
}
} // namespace

void FuzzDeviceSettings::hostileReplies()
{
    // The simulator's settings document is the starting point that the inputs are mutated from.
    const QList<QJsonObject> valid{fuzzkit::simulatorReply("GET", "/settings/deviceSettings")};
    // Without "SENSORS" the seed would not be a real settings document.
    QVERIFY(valid.first().contains("SENSORS"));
    fuzzkit::Campaign campaign("devicesettings",
                               testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/devicesettings"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkSettings);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzDeviceSettings)
#include "tst_devicesettings.moc"
