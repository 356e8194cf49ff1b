#include "views/journal/paginationbar.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace {
constexpr int kButtonSize = 40;
// Left arrow, seven items at most, right arrow: see updateButtons().
constexpr int kMaxPlainPages = 7;

const QString kLeftArrowStyle = QStringLiteral(
    "QPushButton { background-color: transparent; border: none; border-radius: 5px; padding: 0;"
    " background-image: url(:/png/res/png/arrowLeft.png); background-position: center;"
    " background-repeat: no-repeat; }"
    "QPushButton:hover { background-color: #e5e5e5; }");
const QString kRightArrowStyle = QStringLiteral(
    "QPushButton { background-color: transparent; border: none; border-radius: 5px; padding: 0;"
    " background-image: url(:/png/res/png/arrowRight.png); background-position: center;"
    " background-repeat: no-repeat; }"
    "QPushButton:hover { background-color: #e5e5e5; }");
const QString kCurrentPageStyle = QStringLiteral(
    "QPushButton { background-color: #13385f; border: none; border-radius: 5px; color: white; }");
const QString kPageStyle =
    QStringLiteral("QPushButton { background-color: transparent; border: none; border-radius: 5px;"
                   " color: #13385f; }"
                   "QPushButton:hover { background-color: #e5e5e5; }");
const QString kEllipsisStyle =
    QStringLiteral("QPushButton { background-color: transparent; border: none; color: #13385f; }");
const QString kEntryStyle = QStringLiteral(
    "QLineEdit { border: 2px solid #DCD174; font-family: Inter; font-size: 18px;"
    " font-weight: 400; line-height: 31.47px; background: #00000000; color: #13385F; }");

QPushButton *makeArrow(QWidget *parent, const QString &style, const char *name)
{
    auto *arrow = new QPushButton(parent);
    arrow->setObjectName(QLatin1String(name));
    arrow->setFixedSize(kButtonSize, kButtonSize);
    arrow->setStyleSheet(style);
    return arrow;
}
} // namespace

PaginationBar::PaginationBar(int totalPages, QWidget *parent)
    : QWidget(parent)
    , totalPages(totalPages)
{
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    leftArrow = makeArrow(this, kLeftArrowStyle, "leftArrow");
    connect(leftArrow, &QPushButton::clicked, this, &PaginationBar::goToPreviousPage);
    rightArrow = makeArrow(this, kRightArrowStyle, "rightArrow");
    connect(rightArrow, &QPushButton::clicked, this, &PaginationBar::goToNextPage);

    layout->addWidget(leftArrow);
    layout->addWidget(rightArrow);
    updateButtons();
}

void PaginationBar::setTotalPages(int newTotalPages)
{
    totalPages = newTotalPages;
    currentPage = 1;
    updateButtons();
}

void PaginationBar::onPageButtonClicked(int page)
{
    currentPage = page;
    announce(page);
    updateButtons();
}

void PaginationBar::goToPreviousPage()
{
    if (currentPage < 2)
        return;
    --currentPage;
    announce(currentPage);
    updateButtons();
}

void PaginationBar::goToNextPage()
{
    if (currentPage >= totalPages)
        return;
    ++currentPage;
    announce(currentPage);
    updateButtons();
}

void PaginationBar::onEllipsisClicked(QPushButton *ellipsisButton)
{
    // A button of an earlier layout can still get a click while it waits for deletion.
    if (!pageButtons.contains(ellipsisButton))
        return;
    closeEntry();

    auto *entry = new QLineEdit(this);
    entry->setFixedSize(kButtonSize, kButtonSize);
    entry->setAlignment(Qt::AlignCenter);
    entry->setStyleSheet(kEntryStyle);
    // Owned by the entry so that each opening does not leave a validator behind.
    entry->setValidator(new QIntValidator(1, totalPages, entry));

    delete layout->replaceWidget(ellipsisButton, entry, Qt::FindChildrenRecursively);
    ellipsisButton->hide();
    entry->show();
    entry->setFocus();
    activeLineEdit = entry;
    previousEllipsisButton = ellipsisButton;
    entryLostWindow = false;
    entry->installEventFilter(this);

    connect(entry, &QLineEdit::editingFinished, this, [this, entry] { onEntryFinished(entry); });
}

bool PaginationBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == activeLineEdit) {
        if (event->type() == QEvent::FocusIn) {
            entryLostWindow = false;
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            entryLostWindow =
                reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaginationBar::onEntryFinished(QLineEdit *entry)
{
    // Closing the window ends the editing too, and the owner may be half destroyed by
    // then; leaving for another window is no confirmation either. The entry stays open.
    if (entryLostWindow)
        return;
    // A closed entry is disconnected, so only the open one gets here.
    bool ok = false;
    const int page = entry->text().toInt(&ok, 10);
    if (ok && page >= 1 && page <= totalPages) {
        currentPage = page;
        announce(page);
    }
    // The owner's page load may have rebuilt the bar meanwhile, closing this entry.
    closeEntry();
    updateButtons();
}

void PaginationBar::closeEntry()
{
    if (!activeLineEdit)
        return;
    QLineEdit *entry = activeLineEdit;
    activeLineEdit = nullptr;
    // Hiding a focused entry ends its editing; that must not count as a typed page.
    entry->disconnect(this);
    if (previousEllipsisButton) {
        delete layout->replaceWidget(entry, previousEllipsisButton, Qt::FindChildrenRecursively);
        previousEllipsisButton->show();
    } else {
        layout->removeWidget(entry);
    }
    release(entry);
}

void PaginationBar::announce(int page)
{
    // The owner loads the page in a nested event loop, in which a search may rebuild this
    // bar; the button or entry whose event handler led here is still below this call on
    // the stack, so what the bar drops meanwhile is deleted only once the outermost
    // announcement has returned.
    const QPointer<PaginationBar> self(this);
    ++announcing;
    emit pageChanged(page);
    if (!self)
        return;
    if (--announcing > 0)
        return;
    const QList<QPointer<QWidget>> dropped = std::exchange(releasedWhileAnnouncing, {});
    for (const QPointer<QWidget> &widget : dropped)
        if (widget)
            widget->deleteLater();
}

void PaginationBar::release(QWidget *widget)
{
    // Out of the layout it would still paint until it is deleted.
    widget->hide();
    if (announcing > 0)
        releasedWhileAnnouncing.append(widget);
    else
        widget->deleteLater();
}

void PaginationBar::updateButtons()
{
    closeEntry();

    for (QPushButton *button : std::as_const(pageButtons)) {
        layout->removeWidget(button);
        release(button);
    }
    pageButtons.clear();

    const int n = totalPages;
    const int c = currentPage;
    if (n <= kMaxPlainPages) {
        for (int page = 1; page <= n; ++page)
            addPageButton(page);
    } else if (c <= 4) {
        for (int page = 1; page <= 5; ++page)
            addPageButton(page);
        addEllipsisButton();
        addPageButton(n);
    } else if (c >= n - 3) {
        addPageButton(1);
        addEllipsisButton();
        for (int page = n - 4; page <= n; ++page)
            addPageButton(page);
    } else {
        addPageButton(1);
        addEllipsisButton();
        addPageButton(c - 1);
        addPageButton(c);
        addPageButton(c + 1);
        addEllipsisButton();
        addPageButton(n);
    }
}

void PaginationBar::addPageButton(int page)
{
    auto *button = new QPushButton(QString::number(page), this);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setStyleSheet(page == currentPage ? kCurrentPageStyle : kPageStyle);
    connect(button, &QPushButton::clicked, this, [this, page] { onPageButtonClicked(page); });
    pageButtons.append(button);
    layout->insertWidget(layout->count() - 1, button);
}

void PaginationBar::addEllipsisButton()
{
    auto *button = new QPushButton(QStringLiteral("..."), this);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setStyleSheet(kEllipsisStyle);
    connect(button, &QPushButton::clicked, this, [this, button] { onEllipsisClicked(button); });
    pageButtons.append(button);
    layout->insertWidget(layout->count() - 1, button);
}
