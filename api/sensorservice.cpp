/*
 * Reads sensor lists, group trees, translations, value series and the vehicle track from the
 * device, and reads and rewrites the device settings document. Each getter sends one request
 * through the shared HttpClient and hands the reply to a static parser, so the parsers also run on
 * stored replies. getTranslate and getSettings also remember their last successful result, which
 * lastTranslate and lastSettings return without a request. Settings are written by read, change
 * and write back: updateSettings fetches the document, applySettings replaces only the parts the
 * record covers, and the result is posted. Series and track bodies go to seriesreader through a
 * reader callback instead of being parsed as one JSON object.
 */
#include "api/sensorservice.h"

#include "api/getsensors_p.h"
#include "api/getsensors_r.h"
#include "api/httpclient.h"
#include "api/jsonread.h"
#include "api/plotdata.h"
#include "api/seriesreader.h"
#include "api/wire.h"
#include "app/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

namespace {

// The "groups" object of a sensors tree reply; empty when the read failed or is malformed.
QJsonObject treeGroups(const QJsonObject &reply)
{
    // toObject gives an empty object when "groups" is missing or is not an object, so every tree
    // parser then returns an empty result.
    return reply.value(wire::sensorsTree::kGroups).toObject();
}

QJsonObject treeReply(HttpClient *client)
{
    // Three getters use this, and each call is its own request, so their results can come from
    // different replies.
    return client->get(utils::API_URL + wire::sensorsTree::kPath);
}

// Members of a group's "sensors" object whose values are strings.
QMap<QString, QString> sensorNames(const QJsonObject &sensors)
{
    QMap<QString, QString> names;
    for (auto it = sensors.constBegin(); it != sensors.constEnd(); ++it) {
        // Members whose values are not strings are dropped, so a group with no string-named
        // sensors gives an empty map.
        if (it.value().isString())
            names.insert(it.key(), it.value().toString());
    }
    return names;
}

QJsonObject seriesRequest(const QString &groupWithSensor, qint64 start, qint64 end)
{
    namespace k = wire::series;
    QJsonObject body;
    body.insert(k::kStart, start);
    body.insert(k::kEnd, end);
    // The sensor is named by one "group/sensor" string, which the four-argument
    // getDeviceSensorData builds.
    body.insert(k::kSensor, groupWithSensor);
    return body;
}

} // namespace

SensorService::SensorService(HttpClient *client, QObject *parent)
    : QObject(parent)
    , httpClient(client)
{}

QList<Sensor> SensorService::getSensors(const QString &group)
{
    // The failure flag is thrown away, so an empty list here can mean either a failed request or a
    // group with no sensors.
    bool failed = false;
    return getSensors(group, &failed);
}

QList<Sensor> SensorService::getSensors(const QString &group, bool *failed)
{
    GetSensorsP request;
    request.setGroup(group);
    const QJsonObject reply =
        httpClient->post(utils::API_URL + wire::sensorList::kPath, request.toJsonObject());
    // The client's failure object: one key, "error".
    *failed = reply.size() == 1 && reply.contains(QLatin1String("error"));
    GetSensorsR response;
    response.parseResponse(reply);
    return response.takeSensors();
}

QMap<QString, QString> SensorService::getLocalizedSensorGroups()
{
    return parseLocalizedSensorGroups(treeReply(httpClient));
}

QMap<QString, QString> SensorService::parseLocalizedSensorGroups(const QJsonObject &reply)
{
    namespace k = wire::sensorsTree;
    const QJsonObject groups = treeGroups(reply);
    QMap<QString, QString> result;
    // Ascending key order: of two groups sharing a display name the greater key wins.
    for (const QString &groupKey : jsonread::sortedKeys(groups)) {
        const QJsonValue name = groups.value(groupKey).toObject().value(k::kName);
        // A group is skipped when its name is not a string or is the system group. Example: if
        // groups "a" and "b" are both named "Engine", the result maps "Engine" to "b".
        if (!name.isString() || name.toString() == k::kSystemGroupName)
            continue;
        result.insert(name.toString(), groupKey);
    }
    return result;
}

TranslateMap SensorService::getTranslate()
{
    const QJsonObject reply = treeReply(httpClient);
    TranslateMap translate = parseTranslate(reply);
    // The cache changes only on a reply without the error key. A failed read returns an empty map
    // and keeps the earlier cache.
    if (!reply.contains(wire::kError))
        lastTranslateRead = translate;
    return translate;
}

TranslateMap SensorService::parseTranslate(const QJsonObject &reply)
{
    namespace k = wire::sensorsTree;
    const QJsonObject groups = treeGroups(reply);
    TranslateMap result;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        const QJsonObject group = it.value().toObject();
        const QJsonValue name = group.value(k::kName);
        const QJsonValue sensors = group.value(k::kSensors);
        // A group needs both a string name and a sensors object to appear.
        if (!sensors.isObject() || !name.isString())
            continue;
        const QString groupName = name.toString();
        if (groupName == k::kSystemGroupName)
            continue;
        const QMap<QString, QString> names = sensorNames(sensors.toObject());
        // Groups with no named sensors are skipped, so every group key in the result maps to at
        // least one sensor.
        if (names.isEmpty())
            continue;
        // operator[] creates the inner map on first use. Example: group "g1" named "Engine" with
        // sensors {"t":"Temp"} gives result["g1"]["t"] = ("Engine", "Temp").
        QMap<QString, QPair<QString, QString>> &pairs = result[it.key()];
        for (auto s = names.cbegin(); s != names.cend(); ++s)
            pairs.insert(s.key(), qMakePair(groupName, s.value()));
    }
    return result;
}

sensorGroupTree SensorService::getSensorGroupsTree()
{
    return parseSensorGroupsTree(treeReply(httpClient));
}

sensorGroupTree SensorService::parseSensorGroupsTree(const QJsonObject &reply)
{
    namespace k = wire::sensorsTree;
    const QJsonObject groups = treeGroups(reply);
    sensorGroupTree tree;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        const QJsonObject group = it.value().toObject();
        const QJsonValue name = group.value(k::kName);
        // The two maps can hold different group keys. A group that passes this check but has no
        // string name gets only a sensors map, and one with no sensors object gets only a display
        // name.
        if (name.toString() == k::kSystemGroupName)
            continue;
        if (name.isString())
            tree.groupToLocalGroup.insert(it.key(), name.toString());
        const QJsonValue sensors = group.value(k::kSensors);
        if (sensors.isObject())
            tree.groupToSensorWithLocal.insert(it.key(), sensorNames(sensors.toObject()));
    }
    return tree;
}

Settings SensorService::getSettings()
{
    const QJsonObject document = httpClient->get(utils::API_URL + wire::settingsDoc::kPath);
    Settings settings = parseSettings(document);
    // This is the same caching rule as in getTranslate: after a failed read, lastSettings still
    // holds the earlier record or nothing.
    if (!document.contains(wire::kError))
        lastSettingsRead = settings;
    return settings;
}

Settings SensorService::parseSettings(const QJsonObject &document)
{
    namespace k = wire::settingsDoc;
    Settings settings;
    // A failure object has none of the keys read below, so it also gives the default record.
    if (document.isEmpty())
        return settings;

    // SYSTEM members that are missing or not strings give empty fields.
    if (document.contains(k::kSystem)) {
        const QJsonObject system = document.value(k::kSystem).toObject();
        settings.serial = system.value(k::kVin).toString();
        settings.factory = system.value(k::kManufacturer).toString();
        settings.exhuyant = system.value(k::kOperator).toString();
        settings.fleet = system.value(k::kTp).toString();
        settings.gosNumber = system.value(k::kGosNumber).toString();
        settings.side = system.value(k::kRegNumber).toString();
        settings.group = system.value(k::kGroup).toString();
        settings.factoryNumber = system.value(k::kFactoryNumber).toString();
    }

    // The connection settings are JSON text in the EXTRA member of one sensor entry in the system
    // group. Each missing level gives an empty object, which leaves these four fields empty.
    const QJsonObject vigil = document.value(k::kSensors)
                                  .toObject()
                                  .value(k::kVigilGroup)
                                  .toObject()
                                  .value(k::kVigilSensor)
                                  .toObject();
    const QString extra = vigil.value(wire::sensor::kExtra).toString();
    if (!extra.isEmpty()) {
        // Unparsable text gives a null document, which is not an object, so the fields stay empty.
        const QJsonDocument inner = QJsonDocument::fromJson(extra.toUtf8());
        if (inner.isObject()) {
            const QJsonObject connection = inner.object();
            settings.adres = connection.value(k::kVigilIp).toString();
            settings.userName = connection.value(k::kVigilDbUser).toString();
            settings.userPassword = connection.value(k::kVigilDbPassword).toString();
            settings.vigilSerial = connection.value(k::kVigilSerial).toString();
        }
    }

    const QJsonArray hosts = document.value(k::kHosts).toArray();
    settings.servers.reserve(hosts.size());
    for (const QJsonValue &host : hosts) {
        const QJsonObject server = host.toObject();
        // The port is stored as text. A missing, non-numeric or non-whole port becomes "0", and a
        // port of 8080 becomes "8080".
        settings.servers.append(qMakePair(server.value(k::kDomain).toString(),
                                          QString::number(server.value(k::kPort).toInt(0))));
    }
    return settings;
}

void SensorService::updateSettings(const Settings &settings)
{
    namespace k = wire::settingsDoc;
    const QJsonObject document = httpClient->get(utils::API_URL + k::kPath);
    // A failed read must never overwrite the device's document.
    if (document.contains(wire::kError))
        return;
    httpClient->postWrite(utils::API_URL + k::kPath, applySettings(document, settings));
}

// The document is taken by value, so the caller's copy is never changed.
QJsonObject SensorService::applySettings(QJsonObject document, const Settings &settings)
{
    namespace k = wire::settingsDoc;
    // SYSTEM is rewritten only when the document already has it; the record never adds it.
    if (document.contains(k::kSystem)) {
        QJsonObject system = document.value(k::kSystem).toObject();
        system.insert(k::kVin, settings.serial);
        system.insert(k::kFactoryNumber, settings.factoryNumber);
        system.insert(k::kManufacturer, settings.factory);
        system.insert(k::kOperator, settings.exhuyant);
        system.insert(k::kTp, settings.fleet);
        system.insert(k::kGosNumber, settings.gosNumber);
        system.insert(k::kRegNumber, settings.side);
        system.insert(k::kGroup, settings.group);
        document.insert(k::kSystem, system);
    }

    QJsonObject sensors = document.value(k::kSensors).toObject();
    QJsonObject systemGroup = sensors.value(k::kVigilGroup).toObject();
    // The connection is written only when every level down to the sensor entry already exists, and
    // no missing level is created. The new EXTRA holds just the four connection members and
    // replaces the old text whole.
    if (document.contains(k::kSensors) && sensors.contains(k::kVigilGroup) &&
        systemGroup.contains(k::kVigilSensor)) {
        QJsonObject connection;
        connection.insert(k::kVigilIp, settings.adres);
        connection.insert(k::kVigilDbUser, settings.userName);
        connection.insert(k::kVigilDbPassword, settings.userPassword);
        connection.insert(k::kVigilSerial, settings.vigilSerial);
        QJsonObject entry = systemGroup.value(k::kVigilSensor).toObject();
        entry.insert(wire::sensor::kExtra,
                     QString::fromUtf8(QJsonDocument(connection).toJson(QJsonDocument::Compact)));
        systemGroup.insert(k::kVigilSensor, entry);
        sensors.insert(k::kVigilGroup, systemGroup);
        document.insert(k::kSensors, sensors);
    }

    // Hosts are replaced whole, in record order, and only when the document already has them. Port
    // text that is not a base-10 integer is written as 0: ("h", "80") gives 80, and ("h", "x")
    // gives 0.
    if (document.contains(k::kHosts)) {
        QJsonArray hosts;
        for (const auto &server : settings.servers) {
            bool ok = false;
            const int port = server.second.toInt(&ok, 10);
            QJsonObject host;
            host.insert(k::kDomain, server.first);
            host.insert(k::kPort, ok ? port : 0);
            hosts.append(host);
        }
        document.insert(k::kHosts, hosts);
    }
    return document;
}

PlotData SensorService::getDeviceSensorData(const QString &group, const QString &sensorId,
                                            qint64 start, qint64 end)
{
    // Example: group "g" and sensor "s" give "g/s".
    return getDeviceSensorData(group + QLatin1Char('/') + sensorId, start, end);
}

PlotData SensorService::getDeviceSensorData(const QString &groupWithSensor, qint64 start,
                                            qint64 end, bool *answered)
{
    PlotData series;
    // A history can hold millions of samples: read straight from the bytes into the points
    // the chart keeps.
    const bool read = httpClient->postWithReader(
        utils::API_URL + wire::series::kPath, seriesRequest(groupWithSensor, start, end),
        HttpClient::RefusingReader([&series](QByteArray &body, QString *refusal) {
            return seriesreader::readSeries(body, &series, refusal);
        }));
    if (answered)
        *answered = read;
    // Callers take the minimum and maximum without checking for an empty series; the
    // placeholder lies far left of any real sample on a date-time axis.
    if (series.points.isEmpty())
        series.points.append(QCPGraphData(QTime::currentTime().msecsSinceStartOfDay(), 0.0));
    return series;
}

QVariantList SensorService::getPoints(qint64 start, qint64 end)
{
    return getPoints(start, end, nullptr);
}

QVariantList SensorService::getPoints(qint64 start, qint64 end, QList<double> *times)
{
    namespace k = wire::geoPoints;
    QJsonObject body;
    body.insert(k::kStartTime, start);
    body.insert(k::kEndTime, end);
    QVariantList points;
    QList<double> pointTimes;
    httpClient->postWithReader(
        utils::API_URL + k::kPath, body,
        HttpClient::RefusingReader([&points, &pointTimes, times](QByteArray &reply,
                                                                 QString *refusal) {
            // Times are collected only when the caller asked for them.
            return seriesreader::readPoints(reply, &points, times ? &pointTimes : nullptr,
                                            refusal);
        }));
    if (times)
        *times = points.isEmpty() ? QList<double>() : std::move(pointTimes);
    return points;
}
