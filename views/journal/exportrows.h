#pragma once

#include "api/apitypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtGlobal>

class AlarmR;
class LogsR;
class QIODevice;

// What the journal and incidents exports write, without any widget: one CSV record per
// entry and the identity by which an entry that the device sends twice is known.
namespace exportrows {

// A digest of an entry's identity. 128 bits: an export of millions of entries never
// mistakes two different ones for a repeat.
struct RowKey
{
    quint64 high = 0;
    quint64 low = 0;
    friend bool operator==(const RowKey &a, const RowKey &b)
    {
        return a.high == b.high && a.low == b.low;
    }
};
inline size_t qHash(const RowKey &key, size_t seed = 0)
{
    return ::qHash(key.low ^ (key.high << 1), seed);
}

struct Row
{
    RowKey key;
    QByteArray line; // one CSV record, CRLF included
};

// Time (ISO 8601, local with its offset), level as a number and by name, group and sensor
// by display name, then by key, then the message.
QByteArray journalHeader();
// A journal entry is known by all it holds: time, level, group, sensor, message, mark and
// serial. Two entries alike in all of these cannot be told apart by anyone.
Row journalRow(const LogsR &entry, const TranslateMap &names);

// Start and end (ISO 8601; the end empty while the incident lasts), group and sensor by
// display name and by key, mark and serial.
QByteArray incidentsHeader();
// An incident is known by its sensor and its start: its end comes later, and a repeat
// that has it is the newer copy. Without a start, by everything it holds.
Row incidentRow(const AlarmR &incident, const TranslateMap &names);

// The rows of an export in the device's order, each entry once. Pages of the device shift
// when new entries arrive while it is read page after page: an entry near the end of one
// page comes again at the start of the next. An entry whose key came on an earlier page is
// such a repeat; within one page the device's answer is one consistent list, so rows that
// are alike there are separate entries and all kept.
class Collector
{
    Q_DISABLE_COPY_MOVE(Collector)
public:
    // With `laterCopyWins`, a repeat replaces the copy taken before (an incident that has
    // ended meanwhile); otherwise the first copy stays.
    explicit Collector(bool laterCopyWins)
        : laterCopyWins(laterCopyWins)
    {}

    void addPage(const QList<Row> &page);

    qsizetype rows() const { return ends.size(); }
    qsizetype repeats() const { return repeated; }

    // The byte-order mark, `header` and every row. False when the device refused part.
    bool writeTo(QIODevice &out, const QByteArray &header) const;

private:
    // Rows end to end in one block: a row of its own would cost an allocation each.
    QByteArray body;
    QList<qsizetype> ends;
    QHash<RowKey, qsizetype> index;
    QHash<qsizetype, QByteArray> replaced;
    qsizetype repeated = 0;
    const bool laterCopyWins;
};

} // namespace exportrows
