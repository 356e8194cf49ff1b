#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// Group key -> (sensor key -> (display group name, display sensor name)). A pair the map
// does not hold reads as two empty texts.
using TranslateMap = QMap<QString, QMap<QString, QPair<QString, QString>>>;

// Group key -> the selected sensor keys of that group, as the journal and incident
// queries send them under "sensors".
using GroupsWithSensors = QMap<QString, QList<QString>>;
