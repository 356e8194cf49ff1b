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
    body += row.line;
    ends.append(body.size());
    levels.append(row.level);
    return ends.size() - 1;
}

void CursorReader::moveTo(qint64 second)
{
    cursor = second;
    consumed = 0;
    heldAtOrBelow = false;
    size = fullSize;
    atCursor.clear();
    skippedAtCursor.clear();
}

void CursorReader::take(const QList<Row> &page, QList<qsizetype> *stored)
{
    if (stored)
        stored->fill(-1, page.size());
    if (done)
        return;
    const PageRequest asked = next();
    if (page.isEmpty()) {
        // Nothing at or below the cursor, or nothing left of its second past what was taken.
        // A device that answers past the bound never answers empty at a fresh cursor: pages
        // that held none of the cursor's second or older end the list as well.
        if (consumed == 0 || !heldAtOrBelow)
            done = true;
        else
            moveTo(cursor - 1);
        return;
    }
    const qsizetype base = qsizetype(asked.page - 1) * asked.size;
    QList<qsizetype> taken(page.size(), -1);
    qint64 last = cursor;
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
        if (time == cursor) {
            if (base + i < consumed)
                continue;
            // Counted over every page of the second: a device that answers past the bound
            // sends the rows taken there after its newer ones, on any page.
            if (const auto before = atCursor.constFind(row.key); before != atCursor.cend()) {
                qsizetype &seen = skippedAtCursor[row.key];
                if (seen < before->size()) {
                    if (laterCopyWins)
                        replaced.insert(before->at(seen), row.line);
                    ++seen;
                    continue;
                }
            }
        } else {
            // The answer is newest first; the earliest row counts should it not be.
            last = std::min(last, time);
        }
        taken[i] = append(row);
    }
    if (stored)
        *stored = taken;
    if (last < cursor) {
        // Everything of the second of the last row is in this answer: it is the boundary.
        moveTo(last);
        for (qsizetype i = 0; i < page.size(); ++i) {
            if (taken.at(i) >= 0 && page.at(i).time == last)
                atCursor[page.at(i).key].append(taken.at(i));
        }
        return;
    }
    // The whole answer lies within the cursor's second. A page shorter than asked may be the
    // device's own limit: further pages are asked at the size it answered, which it keeps.
    consumed = std::max(consumed, base + page.size());
    if (page.size() < asked.size)
        size = int(page.size());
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
