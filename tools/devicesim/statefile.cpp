/*
 * Keeps the simulator's state as one JSON object in a file. loadState reports a missing file as
 * success with *found false. saveState writes through QSaveFile, so the old file is replaced only
 * when commit succeeds.
 */
#include "tools/devicesim/statefile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace devicesim {

bool loadState(const QString &path, QJsonObject *document, bool *found, QString *error)
{
    QFile file(path);
    *found = file.exists();
    // A missing file is not an error: *document and *error stay untouched, and the caller learns
    // of it only through *found.
    if (!*found)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 is not JSON: %2").arg(path, parseError.errorString());
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 does not hold a JSON object").arg(path);
        return false;
    }
    *document = doc.object();
    return true;
}

bool saveState(const QString &path, const QJsonObject &document, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
    // Nothing reaches path unless commit succeeds; on failure the previous file stays as it was.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace devicesim
