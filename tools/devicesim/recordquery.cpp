/*
 * Turns a JSON request body into a RecordQuery and applies it to journal entries or incidents.
 * parseRecordQuery stops at the first member with the wrong type or an unusable value and
 * describes it in `error`; matches tests one record against the time window, the level list and
 * the sensor selection; selectRecords collects the indices of matching records and sorts them;
 * pageOf cuts one page out of that result. The indices refer to the vector passed to
 * selectRecords, so the same vector must be used to read them back.
 */
#include "tools/devicesim/recordquery.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace devicesim {
namespace {

// A missing or null member leaves `*out` as it is. Otherwise the value must be a JSON number that
// is whole and lies in [1, 1e9], so 0, 2.5 and "3" are all errors. The 1e9 cap keeps the int cast
// in range.
bool readPositive(const QJsonObject &body, const char *key, int *out, QString *error)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 1 || d > 1e9 || d != std::floor(d)) {
        *error = QStringLiteral("\"%1\" must be a whole number from 1").arg(QLatin1String(key));
        return false;
    }
    *out = int(d);
    return true;
}

// Journal pages may sort by "date" or "threat_level"; incident pages only by "start_time".
bool isOrderField(const QString &field, RecordKind kind)
{
    if (kind == RecordKind::Journal)
        return field == QLatin1String("date") || field == QLatin1String("threat_level");
    return field == QLatin1String("start_time");
}

qint64 fieldValue(const Record &r, const QString &field)
{
    if (field == QLatin1String("threat_level"))
        return r.level;
    // A journal entry's moment and an incident's start are both held in Record::time, so "date"
    // and "start_time" read the same field.
    return r.time; // "date" and "start_time"
}

} // namespace

bool readTime(const QJsonObject &body, const char *key, qint64 *out, QString *error)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    // NaN and infinity are rejected up front. Finite values beyond about ±9.2e18 would overflow
    // the qint64 cast below, which is why they are clamped.
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        *error = QStringLiteral("\"%1\" must be a number of seconds").arg(QLatin1String(key));
        return false;
    }
    const double d = v.toDouble();
    // Far-off bounds (milliseconds sent as seconds, say) simply mean "no bound".
    if (d >= 9.2e18)
        *out = std::numeric_limits<qint64>::max();
    else if (d <= -9.2e18)
        *out = std::numeric_limits<qint64>::min();
    else
        *out = qint64(d);
    return true;
}

std::optional<RecordQuery> parseRecordQuery(const QJsonObject &body, RecordKind kind, bool paged,
                                            QString *error)
{
    RecordQuery q;
    if (!readTime(body, "start_time", &q.start, error) ||
        !readTime(body, "end_time", &q.end, error))
        return std::nullopt;

    // "threat_levels" is read only for the journal; an incident query carrying it ignores it. Each
    // element must be a whole number with magnitude at most 1e9. The 0.5 default makes non-numbers
    // fail the floor test too. Duplicate levels are kept, which does not change the result of
    // contains().
    if (kind == RecordKind::Journal && body.contains(QLatin1String("threat_levels"))) {
        const QJsonValue v = body.value(QLatin1String("threat_levels"));
        if (!v.isArray()) {
            *error = QStringLiteral("\"threat_levels\" must be an array of whole numbers");
            return std::nullopt;
        }
        for (const QJsonValue &level : v.toArray()) {
            const double d = level.toDouble(0.5);
            if (!level.isDouble() || d != std::floor(d) || std::abs(d) > 1e9) {
                *error = QStringLiteral("\"threat_levels\" must be an array of whole numbers");
                return std::nullopt;
            }
            q.levels.append(int(d));
        }
    }

    if (body.contains(QLatin1String("sensors"))) {
        const QJsonValue v = body.value(QLatin1String("sensors"));
        if (!v.isObject()) {
            *error =
                QStringLiteral("\"sensors\" must be an object of group keys to sensor key arrays");
            return std::nullopt;
        }
        // Once "sensors" is present, even as `{}`, only the listed sensors match. An empty object
        // therefore matches no record, and a group mapped to an empty array matches nothing in
        // that group.
        q.allSensors = false;
        const QJsonObject groups = v.toObject();
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            if (!it.value().isArray()) {
                *error = QStringLiteral(
                    "\"sensors\" must be an object of group keys to sensor key arrays");
                return std::nullopt;
            }
            QSet<QString> &keys = q.sensors[it.key()];
            for (const QJsonValue &key : it.value().toArray()) {
                if (!key.isString()) {
                    *error = QStringLiteral("sensor keys in \"sensors\" must be strings");
                    return std::nullopt;
                }
                keys.insert(key.toString());
            }
        }
    }

    // Unpaged queries never look at "page_number", "page_size" or "order", so malformed values in
    // those members pass unnoticed.
    if (!paged)
        return q;

    // Giving "page_number" without "page_size" leaves pageSize at -1, and pageOf then returns
    // every selected record.
    if (!readPositive(body, "page_number", &q.pageNumber, error) ||
        !readPositive(body, "page_size", &q.pageSize, error))
        return std::nullopt;

    if (body.contains(QLatin1String("order"))) {
        const QJsonValue v = body.value(QLatin1String("order"));
        const QString expected =
            kind == RecordKind::Journal
                ? QStringLiteral("[[\"date\" or \"threat_level\", \"-\" or \"+\"]]")
                : QStringLiteral("[[\"start_time\", \"-\" or \"+\"]]");
        if (!v.isArray()) {
            *error = QStringLiteral("\"order\" must look like %1").arg(expected);
            return std::nullopt;
        }
        for (const QJsonValue &item : v.toArray()) {
            // toArray() turns a non-array item into an empty array, so its field and direction
            // read as empty strings. The combined test below then rejects it, whichever condition
            // it trips first.
            const QJsonArray pair = item.toArray();
            const QString field = pair.at(0).toString();
            const QString direction = pair.at(1).toString();
            if (!item.isArray() || pair.size() != 2 || !isOrderField(field, kind) ||
                (direction != QLatin1String("-") && direction != QLatin1String("+"))) {
                *error = QStringLiteral("\"order\" must look like %1").arg(expected);
                return std::nullopt;
            }
            // Entries keep their order in the request: the first one decides, and later ones break
            // its ties. "-" means descending.
            q.order.append({field, direction == QLatin1String("-")});
        }
    }
    return q;
}

// Journal entries must fall inside [start, end], both ends inclusive. An incident must overlap the
// window: it starts no later than `end`, and it is either still open or its last out-of-range
// second (end - 1) is at or after `start`. For example, an incident from 100 with end 160 covers
// seconds 100 to 159, so a query starting at 159 matches it and one starting at 160 does not.
bool matches(const Record &r, const RecordQuery &q, RecordKind kind)
{
    if (kind == RecordKind::Journal) {
        if (r.time < q.start || r.time > q.end)
            return false;
        if (!q.levels.isEmpty() && !q.levels.contains(r.level))
            return false;
    } else {
        // An incident counts for every interval it overlaps, so one still going on (or
        // begun yesterday and ended today) shows up under "today".
        if (r.time > q.end)
            return false;
        if (r.end >= 0 && r.end - 1 < q.start)
            return false;
    }
    if (q.allSensors)
        return true;
    const auto it = q.sensors.constFind(r.group);
    return it != q.sensors.constEnd() && it->contains(r.sensor);
}

std::vector<int> selectRecords(const std::vector<Record> &records, const RecordQuery &q,
                               RecordKind kind)
{
    std::vector<int> out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (matches(records[i], q, kind))
            out.push_back(int(i));
    }
    // stable_sort, together with the full fallback chain below, gives the same order on every
    // call, so consecutive pages neither overlap nor skip records. For example, order
    // [["threat_level", "-"]] puts the highest levels first, and within one level the newest
    // entries come first.
    const auto order = q.order;
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        const Record &ra = records[size_t(a)];
        const Record &rb = records[size_t(b)];
        for (const auto &[field, descending] : order) {
            const qint64 va = fieldValue(ra, field);
            const qint64 vb = fieldValue(rb, field);
            if (va != vb)
                return descending ? va > vb : va < vb;
        }
        // Ties, and queries naming no order: newest first, then by sensor for a stable page.
        if (ra.time != rb.time)
            return ra.time > rb.time;
        if (ra.group != rb.group)
            return ra.group < rb.group;
        return ra.sensor < rb.sensor;
    });
    return out;
}

std::vector<int> pageOf(const std::vector<int> &selected, const RecordQuery &q)
{
    if (q.pageSize < 0)
        return selected;
    // Page numbers count from 1: pageSize 20 and pageNumber 3 give positions 40 to 59, and a page
    // past the end is empty. The qint64 arithmetic keeps the product from overflowing when both
    // values are close to their 1e9 cap.
    const qint64 first = qint64(q.pageNumber - 1) * q.pageSize;
    if (first >= qint64(selected.size()))
        return {};
    const qint64 last = std::min<qint64>(first + q.pageSize, qint64(selected.size()));
    return std::vector<int>(selected.begin() + first, selected.begin() + last);
}

} // namespace devicesim
