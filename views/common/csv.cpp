/*
 * Writes CSV fields in UTF-8, quoting only where needed; record() joins fields with commas and
 * ends with CRLF.
 */
#include "views/common/csv.h"

namespace csv {

void appendField(QByteArray &out, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    const bool quoted =
        utf8.contains(',') || utf8.contains('"') || utf8.contains('\r') || utf8.contains('\n');
    if (!quoted) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        // Each quote is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

QByteArray record(const QStringList &fields)
{
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        appendField(out, fields.at(i));
    }
    out += "\r\n";
    return out;
}

} // namespace csv
