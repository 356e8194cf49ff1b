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
    // The caller's own mark, handed back by takenTags() once the row is taken.
    qint64 tag = -1;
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
// by number, which loses or repeats its entries just the same when one of them comes or
// leaves between two of its pages. So such a second is read whole, page after page, until
// two readings in a row hold the same entries (as a multiset of identities): a reading
// during which nothing changed holds what the device held, and it is that one that is
// written, less what was taken at the boundary. A reading whose rows all came with one
// page that held the rest of the list needs no second one; one short page followed by an
// empty one needs only its first page again. A short page ends nothing by itself (a
// device may cap its pages); the list is done once a request at a fresh cursor comes back
// empty, or the pages since the cursor moved held nothing of its second or older (a device
// that answers past the bound).
class CursorReader
{
    Q_DISABLE_COPY_MOVE(CursorReader)
public:
    // With `laterCopyWins`, an entry sent again at the boundary replaces the copy taken
    // before (an incident that has ended meanwhile); otherwise the first copy stays.
    CursorReader(qint64 end, int pageSize, bool laterCopyWins);

    PageRequest next() const;
    // The device's answer to next().
    void take(const QList<Row> &page);
    // The tags of the rows the last take() stored, in the order stored. They may include
    // rows of earlier pages: a second paged by number is taken once two readings agree.
    const QList<qint64> &takenTags() const { return tagsTaken; }
    bool finished() const { return done; }
    // Finished because one second never read the same twice in a row: the list did not end.
    bool unsettled() const { return gaveUp; }

    qsizetype rows() const { return ends.size(); }

    // The byte-order mark, `header` and every row: in the order read (newest first), or
    // `byLevel` by threat level, highest first, and newest first within a level. False
    // when the device refused part.
    bool writeTo(QIODevice &out, const QByteArray &header, bool byLevel) const;

private:
    qsizetype append(const Row &row);
    void moveTo(qint64 second);
    // Takes a row of the cursor's second unless the boundary page took it already.
    qsizetype takeAtCursor(const Row &row);
    // A reading of the cursor's second is complete (`endedEmpty`: by an empty page): true when
    // it holds what the one before held, and then its rows are taken; otherwise the second
    // is read again from page 1.
    bool settleReading(bool endedEmpty);

    // Rows end to end in one block: a row of its own would cost an allocation each.
    QByteArray body;
    QList<qsizetype> ends;
    QList<int> levels;
    QHash<qsizetype, QByteArray> replaced;

    qint64 cursor;
    const int fullSize;
    int size;
    // Entries of the cursor's second passed by position in the current reading while it is
    // paged by number; 0 while the cursor is fresh and at the start of each reading.
    qsizetype consumed = 0;
    // Whether the cursor's second is paged by number (its readings are under way).
    bool paging = false;
    // The current reading's rows of the cursor's second, in the order read, and how many of
    // each identity it holds; what the reading before it held.
    QList<Row> reading;
    QHash<RowKey, qsizetype> readingCounts;
    std::optional<QHash<RowKey, qsizetype>> readBefore;
    // Whether the current reading took rows of the second from more than its first page, and
    // whether that first page was short.
    bool readingSpread = false;
    bool readingFirstShort = false;
    // Whether the reading before was one short page followed by an empty one.
    bool readBeforeOnePage = false;
    // Readings of the cursor's second so far; a second that changes at every reading is
    // given up after a few (the device keeps adding to a past second).
    int readings = 0;
    bool gaveUp = false;
    // Whether any answer since the cursor moved held a row of its second or older.
    bool heldAtOrBelow = false;
    // Rows taken at the cursor's second, by identity, for a fresh cursor's first page.
    QHash<RowKey, QList<qsizetype>> atCursor;
    // Of each identity in atCursor, how many were sent again and skipped.
    QHash<RowKey, qsizetype> skippedAtCursor;
    // Rows without a time taken so far, by identity.
    QHash<RowKey, qsizetype> timeless;
    bool done = false;
    QList<qint64> tagsTaken;
    const bool laterCopyWins;
};

} // namespace exportrows
