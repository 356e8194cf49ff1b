/*
 * Turns one request (method, path, body) into a status and a compact JSON body, using the model
 * and no socket. handle looks the path up in kRoutes. An unknown path gets 404, and a method the
 * route does not take gets 405 with an Allow list. GETs are answered straight from the model.
 * Every POST body must parse as a JSON object before it goes to a helper for its path. The four
 * journal and alarm endpoints share records(), and settings writes pass through the optional
 * persist hook before the model changes.
 */
#include "tools/devicesim/deviceapi.h"

#include "tools/devicesim/devicemodel.h"
#include "tools/devicesim/recordquery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace devicesim {
namespace {

// Writes the JSON with no whitespace. Every body built here goes through it; only series and
// points come back as bytes the model already wrote.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One served path and the methods it accepts. handle checks these flags before it dispatches
// anything.
struct Route
{
    const char *path;
    bool get;
    bool post;
};

// Every path handle serves. A path missing here gets 404 even if the dispatch below names it. Only
// the sensor tree and deviceSettings accept GET.
const Route kRoutes[] = {
    {"/data/getDeviceSensors", false, true},  {"/data/getDeviceSensorsTree", true, false},
    {"/settings/deviceSettings", true, true}, {"/logs/getLogsAmount", false, true},
    {"/logs/getLogs", false, true},           {"/alarms/getAlarmsAmount", false, true},
    {"/alarms/getAlarms", false, true},       {"/data/getDeviceSensorData", false, true},
    {"/data/geo/getPoints", false, true},
};

} // namespace

DeviceApi::DeviceApi(DeviceModel &model)
    : model(model)
{}

// Wraps the text as {"error": text} with the given status. The allow field stays empty; handle
// fills it only for 405.
ApiReply DeviceApi::error(int status, const QString &text)
{
    ApiReply r;
    r.status = status;
    r.body = json({{QStringLiteral("error"), text}});
    return r;
}

ApiReply DeviceApi::handle(const QByteArray &method, const QString &path, const QByteArray &body)
{
    const Route *route = nullptr;
    for (const Route &r : kRoutes) {
        if (path == QLatin1String(r.path))
            route = &r;
    }
    if (!route)
        return error(404, QStringLiteral("no such resource: %1").arg(path));
    // Example: a POST to /data/getDeviceSensorsTree finds a route with get true and post false, so
    // it gets 405 with "GET" in both the text and allow.
    if (!(method == "GET" && route->get) && !(method == "POST" && route->post)) {
        const QByteArray allowed = route->get && route->post ? "GET, POST"
                                   : route->get              ? "GET"
                                                             : "POST";
        ApiReply r = error(405, QStringLiteral("%1 takes %2").arg(path, QLatin1String(allowed)));
        r.allow = allowed;
        return r;
    }

    // Only two routes accept GET, so any GET that is not the tree is deviceSettings and returns
    // the stored settings document.
    if (method == "GET") {
        if (path == QLatin1String("/data/getDeviceSensorsTree"))
            return {200, json(model.sensorsTree()), {}};
        return {200, json(model.settings()), {}};
    }

    // Bodies are parsed only for POST; a GET body is ignored.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return error(400, QStringLiteral("body is not JSON: %1 at offset %2")
                              .arg(parseError.errorString())
                              .arg(parseError.offset));
    // Arrays and scalars parse without error but are refused, because every helper reads named
    // fields.
    if (!doc.isObject())
        return error(400, QStringLiteral("body must be a JSON object"));
    const QJsonObject o = doc.object();

    if (path == QLatin1String("/data/getDeviceSensors"))
        return sensorList(o);
    if (path == QLatin1String("/settings/deviceSettings"))
        return saveSettings(o);
    if (path == QLatin1String("/logs/getLogsAmount"))
        return records(o, true, false);
    if (path == QLatin1String("/logs/getLogs"))
        return records(o, true, true);
    if (path == QLatin1String("/alarms/getAlarmsAmount"))
        return records(o, false, false);
    if (path == QLatin1String("/alarms/getAlarms"))
        return records(o, false, true);
    if (path == QLatin1String("/data/getDeviceSensorData"))
        return series(o);
    // After the checks above, the only route left is /data/geo/getPoints.
    return points(o);
}

ApiReply DeviceApi::sensorList(const QJsonObject &body)
{
    const QJsonValue group = body.value(QStringLiteral("group"));
    // A missing or non-string group gives 400. A string naming no group gives 200 with an empty
    // list.
    if (!group.isString())
        return error(400, QStringLiteral("\"group\" must be a group key string"));
    return {200, json(model.sensorList(group.toString())), {}};
}

// journal picks logs or alarms; paged picks a page of items or just their count. The model's items
// are mapped to Record so one query parser and selector serve both kinds. selected holds indices
// into records, which line up with entries and incidents because they are pushed in the same
// order, so the originals can be serialized afterwards.
ApiReply DeviceApi::records(const QJsonObject &body, bool journal, bool paged)
{
    const RecordKind kind = journal ? RecordKind::Journal : RecordKind::Incident;
    QString problem;
    const std::optional<RecordQuery> query = parseRecordQuery(body, kind, paged, &problem);
    if (!query)
        return error(400, problem);

    std::vector<Record> records;
    // Both source vectors live for the whole call, so the indices from selectRecords can reach the
    // full item for toJson.
    std::vector<LogEntry> entries;
    std::vector<Incident> incidents;
    if (journal) {
        entries = model.journal();
        records.reserve(entries.size());
        for (const LogEntry &e : entries)
            records.push_back(DeviceModel::toRecord(e));
    } else {
        incidents = model.incidents();
        records.reserve(incidents.size());
        for (const Incident &i : incidents)
            records.push_back(DeviceModel::toRecord(i));
    }

    const std::vector<int> selected = selectRecords(records, *query, kind);
    if (!paged)
        return {200, json({{QStringLiteral("amount"), int(selected.size())}}), {}};

    QJsonArray list;
    for (int i : pageOf(selected, *query))
        list.append(journal ? model.toJson(entries[size_t(i)])
                            : model.toJson(incidents[size_t(i)]));
    // The array key is "logs" or "alarms", depending on which store was read.
    return {200, json({{journal ? QStringLiteral("logs") : QStringLiteral("alarms"), list}}), {}};
}

ApiReply DeviceApi::series(const QJsonObject &body)
{
    // Sensor keys hold no slash, group keys might: split at the last one.
    const QString sensor = body.value(QStringLiteral("sensor")).toString();
    const int last = sensor.lastIndexOf(QLatin1Char('/'));
    if (last <= 0 || last == sensor.size() - 1)
        return error(400, QStringLiteral("\"sensor\" must be \"<group key>/<sensor key>\""));
    // Starts with the widest range; seriesJson then clamps it to the history window and the
    // present.
    qint64 start = std::numeric_limits<qint64>::min();
    qint64 end = std::numeric_limits<qint64>::max();
    QString problem;
    if (!readTime(body, "start", &start, &problem) || !readTime(body, "end", &end, &problem))
        return error(400, problem);
    // An unknown or marker sensor still gets 200, with empty data and timestamp arrays.
    return {200, model.seriesJson(sensor.left(last), sensor.mid(last + 1), start, end), {}};
}

// Gets the same time handling as series, but the field names here are start_time and end_time.
ApiReply DeviceApi::points(const QJsonObject &body)
{
    qint64 start = std::numeric_limits<qint64>::min();
    qint64 end = std::numeric_limits<qint64>::max();
    QString problem;
    if (!readTime(body, "start_time", &start, &problem) ||
        !readTime(body, "end_time", &end, &problem))
        return error(400, problem);
    return {200, model.pointsJson(start, end), {}};
}

// The persist hook runs first, so when it refuses, the model keeps its old settings and the reply
// is 500. With no hook set, any JSON object becomes the settings as it is.
ApiReply DeviceApi::saveSettings(const QJsonObject &body)
{
    QString problem;
    if (persist && !persist(body, &problem))
        return error(500, QStringLiteral("settings not saved: %1").arg(problem));
    model.setSettings(body);
    return {200, json({{QStringLiteral("message"), QStringLiteral("OK")}}), {}};
}

} // namespace devicesim
