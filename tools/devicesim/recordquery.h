#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

class QJsonObject;

namespace devicesim {

// What the count and page queries see of a journal entry or an incident.
struct Record
{
    qint64 time = 0; // journal: the entry's moment; incident: its start
    qint64 end = -1; // incident: first second back in range; -1 while open (journal: unused)
    int level = 0;   // journal only
    QString group;
    QString sensor;
};

enum class RecordKind { Journal, Incident };

struct RecordQuery
{
    qint64 start = std::numeric_limits<qint64>::min();
    qint64 end = std::numeric_limits<qint64>::max();
    QList<int> levels;                     // empty: every level
    bool allSensors = true;                // no "sensors" member at all
    QHash<QString, QSet<QString>> sensors; // group key -> selected sensor keys
    QList<QPair<QString, bool>> order;     // field, descending
    int pageNumber = 1;
    int pageSize = -1; // -1: no paging
};

// A time bound in seconds from a request body; a missing one leaves `out` as it is.
bool readTime(const QJsonObject &body, const char *key, qint64 *out, QString *error);

// Reads the filter (and, when `paged`, "page_number", "page_size" and "order") from a
// request body. Returns nothing and sets `error` when a member has the wrong type or an
// unusable value; absent members keep their defaults.
std::optional<RecordQuery> parseRecordQuery(const QJsonObject &body, RecordKind kind, bool paged,
                                            QString *error);

bool matches(const Record &record, const RecordQuery &query, RecordKind kind);

// Indices of the matching records, in the query's order (newest first when it names none).
std::vector<int> selectRecords(const std::vector<Record> &records, const RecordQuery &query,
                               RecordKind kind);

// The slice of `selected` that the query's page covers (all of it without paging).
std::vector<int> pageOf(const std::vector<int> &selected, const RecordQuery &query);

} // namespace devicesim
