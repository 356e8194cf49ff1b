/*
 * Fills the sensor filter tree from a group tree and reads back the checked sensors by group key;
 * both functions walk the same two levels (groups at top, sensors as children) and rely on the
 * keys stored under Qt::UserRole.
 */
#include "views/journal/sensorfilter.h"

#include "api/sensorgrouptree.h"

#include <QTreeWidget>

namespace sensorfilter {

void appendGroups(QTreeWidget *tree, const sensorGroupTree &groups)
{
    // Group order and presence follow groupToLocalGroup; a group missing from
    // groupToSensorWithLocal still gets its item, just without children.
    for (auto group = groups.groupToLocalGroup.cbegin(); group != groups.groupToLocalGroup.cend();
         ++group) {
        auto *groupItem = new QTreeWidgetItem(tree);
        groupItem->setText(0, group.value());
        groupItem->setData(0, Qt::UserRole, group.key());

        const auto sensors = groups.groupToSensorWithLocal.constFind(group.key());
        if (sensors == groups.groupToSensorWithLocal.cend())
            continue;
        for (auto sensor = sensors->cbegin(); sensor != sensors->cend(); ++sensor) {
            auto *sensorItem = new QTreeWidgetItem(groupItem);
            sensorItem->setText(0, sensor.value());
            // Every sensor starts checked, so an untouched tree selects all of them.
            sensorItem->setCheckState(0, Qt::Checked);
            sensorItem->setData(0, Qt::UserRole, sensor.key());
        }
    }
}

GroupsWithSensors readGroupsWithSensors(const QTreeWidget *tree, const QString &searchText)
{
    // Folded once here and each name lowercased below, so "  Door " matches "Front door".
    const QString query = searchText.trimmed().toLower();
    GroupsWithSensors selected;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem *groupItem = tree->topLevelItem(g);
        QList<QString> sensors;
        for (int s = 0; s < groupItem->childCount(); ++s) {
            const QTreeWidgetItem *sensorItem = groupItem->child(s);
            if (sensorItem->checkState(0) != Qt::Checked)
                continue;
            if (query.isEmpty() || sensorItem->text(0).toLower().contains(query))
                sensors.append(sensorItem->data(0, Qt::UserRole).toString());
        }
        // A group with no matching checked sensor is left out instead of mapping to an empty list.
        if (!sensors.isEmpty())
            selected.insert(groupItem->data(0, Qt::UserRole).toString(), sensors);
    }
    return selected;
}

} // namespace sensorfilter
