/*
 * Checks which sensors sensorfilter::readGroupsWithSensors reports from a tree that
 * sensorfilter::appendGroups fills, after some sensors are unchecked and a search text is given.
 * Each row gives the sensors to uncheck as group/sensor keys, the search text, and the expected
 * selection as a describe() string, so a mismatch shows as one readable line. The tree is rebuilt
 * for every row from the same three groups.
 */
#include "api/sensorgrouptree.h"
#include "views/journal/sensorfilter.h"

#include <QTest>
#include <QTreeWidget>

namespace {
// "group:sensor,sensor;group:sensor" in map order, for readable comparisons.
QString describe(const GroupsWithSensors &selection)
{
    // An empty selection joins to an empty string, which compares equal to the null QString() that
    // rows expect when nothing matches.
    QStringList groups;
    for (auto it = selection.cbegin(); it != selection.cend(); ++it)
        groups << it.key() + QLatin1Char(':') + it.value().join(QLatin1Char(','));
    return groups.join(QLatin1Char(';'));
}

// The sensor key temp sits in two groups, and power's key Volt differs from engine's volt only by
// case, so matches must be told apart by their group.
sensorGroupTree deviceGroups()
{
    return sensorGroupTree(
        {{QStringLiteral("engine"), QStringLiteral("Двигатель")},
         {QStringLiteral("body"), QStringLiteral("Кузов")},
         {QStringLiteral("power"), QStringLiteral("Power")}},
        {{QStringLiteral("engine"),
          {{QStringLiteral("temp"), QStringLiteral("Температура масла")},
           {QStringLiteral("rpm"), QStringLiteral("Обороты")},
           {QStringLiteral("volt"), QStringLiteral("Напряжение")}}},
         {QStringLiteral("body"),
          {{QStringLiteral("temp"), QStringLiteral("Температура салона")},
           {QStringLiteral("door"), QStringLiteral("Дверь")}}},
         {QStringLiteral("power"), {{QStringLiteral("Volt"), QStringLiteral("Battery VOLTAGE")}}}});
}

void uncheck(QTreeWidget &tree, const QStringList &groupSlashSensor)
{
    for (int g = 0; g < tree.topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree.topLevelItem(g);
        for (int s = 0; s < group->childCount(); ++s) {
            QTreeWidgetItem *sensor = group->child(s);
            // Items are matched by the keys stored under Qt::UserRole, not by their shown labels;
            // keys that name no item are ignored.
            const QString key = group->data(0, Qt::UserRole).toString() + QLatin1Char('/') +
                                sensor->data(0, Qt::UserRole).toString();
            if (groupSlashSensor.contains(key))
                sensor->setCheckState(0, Qt::Unchecked);
        }
    }
}
} // namespace

class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

void TestSelection::read_data()
{
    QTest::addColumn<QStringList>("unchecked");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("selected");

    // Groups and their sensors appear here sorted by key, not in the order deviceGroups lists
    // them.
    const QString everything = QStringLiteral("body:door,temp;engine:rpm,temp,volt;power:Volt");
    const QStringList all = {"engine/temp", "engine/rpm", "engine/volt",
                             "body/temp",   "body/door",  "power/Volt"};

    QTest::newRow("all checked") << QStringList() << QString() << everything;
    QTest::newRow("all unchecked") << all << QString() << QString();
    // A search of only spaces filters nothing, like an empty one.
    QTest::newRow("only spaces") << QStringList() << QStringLiteral("   ") << everything;
    QTest::newRow("Cyrillic capitals, key in two groups")
        << QStringList() << QStringLiteral("ТЕМПЕРАТУРА")
        << QStringLiteral("body:temp;engine:temp");
    QTest::newRow("Latin mixed case")
        << QStringList() << QStringLiteral("VoLtAgE") << QStringLiteral("power:Volt");
    QTest::newRow("padded search")
        << QStringList() << QStringLiteral("  обор ") << QStringLiteral("engine:rpm");
    QTest::newRow("matches only unchecked")
        << QStringList{"body/door"} << QStringLiteral("Двер") << QString();
    // A group whose sensors are all unchecked is left out rather than listed with no sensors;
    // read() also checks that no listed group is empty.
    QTest::newRow("unchecked group left out")
        << QStringList{"engine/temp", "engine/rpm", "engine/volt"} << QString()
        << QStringLiteral("body:door,temp;power:Volt");
    // Both temp sensors match the search, but only the checked one in body is reported.
    QTest::newRow("unchecked twin skipped")
        << QStringList{"engine/temp"} << QStringLiteral("темп") << QStringLiteral("body:temp");
}

void TestSelection::read()
{
    QFETCH(QStringList, unchecked);
    QFETCH(QString, search);
    QFETCH(QString, selected);

    QTreeWidget tree;
    sensorfilter::appendGroups(&tree, deviceGroups());
    uncheck(tree, unchecked);

    const GroupsWithSensors result = sensorfilter::readGroupsWithSensors(&tree, search);
    QCOMPARE(describe(result), selected);
    for (const QList<QString> &sensors : result)
        QVERIFY(!sensors.isEmpty());
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
