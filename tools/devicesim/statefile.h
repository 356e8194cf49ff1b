#pragma once

#include <QString>

class QJsonObject;

namespace devicesim {

// The settings document kept between runs. A missing file is not an error (`found` says
// whether there was one); a file that is not a JSON object is, so that a typo in the path
// or a damaged file is never silently replaced by the factory document.
bool loadState(const QString &path, QJsonObject *document, bool *found, QString *error);
// Written whole or not at all: a crash mid-write leaves the previous document in place.
bool saveState(const QString &path, const QJsonObject &document, QString *error);

} // namespace devicesim
