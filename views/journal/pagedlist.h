#pragma once

#include "views/journal/paginationbar.h"

#include <QBoxLayout>
#include <QSizePolicy>
#include <QString>
#include <QWidget>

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

// Centres the bar in its row under the list.
void placeBar(QBoxLayout *barRow, PaginationBar *bar);

// Look of a row and of its labels: one sheet on the row, so that a row is polished once,
// not once per label.
const QString &rowStyle();

// Gives `row` its frame and style sheet (rowStyle(), possibly extended) and returns its
// horizontal layout.
QHBoxLayout *setUpRow(QWidget *row, const QString &styleSheet);

// A column label of a row: word-wrapped, between `minWidth` and `maxWidth` wide.
QLabel *createRowLabel(const QString &text, int minWidth, int maxWidth, int height,
                       Qt::Alignment alignment);

// Replaces the rows of `list` by a freshly fetched page. `fetch` asks the device and waits
// in a nested event loop, during which another page load or search may run: every load
// counts up `pageSerial`, and one that was overtaken drops its records instead of adding
// a second page of rows. `makeRow` turns one record into a row widget.
template <class Fetch, class MakeRow>
void showPage(QBoxLayout *list, int &pageSerial, Fetch &&fetch, MakeRow &&makeRow)
{
    clear(list);
    const int load = ++pageSerial;
    const auto records = fetch();
    if (load != pageSerial)
        return;

    for (const auto &record : records) {
        QWidget *row = makeRow(record);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        list->addWidget(row);
    }
    addFillerIfShort(list, static_cast<int>(records.size()));
}

// Counts the rows of a new search with `count` (which waits like a page fetch) and resets
// `bar` to its pages. False when a newer search ran during the wait: that one has shown
// its own result already.
template <class Count> bool recount(int &searchSerial, PaginationBar *bar, Count &&count)
{
    const int search = ++searchSerial;
    const int amount = count();
    if (search != searchSerial)
        return false;
    bar->setTotalPages(pageCount(amount));
    return true;
}

} // namespace pagedlist
