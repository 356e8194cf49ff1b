#pragma once

#include "api/reentry.h"
#include "views/journal/paginationbar.h"

#include <QBoxLayout>
#include <QSizePolicy>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;

// The paged row lists of the journal and incidents tabs.
namespace pagedlist {

inline constexpr int kPageSize = 24;

// Pages for `amount` rows: 0 for none, 1 for 1 to 24, 2 for 25 to 48.
int pageCount(int amount);

// Takes every row and spacer out of `list`. Rows go by deferred deletion, since the click
// that led here may come from inside one of them; nothing may use a row afterwards.
void clear(QLayout *list);

// Below a short page, a spacer keeps the rows at the top.
void addFillerIfShort(QBoxLayout *list, int rows);

// The search field's text is grey while empty and dark once something is typed.
void updateSearchFieldColour(QLineEdit *field, const QString &text);

// Centres the bar in its row under the list, after what the form put in that row.
void placeBar(QBoxLayout *barRow, PaginationBar *bar);

// Look of a row and of its labels: one sheet on the row, so that a row is polished once,
// not once per label.
const QString &rowStyle();

// Gives `row` its frame and style sheet (rowStyle(), possibly extended) and returns its
// horizontal layout.
QHBoxLayout *setUpRow(QWidget *row, const QString &styleSheet);

// A column label of a row: word-wrapped, between `minWidth` and `maxWidth` wide (wider
// when one word of its text or of `fitsAlso` needs more, so that a column whose texts are
// known keeps one width in every row), as tall as its lines but at most `maxHeight`.
QLabel *createRowLabel(const QString &text, int minWidth, int maxWidth, int maxHeight,
                       Qt::Alignment alignment, const QStringList &fitsAlso = {});

// Replaces the rows of `list` by a page that `fetch` gets for the stored query. The fetch
// waits for the device in a nested event loop, during which another page load or search
// may run: the query is held for the whole load even if a search replaces `stored`, and
// a load that was overtaken by a newer one of `pages` drops its records instead of adding
// a second page of rows. `makeRow` turns one record into a row widget.
template <class Settings, class Fetch, class MakeRow>
void showPage(QBoxLayout *list, reentry::LatestWins &pages, const std::shared_ptr<Settings> &stored,
              Fetch &&fetch, MakeRow &&makeRow)
{
    clear(list);
    const reentry::Ticket load = pages.take();
    const std::shared_ptr<Settings> query = stored;
    const auto records = fetch(*query);
    if (!load.isCurrent())
        return;

    for (const auto &record : records) {
        QWidget *row = makeRow(record);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        list->addWidget(row);
    }
    addFillerIfShort(list, static_cast<int>(records.size()));
}

// A new search: the list empties, `fresh` becomes the stored query, `count` gives the number
// of rows it matches (waiting like a page fetch) and the bar goes back to page 1 of them,
// silently; then `showFirstPage` runs. A search overtaken by a newer one during the wait
// stops there, since the newer one has shown its own result.
template <class Settings, class Count, class ShowFirstPage>
void search(QLayout *list, std::shared_ptr<Settings> &stored, Settings *fresh,
            reentry::LatestWins &searches, PaginationBar *bar, Count &&count,
            ShowFirstPage &&showFirstPage)
{
    clear(list);
    stored.reset(fresh);
    const std::shared_ptr<Settings> query = stored;
    const reentry::Ticket search = searches.take();
    const int amount = count(*query);
    if (!search.isCurrent())
        return;
    bar->setTotalPages(pageCount(amount));
    showFirstPage();
}

} // namespace pagedlist
