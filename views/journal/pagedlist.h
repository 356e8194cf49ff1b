#pragma once

class QBoxLayout;
class QLayout;
class QLineEdit;
class QString;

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

} // namespace pagedlist
