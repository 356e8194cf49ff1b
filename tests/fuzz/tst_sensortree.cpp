// The three readers of the sensors tree on hostile replies: no crash or stall, and they
// agree with each other: every display name the group list or the translation map shows
// is the one the tree holds for that key, and the system group is in none of them.
#include "api/sensorservice.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QtTest>

class FuzzSensorTree : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// Reads the same reply with all three readers and reports the first disagreement, or an empty
// string.
QString checkTree(const QByteArray &bytes)
{
    const QJsonObject reply = fuzzkit::timed([&] { return fuzzkit::replyObject(bytes); });
    const QMap<QString, QString> groups =
        fuzzkit::timed([&] { return SensorService::parseLocalizedSensorGroups(reply); });
    const TranslateMap translate =
        fuzzkit::timed([&] { return SensorService::parseTranslate(reply); });
    const sensorGroupTree tree =
        fuzzkit::timed([&] { return SensorService::parseSensorGroupsTree(reply); });
    // The system group's key, which none of the three results may contain.
    const QString system = QStringLiteral("*SYSTEM");

    // The group list is keyed by display name, with the group key as its value. The tree must map
    // that group key back to the same display name.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.key() == system)
            return QStringLiteral("the group list offers the system group");
        if (tree.groupToLocalGroup.value(it.value()) != it.key())
            return QStringLiteral("group list: %1 -> %2, tree says %3")
                .arg(it.key(), it.value(), tree.groupToLocalGroup.value(it.value()));
    }
    // The translation map goes from group key to sensor key to a pair of group display name and
    // sensor display name.
    for (auto g = translate.cbegin(); g != translate.cend(); ++g) {
        // A group with no sensors must not appear in the translation map at all.
        if (g.value().isEmpty())
            return QStringLiteral("translation map holds the empty group %1").arg(g.key());
        for (auto s = g.value().cbegin(); s != g.value().cend(); ++s) {
            if (s.value().first == system)
                return QStringLiteral("translation map holds the system group");
            // Both names in the pair must match the tree: the group's name from groupToLocalGroup
            // and the sensor's name from groupToSensorWithLocal.
            if (s.value().first != tree.groupToLocalGroup.value(g.key()) ||
                s.value().second != tree.groupToSensorWithLocal.value(g.key()).value(s.key()))
                return QStringLiteral("translation of %1/%2 differs from the tree")
                    .arg(g.key(), s.key());
        }
    }
    // Iterating a QMap yields its values, so this checks the tree's display names, not its keys.
    for (const QString &name : tree.groupToLocalGroup)
        if (name == system)
            return QStringLiteral("the tree holds the system group");
    return {};
}
} // namespace

// The simulator's sensors tree is the seed, and it must hold at least one group.
void FuzzSensorTree::hostileReplies()
{
    const QList<QJsonObject> valid{fuzzkit::simulatorReply("GET", "/data/getDeviceSensorsTree")};
    QVERIFY(!valid.first().value("groups").toObject().isEmpty());
    fuzzkit::Campaign campaign("sensortree", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/sensortree"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkTree);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSensorTree)
#include "tst_sensortree.moc"
