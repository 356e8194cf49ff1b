#include "views/journal/pagedlist.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>

namespace pagedlist {

namespace {

// A column label of a list row. Its height follows its wrapped text, up to a limit, and
// it is never narrower than its longest word: a word cannot wrap, and a column too
// narrow for it would cut it off. The words are measured once the row's style sheet has
// given the label its font.
class RowLabel : public QLabel
{
public:
    RowLabel(const QString &text, int minWidth, int maxWidth, const QStringList &fitsAlso)
        : QLabel(text)
        , minWidth(minWidth)
        , maxWidth(maxWidth)
        , fitsAlso(fitsAlso)
    {
        fitWidth();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fitWidth();
    }

private:
    void fitWidth()
    {
        int longest = 0;
        for (const QString &text : fitsAlso + QStringList{this->text()})
            for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                longest = std::max(longest, fontMetrics().horizontalAdvance(word));
        const int margins = contentsMargins().left() + contentsMargins().right();
        setMinimumWidth(std::max(minWidth, longest + margins));
        setMaximumWidth(std::max(maxWidth, longest + margins));
    }

    const int minWidth;
    const int maxWidth;
    const QStringList fitsAlso;
};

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
    // What the form put in the row (the export button) stays at its left end, clear of the
    // logo in the page's corner; a gap as wide on the right keeps the bar in the middle.
    int formWidth = 0;
    for (int i = 0; i < barRow->count(); ++i)
        formWidth += barRow->itemAt(i)->sizeHint().width() + std::max(0, barRow->spacing());
    barRow->addStretch();
    barRow->addWidget(bar);
    barRow->addStretch();
    if (formWidth > 0)
        barRow->addSpacing(formWidth);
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

QLabel *createRowLabel(const QString &text, int minWidth, int maxWidth, int maxHeight,
                       Qt::Alignment alignment, const QStringList &fitsAlso)
{
    auto *label = new RowLabel(text, minWidth, maxWidth, fitsAlso);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    label->setMaximumHeight(maxHeight);
    // Height for width: as many lines as the text wraps to at the label's width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

} // namespace pagedlist
