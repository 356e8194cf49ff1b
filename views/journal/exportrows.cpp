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

Row journalRow(const LogsR &entry, const TranslateMap &names)
{
    const QString group = entry.getSensorGroup();
    const QString sensor = entry.getSensorId();
    const QPair<QString, QString> shown = names.value(group).value(sensor);
    const int level = entry.getThreatLevel();
    const QString message = entry.getMessage();

    KeyDigest key;
    key << entry.getEpochTime() << QString::number(level) << group << sensor << message
        << entry.getMark() << entry.getSerial();
    return {key.key(), csv::record({isoTime(entry.getEpochTime()), QString::number(level),
                                    LogWidget::statusName(level), shown.first, shown.second, group,
                                    sensor, message})};
}

QByteArray incidentsHeader()
{
    return csv::record({QStringLiteral("Начало"), QStringLiteral("Конец"), QStringLiteral("Группа"),
                        QStringLiteral("Датчик"), QStringLiteral("Ключ группы"),
                        QStringLiteral("Ключ датчика"), QStringLiteral("Метка"),
                        QStringLiteral("Серийный номер")});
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
    return {key.key(), csv::record({isoTime(incident.getStartEpoch()),
                                    isoTime(incident.getEndEpoch()), shown.first, shown.second,
                                    group, sensor, incident.getMark(), incident.getSerial()})};
}

void Collector::addPage(const QList<Row> &page)
{
    // Keys of this page join the index only after the whole page is looked up: rows alike
    // within one page are separate entries.
    std::vector<bool> taken(size_t(page.size()), false);
    for (qsizetype i = 0; i < page.size(); ++i) {
        const Row &row = page.at(i);
        const auto earlier = index.constFind(row.key);
        if (earlier != index.cend()) {
            ++repeated;
            if (laterCopyWins)
                replaced.insert(*earlier, row.line);
            continue;
        }
        body += row.line;
        ends.append(body.size());
        taken[size_t(i)] = true;
    }
    qsizetype position = ends.size() - std::count(taken.cbegin(), taken.cend(), true);
    for (qsizetype i = 0; i < page.size(); ++i) {
        if (taken[size_t(i)])
            index.insert(page.at(i).key, position++);
    }
}

bool Collector::writeTo(QIODevice &out, const QByteArray &header) const
{
    bool ok = out.write(csv::kByteOrderMark, qstrlen(csv::kByteOrderMark)) == 3;
    ok = ok && out.write(header) == header.size();
    qsizetype from = 0; // start of the run of unreplaced rows not yet written
    for (qsizetype i = 0; ok && i < ends.size(); ++i) {
        const auto newer = replaced.constFind(i);
        if (newer == replaced.cend())
            continue;
        const qsizetype start = i == 0 ? 0 : ends.at(i - 1);
        ok = out.write(body.constData() + from, start - from) == start - from &&
             out.write(*newer) == newer->size();
        from = ends.at(i);
    }
    return ok && out.write(body.constData() + from, body.size() - from) == body.size() - from;
}

} // namespace exportrows
