#pragma once

#include "views/journal/pagedlist.h"

#include <QString>

namespace fuzzcheck {

// Empty when `amount` rows give exactly the pages that hold them (none for no rows);
// otherwise what went wrong, naming the rows as `what`.
inline QString pageCountHolds(int amount, const char *what)
{
    const qint64 pages = pagedlist::pageCount(amount);
    const qint64 want =
        amount > 0 ? (qint64(amount) + pagedlist::kPageSize - 1) / pagedlist::kPageSize : 0;
    if (pages != want)
        return QStringLiteral("%1 %2 give %3 pages")
            .arg(amount)
            .arg(QLatin1String(what))
            .arg(pages);
    return {};
}

} // namespace fuzzcheck
