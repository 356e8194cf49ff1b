#pragma once

#include <QByteArray>
#include <QStringList>
#include <QStringView>

// Comma-separated values as RFC 4180 has them, in UTF-8: a field holding a comma, a double
// quote, CR or LF is quoted, its quotes doubled. Every export writes its fields here.
namespace csv {

// Leads the file, so that spreadsheet programs read the UTF-8 (Cyrillic text) as such.
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Appends one field, quoted if it needs to be; no separator.
void appendField(QByteArray &out, QStringView text);
// One whole record ending in CRLF.
QByteArray record(const QStringList &fields);

} // namespace csv
