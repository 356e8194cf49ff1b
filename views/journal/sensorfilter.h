#pragma once

#include "api/apitypes.h"

class QString;
class QTreeWidget;
class sensorGroupTree;

// The sensor filter tree of the journal and incidents tabs: one top-level item per group
// (group key under Qt::UserRole, no check box), one checkable child per sensor (sensor key
// under Qt::UserRole).
namespace sensorfilter {

// Appends the groups of `groups` to `tree` in ascending key order, every sensor checked.
// Only groups with a display name are shown; one without sensors stays childless.
void appendGroups(QTreeWidget *tree, const sensorGroupTree &groups);

// The checked sensors whose display name contains `searchText` (trimmed, case folded),
// by group key. Groups left with no sensor are absent.
GroupsWithSensors readGroupsWithSensors(const QTreeWidget *tree, const QString &searchText);

} // namespace sensorfilter
