#include "views/journal/pagedlist.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QWidget>

namespace pagedlist {

namespace {
QString searchFieldStyle(const char *textColour)
{
    return QStringLiteral("QLineEdit {\n"
                          "    width: 778px;\n"
                          "    height: 60px;\n"
                          "    border: 2px solid #DCD174;\n"
                          "    font-family: Inter;\n"
                          "    font-size: 26px;\n"
                          "    font-weight: 400;\n"
                          "    line-height: 31.47px;\n"
                          "    text-align: left;\n"
                          "    background: #00000000;\n"
                          "    color: %1;\n"
                          "}")
        .arg(QLatin1String(textColour));
}
} // namespace

int pageCount(int amount)
{
    // Rounded up without adding first, which would overflow for a count near the int maximum.
    return amount > 0 ? (amount - 1) / kPageSize + 1 : 0;
}

void clear(QLayout *list)
{
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *row = item->widget())
            row->deleteLater();
        delete item;
    }
}

void addFillerIfShort(QBoxLayout *list, int rows)
{
    if (rows < kPageSize)
        list->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void updateSearchFieldColour(QLineEdit *field, const QString &text)
{
    static const QString greyStyle = searchFieldStyle("#a6a6a6");
    static const QString darkStyle = searchFieldStyle("#13385F");
    const QString &style = text.isEmpty() ? greyStyle : darkStyle;
    // Re-setting an unchanged sheet would re-polish the field on every keystroke.
    if (field->styleSheet() != style)
        field->setStyleSheet(style);
}

void placeBar(QBoxLayout *barRow, PaginationBar *bar)
{
    barRow->addStretch();
    barRow->addWidget(bar);
    barRow->addStretch();
}

const QString &rowStyle()
{
    static const QString style =
        QStringLiteral("QWidget { border: 1px solid #E5E7EB; background: transparent; }"
                       "QLabel { background: transparent; font-family: Inter; font-size: 20px;"
                       " font-weight: 400; color: #13385F; border: none; }");
    return style;
}

QHBoxLayout *setUpRow(QWidget *row, const QString &styleSheet)
{
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(styleSheet);
    auto *layout = new QHBoxLayout(row);
    layout->setSpacing(70);
    layout->setContentsMargins(25, 5, 25, 5);
    return layout;
}

QLabel *createRowLabel(const QString &text, int minWidth, int maxWidth, int height,
                       Qt::Alignment alignment)
{
    auto *label = new QLabel(text);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setMinimumWidth(minWidth);
    label->setMaximumWidth(maxWidth);
    label->setFixedHeight(height);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

} // namespace pagedlist
