#pragma once

#include "api/apitypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtGlobal>

#include <optional>

class AlarmR;
class LogsR;
class QIODevice;

// What the journal and incidents exports write, without any widget: one CSV record per
// entry, the identity by which an entry that the device sends twice is known, and the
// read that takes every entry of a moving list once.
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
    // What the device sorts and bounds the list by: an entry's moment, an incident's start.
    std::optional<qint64> time;
    int level = 0; // a journal entry's threat level
};

// Time (ISO 8601, local with its offset), level as a number and by name, group and sensor
// by display name, then by key, then the message.
QByteArray journalHeader();
// A journal entry is known by all it holds: time, level, group, sensor, message, mark and
// serial. Two entries alike in all of these cannot be told apart by anyone.
Row journalRow(const LogsR &entry, const TranslateMap &names);
// The identity alone, for a reader that keeps its own lines.
RowKey journalKey(const LogsR &entry);

// Start and end (ISO 8601; the end empty while the incident lasts), group and sensor by
// display name and by key, mark and serial.
QByteArray incidentsHeader();
// An incident is known by its sensor and its start: its end comes later, and a repeat
// that has it is the newer copy. Without a start, by everything it holds.
Row incidentRow(const AlarmR &incident, const TranslateMap &names);

// One request of a read by time cursor: entries no later than `end`, newest first, page
// `page` of `size`.
struct PageRequest
{
    qint64 end = 0;
    int page = 1;
    int size = 0;
};

// Reads a list that moves while it is read, each entry once and identical ones as often as
// the device holds them. Pages by number lose or repeat entries whenever one arrives or
// leaves above the read position; so the reader asks for entries no later than the time
// of the last row it took (the cursor). At that boundary second the device sends again
// what was taken there: as many of each identity as were taken are skipped. A page that
// lies wholly within the cursor's second cannot move the cursor: the second is then paged
// by number. A short page ends nothing by itself (a device may cap its pages); the list
// is done once a request at a fresh cursor comes back empty, or the pages since the cursor
// moved held nothing of its second or older (a device that answers past the bound).
class CursorReader
{
    Q_DISABLE_COPY_MOVE(CursorReader)
public:
    // With `laterCopyWins`, an entry sent again at the boundary replaces the copy taken
    // before (an incident that has ended meanwhile); otherwise the first copy stays.
    CursorReader(qint64 end, int pageSize, bool laterCopyWins);

    PageRequest next() const;
    // The device's answer to next(). `stored`, when given, gets for each row of `page` the
    // index it was stored at, or -1 when it was skipped (beyond the bound, or a repeat of
    // one taken before).
    void take(const QList<Row> &page, QList<qsizetype> *stored = nullptr);
    bool finished() const { return done; }

    qsizetype rows() const { return ends.size(); }

    // The byte-order mark, `header` and every row: in the order read (newest first), or
    // `byLevel` by threat level, highest first, and newest first within a level. False
    // when the device refused part.
    bool writeTo(QIODevice &out, const QByteArray &header, bool byLevel) const;

private:
    qsizetype append(const Row &row);
    void moveTo(qint64 second);

    // Rows end to end in one block: a row of its own would cost an allocation each.
    QByteArray body;
    QList<qsizetype> ends;
    QList<int> levels;
    QHash<qsizetype, QByteArray> replaced;

    qint64 cursor;
    const int fullSize;
    int size;
    // Entries of the cursor's second taken by position while it is paged by number; 0 while
    // the cursor is fresh.
    qsizetype consumed = 0;
    // Whether any answer since the cursor moved held a row of its second or older.
    bool heldAtOrBelow = false;
    // Rows taken at the cursor's second, by identity, for a fresh cursor's first page.
    QHash<RowKey, QList<qsizetype>> atCursor;
    // Of each identity in atCursor, how many were sent again and skipped.
    QHash<RowKey, qsizetype> skippedAtCursor;
    // Rows without a time taken so far, by identity.
    QHash<RowKey, qsizetype> timeless;
    bool done = false;
    const bool laterCopyWins;
};

} // namespace exportrows
