/*
 * One list's count and page requests are answered by hooking the FakeDevice's requestReceived
 * signal, which fires before the device picks its reply, and replacing the reply for that path
 * with one computed from entries. Parsing, filtering, ordering and paging are left to the
 * devicesim record-query functions. refresh caches entries as records and as each element's
 * compact text, and a page is assembled from those texts instead of a new QJsonDocument. select
 * runs the same filter without paging, for tests that want the expected result.
 */
#include "tests/support/fakelist.h"

#include "tools/devicesim/recordquery.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace {

devicesim::RecordKind recordKind(FakeList::Kind kind)
{
    return kind == FakeList::Kind::Journal ? devicesim::RecordKind::Journal
                                           : devicesim::RecordKind::Incident;
}

std::vector<devicesim::Record> recordsOf(const QJsonArray &entries, FakeList::Kind kind)
{
    std::vector<devicesim::Record> records;
    records.reserve(size_t(entries.size()));
    for (const QJsonValue &value : entries) {
        const QJsonObject e = value.toObject();
        devicesim::Record r;
        if (kind == FakeList::Kind::Journal) {
            r.time = e.value("time").toInteger();
            r.level = e.value("threat_level").toInt();
        } else {
            r.time = e.value("start_time").toInteger();
            // Only incidents set end, and -1 marks a missing end_time.
            r.end = e.contains("end_time") ? e.value("end_time").toInteger() : -1;
        }
        r.group = e.value("sensor_group").toString();
        r.sensor = e.value("sensor_id").toString();
        records.push_back(r);
    }
    return records;
}

} // namespace

FakeList::FakeList(FakeDevice &device, Kind kind)
    : device(device)
    , kind(kind)
{
    connect(&device, &FakeDevice::requestReceived, this,
            [this](const FakeDevice::Request &r) { serve(r); });
}

void FakeList::refresh() const
{
    // An array not changed since shares its data with the copy kept: compared at once.
    if (refreshed && known == entries)
        return;
    // The copy kept is what makes the comparison above cheap while entries is untouched.
    known = entries;
    records = recordsOf(entries, kind);
    texts.clear();
    texts.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        // Whatever the value, as an array's element: the brackets cut off.
        const QByteArray one = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Example: the value 5 is written as [5], and mid drops the first and last byte to leave
        // 5.
        texts.append(one.mid(1, one.size() - 2));
    }
    refreshed = true;
}

QJsonArray FakeList::select(const QJsonObject &body) const
{
    QString error;
    const auto query = devicesim::parseRecordQuery(body, recordKind(kind), true, &error);
    QJsonArray out;
    if (!query)
        return out;
    devicesim::RecordQuery all = *query;
    // A page size of -1 turns paging off, so every match comes back.
    all.pageSize = -1;
    all.allSensors = all.allSensors || ignoreSensors;
    refresh();
    for (int i : devicesim::selectRecords(records, all, recordKind(kind)))
        out.append(entries.at(i));
    return out;
}

void FakeList::serve(const FakeDevice::Request &request)
{
    const bool journal = kind == Kind::Journal;
    const QString countPath =
        journal ? QStringLiteral("/logs/getLogsAmount") : QStringLiteral("/alarms/getAlarmsAmount");
    const QString pagePath =
        journal ? QStringLiteral("/logs/getLogs") : QStringLiteral("/alarms/getAlarms");
    if (request.path != countPath && request.path != pagePath)
        return;
    const bool paged = request.path == pagePath;
    const QJsonObject body = request.json();
    // Bodies are kept and beforePage runs before the query is read, so a callback can change
    // entries and this page reflects it.
    if (paged) {
        pages.append(body);
        if (beforePage)
            beforePage(int(pages.size()), body);
    }
    QString error;
    auto query = devicesim::parseRecordQuery(body, recordKind(kind), paged, &error);
    // A body the simulator rejects gets an error object with status 200, set as the reply to this
    // very request.
    if (!query) {
        device.setReply("POST", request.path,
                        FakeDevice::Reply::json(QJsonObject{{"error", error}}));
        return;
    }
    query->allSensors = query->allSensors || ignoreSensors;
    // Example: with pageCap 50, a request for 200 entries, or for all of them (a negative size),
    // is answered with 50.
    if (paged && pageCap > 0 && (query->pageSize < 0 || query->pageSize > pageCap))
        query->pageSize = pageCap;
    if (paged && ignoreStart)
        query->start = std::numeric_limits<qint64>::min();
    // A saturating add: an end near the largest qint64 becomes that value instead of overflowing.
    if (paged && endOverrun > 0)
        query->end = query->end > std::numeric_limits<qint64>::max() - endOverrun
                         ? std::numeric_limits<qint64>::max()
                         : query->end + endOverrun;
    refresh();
    const std::vector<int> selected = devicesim::selectRecords(records, *query, recordKind(kind));
    if (!paged) {
        device.setReply("POST", request.path,
                        FakeDevice::Reply::json(QJsonObject{{"amount", int(selected.size())}}));
        return;
    }
    // The page's text from the entries' own, as QJsonDocument writes the object.
    const std::vector<int> shown = devicesim::pageOf(selected, *query);
    // 16 covers the wrapper and brackets, and each entry adds its text and a comma, so the page is
    // reserved once.
    qsizetype bytes = 16;
    for (int i : shown)
        bytes += texts.at(i).size() + 1;
    QByteArray page;
    page.reserve(bytes);
    page += journal ? "{\"logs\":[" : "{\"alarms\":[";
    for (size_t k = 0; k < shown.size(); ++k) {
        if (k > 0)
            page += ',';
        page += texts.at(shown[k]);
    }
    page += "]}";
    device.setReply("POST", request.path, FakeDevice::Reply::json(page));
}
