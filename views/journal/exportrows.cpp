#include "views/journal/exportrows.h"

#include "api/alarm_r.h"
#include "api/logs_r.h"
#include "views/chart/charttime.h"
#include "views/common/csv.h"
#include "views/journal/logwidget.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace exportrows {

namespace {

// A second that entries come into or leave from settles within a few readings once the
// device's clock has moved on from it.
constexpr int kMaxReadings = 12;

// Fields of an identity, each with its length, so that no two lists of texts digest alike.
class KeyDigest
{
public:
    KeyDigest &operator<<(QStringView text)
    {
        addLength(text.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(text.utf16()),
                                    text.size() * qsizetype(sizeof(char16_t))));
        return *this;
    }
    KeyDigest &operator<<(std::optional<qint64> seconds)
    {
        // Negative lengths, which no text has, mark a time (-2, then its seconds) or none (-1).
        addLength(-1 - qint64(seconds.has_value()));
        if (seconds)
            addLength(*seconds);
        return *this;
    }
    RowKey key() const
    {
        const QByteArray digest = hash.result();
        return {qFromBigEndian<quint64>(digest.constData()),
                qFromBigEndian<quint64>(digest.constData() + 8)};
    }

private:
    void addLength(qint64 n)
    {
        const qint64 big = qToBigEndian(n);
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&big), sizeof big));
    }

    QCryptographicHash hash{QCryptographicHash::Sha256};
};

QString isoTime(std::optional<qint64> seconds)
{
    return seconds ? charttime::isoLocalTime(double(*seconds)) : QString();
}

} // namespace

QByteArray journalHeader()
{
    return csv::record({QStringLiteral("Время"), QStringLiteral("Уровень"),
                              QStringLiteral("Статус"), QStringLiteral("Раздел"),
                              QStringLiteral("Отправитель"), QStringLiteral("Ключ раздела"),
                              QStringLiteral("Ключ отправителя"), QStringLiteral("Лог")});
}

RowKey journalKey(const LogsR &entry)
{
    KeyDigest key;
    key << entry.getEpochTime() << QString::number(entry.getThreatLevel())
        << entry.getSensorGroup() << entry.getSensorId() << entry.getMessage() << entry.getMark()
        << entry.getSerial();
    return key.key();
}

Row journalRow(const LogsR &entry, const TranslateMap &names)
{
    const QString group = entry.getSensorGroup();
    const QString sensor = entry.getSensorId();
    const QPair<QString, QString> shown = names.value(group).value(sensor);
    const int level = entry.getThreatLevel();
    const QString message = entry.getMessage();

    return {journalKey(entry),
            csv::record({isoTime(entry.getEpochTime()), QString::number(level),
                               LogWidget::statusName(level), shown.first, shown.second, group,
                               sensor, message}),
            entry.getEpochTime(), level};
}

QByteArray incidentsHeader()
{
    return csv::record({QStringLiteral("Начало"), QStringLiteral("Конец"),
                              QStringLiteral("Группа"), QStringLiteral("Датчик"),
                              QStringLiteral("Ключ группы"), QStringLiteral("Ключ датчика"),
                              QStringLiteral("Метка"), QStringLiteral("Серийный номер")});
}

Row incidentRow(const AlarmR &incident, const TranslateMap &names)
{
    const QString group = incident.getSensorGroup();
    const QString sensor = incident.getSensorId();
    const QPair<QString, QString> shown = names.value(group).value(sensor);

    KeyDigest key;
    key << group << sensor << incident.getStartEpoch();
    if (!incident.getStartEpoch())
        key << incident.getEndEpoch() << incident.getMark() << incident.getSerial();
    return {key.key(),
            csv::record({isoTime(incident.getStartEpoch()), isoTime(incident.getEndEpoch()),
                               shown.first, shown.second, group, sensor, incident.getMark(),
                               incident.getSerial()}),
            incident.getStartEpoch()};
}

CursorReader::CursorReader(qint64 end, int pageSize, bool laterCopyWins)
    : cursor(end)
    , fullSize(std::max(pageSize, 1))
    , size(fullSize)
    , laterCopyWins(laterCopyWins)
{}

PageRequest CursorReader::next() const
{
    // Page by number within the second: the page that holds the first entry not yet taken.
    return {cursor, int(consumed / size) + 1, size};
}

qsizetype CursorReader::append(const Row &row)
{
    tagsTaken.append(row.tag);
    body += row.line;
    ends.append(body.size());
    levels.append(row.level);
    return ends.size() - 1;
}

void CursorReader::moveTo(qint64 second)
{
    cursor = second;
    consumed = 0;
    paging = false;
    heldAtOrBelow = false;
    size = fullSize;
    atCursor.clear();
    skippedAtCursor.clear();
    reading.clear();
    readingCounts.clear();
    readBefore.reset();
    readingSpread = false;
    readingFirstShort = false;
    readBeforeOnePage = false;
    readings = 0;
}

qsizetype CursorReader::takeAtCursor(const Row &row)
{
    if (const auto before = atCursor.constFind(row.key); before != atCursor.cend()) {
        qsizetype &seen = skippedAtCursor[row.key];
        if (seen < before->size()) {
            if (laterCopyWins)
                replaced.insert(before->at(seen), row.line);
            ++seen;
            return -1;
        }
    }
    return append(row);
}

bool CursorReader::settleReading(bool endedEmpty)
{
    if (!readBefore || *readBefore != readingCounts) {
        if (++readings >= kMaxReadings) {
            gaveUp = true;
            done = true;
            return false;
        }
        readBeforeOnePage = endedEmpty && !readingSpread && readingFirstShort;
        readBefore = std::move(readingCounts);
        readingCounts.clear();
        reading.clear();
        readingSpread = false;
        readingFirstShort = false;
        consumed = 0;
        return false;
    }
    for (const Row &row : std::as_const(reading))
        takeAtCursor(row);
    reading.clear();
    readingCounts.clear();
    return true;
}

void CursorReader::take(const QList<Row> &page)
{
    tagsTaken.clear();
    if (done)
        return;
    const PageRequest asked = next();
    // A short page ends nothing by itself: the device may have lowered its page size since
    // it last answered one in full. Only an empty page ends the list.
    const bool shortPage = page.size() < asked.size;
    if (page.isEmpty()) {
        // Nothing at or below the cursor, or nothing left of its second past what was read.
        // A device that answers past the bound never answers empty at a fresh cursor: pages
        // that held none of the cursor's second or older end the list as well.
        if (consumed == 0 || !heldAtOrBelow)
            done = true;
        else if (settleReading(true))
            moveTo(cursor - 1);
        return;
    }
    const qsizetype base = qsizetype(asked.page - 1) * asked.size;
    // The earliest second below the cursor in this answer (it is newest first; the earliest
    // row counts should it not be).
    qint64 last = cursor;
    for (const Row &row : page) {
        if (row.time && *row.time < cursor)
            last = std::min(last, *row.time);
    }
    // Whether the cursor's second ends in this answer: then it is read whole, here or by the
    // readings before.
    const bool ends = last < cursor;
    if (consumed == 0 && (paging || !ends)) {
        readingFirstShort = shortPage;
    }

    QList<qsizetype> taken(page.size(), -1);
    QHash<RowKey, qsizetype> timelessHere; // of each identity without a time, in this answer
    for (qsizetype i = 0; i < page.size(); ++i) {
        const Row &row = page.at(i);
        if (!row.time) {
            // Where the device sorts and bounds it is unknown: it may come with any answer,
            // so it is known by identity over the whole export and steers no cursor.
            if (++timelessHere[row.key] > timeless.value(row.key)) {
                ++timeless[row.key];
                taken[i] = append(row);
            }
            continue;
        }
        const qint64 time = *row.time;
        // Beyond the bound asked for: no answer to this request.
        if (time > cursor)
            continue;
        heldAtOrBelow = true;
        if (time < cursor || base + i < consumed)
            continue;
        if (paging || !ends) {
            // Part of a reading of the cursor's second, taken once it is known to be whole.
            reading.append(row);
            ++readingCounts[row.key];
            readingSpread = readingSpread || consumed > 0;
        } else {
            // Everything of the cursor's second is in this one answer.
            taken[i] = takeAtCursor(row);
        }
    }
    if (!ends && paging && consumed == 0 && readBeforeOnePage && readingCounts == *readBefore) {
        // The reading before was one short page, and the page after it came back empty: a
        // device that caps its pages at that size may have moved an entry from behind the
        // page into it meanwhile. The same entries at the start again leave none behind.
        settleReading(false);
        done = true;
        return;
    }
    if (!ends) {
        // The whole answer lies within the cursor's second (or beyond it).
        paging = true;
        // A page shorter than asked may be the device's own limit: further pages are asked
        // at the size it answered, which it keeps.
        consumed = std::max(consumed, base + page.size());
        if (page.size() < asked.size)
            size = int(page.size());
        return;
    }
    // A reading that changed from the one before is done again; the older rows of this
    // answer come again with its last page.
    if (paging && !settleReading(false))
        return;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const Row &row = page.at(i);
        if (row.time && *row.time < cursor)
            taken[i] = append(row);
    }
    // Everything of the second of the last row is in this answer: it is the boundary.
    moveTo(last);
    for (qsizetype i = 0; i < page.size(); ++i) {
        if (taken.at(i) >= 0 && page.at(i).time == last)
            atCursor[page.at(i).key].append(taken.at(i));
    }
}

bool CursorReader::writeTo(QIODevice &out, const QByteArray &header, bool byLevel) const
{
    bool ok = out.write(csv::kByteOrderMark, qstrlen(csv::kByteOrderMark)) == 3;
    ok = ok && out.write(header) == header.size();
    if (!byLevel && replaced.isEmpty())
        return ok && out.write(body) == body.size();
    std::vector<qsizetype> order(size_t(ends.size()));
    std::iota(order.begin(), order.end(), 0);
    // Rows were read newest first: a stable sort by level keeps that within a level.
    if (byLevel)
        std::stable_sort(order.begin(), order.end(),
                         [this](qsizetype a, qsizetype b) { return levels.at(a) > levels.at(b); });
    for (size_t k = 0; ok && k < order.size(); ++k) {
        const qsizetype i = order[k];
        const auto newer = replaced.constFind(i);
        if (newer != replaced.cend()) {
            ok = out.write(*newer) == newer->size();
            continue;
        }
        const qsizetype start = i == 0 ? 0 : ends.at(i - 1);
        ok = out.write(body.constData() + start, ends.at(i) - start) == ends.at(i) - start;
    }
    return ok;
}

} // namespace exportrows
