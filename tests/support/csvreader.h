#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Reads RFC 4180 text back the way a spreadsheet program does, strictly: records end in
// CRLF, a quoted field may hold commas, CR, LF and doubled quotes. Written apart from the
// console's writer, so that a test does not check the writer against itself. `ok` turns
// false on anything RFC 4180 does not allow (a bare LF, a stray quote, text after a
// closing quote, a last record without its CRLF).
namespace csvreader {

inline QList<QStringList> parse(const QByteArray &utf8, bool *ok)
{
    *ok = true;
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    qsizetype i = 0;
    const qsizetype n = utf8.size();
    bool atRecordStart = true;
    while (i < n) {
        atRecordStart = false;
        if (utf8.at(i) == '"') {
            ++i;
            for (;;) {
                if (i >= n) {
                    *ok = false;
                    return records;
                }
                if (utf8.at(i) == '"') {
                    if (i + 1 < n && utf8.at(i + 1) == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += utf8.at(i++);
            }
        } else {
            while (i < n && utf8.at(i) != ',' && utf8.at(i) != '\r' && utf8.at(i) != '\n') {
                if (utf8.at(i) == '"') {
                    *ok = false;
                    return records;
                }
                field += utf8.at(i++);
            }
        }
        record.append(QString::fromUtf8(field));
        field.clear();
        if (i < n && utf8.at(i) == ',') {
            ++i;
            continue;
        }
        if (i + 1 < n && utf8.at(i) == '\r' && utf8.at(i + 1) == '\n') {
            i += 2;
            records.append(record);
            record.clear();
            atRecordStart = true;
            continue;
        }
        *ok = false;
        return records;
    }
    if (!atRecordStart)
        *ok = false;
    return records;
}

} // namespace csvreader
