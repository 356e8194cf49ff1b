#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QPushButton;

// Page selector under a paged list: arrows, numbered page buttons and "..." buttons that
// open a small entry for a page number. The bar only announces changes (pageChanged);
// its owner loads the page.
class PaginationBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaginationBar)

public:
    explicit PaginationBar(int totalPages, QWidget *parent = nullptr);

    // Back to page 1 of a new result; silent, because the owner has just loaded page 1.
    void setTotalPages(int newTotalPages);

signals:
    void pageChanged(int page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onPageButtonClicked(int page);
    void goToPreviousPage();
    void goToNextPage();
    void onEllipsisClicked(QPushButton *ellipsisButton);

private:
    void updateButtons();
    void addPageButton(int page);
    void addEllipsisButton();
    void onEntryFinished(QLineEdit *entry);
    void closeEntry();
    // Emits pageChanged; see release().
    void announce(int page);
    // Hides a dropped button or entry and deletes it later, but never while an
    // announcement is running: the widget's own handler may be waiting below it.
    void release(QWidget *widget);

    // Guarded: the entry and the buttons go by deferred deletion, and a page load in the
    // owner may run a nested event loop in which the bar is rebuilt.
    QPointer<QLineEdit> activeLineEdit;
    QPointer<QPushButton> previousEllipsisButton;
    int totalPages = 0;
    int currentPage = 1;
    QPushButton *leftArrow = nullptr;
    QPushButton *rightArrow = nullptr;
    QHBoxLayout *layout = nullptr;
    QList<QPushButton *> pageButtons;
    // The open entry lost focus with its window (another application took over, or the
    // window is closing): its text is then no confirmation.
    bool entryLostWindow = false;
    int announcing = 0; // nesting depth of announce()
    QList<QPointer<QWidget>> releasedWhileAnnouncing;
};
