/*
 * Checks `PaginationBar`: which page buttons, ellipses and entry it lays out between its two
 * arrows, and when it emits `pageChanged`. The helpers read the bar's layout directly: item 0 and
 * the last item are the arrows, and everything between is a page button, an ellipsis button or the
 * page entry. Ellipsis clicks, typed numbers, Return and Enter, arrows and focus loss are driven
 * with QTest. A `QSignalSpy` counts the emissions. Later tests reset the bar, flush deferred
 * deletions or close the window while an entry is open, and expect no emission from any of these.
 */
#include "views/journal/paginationbar.h"

#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// What the operator sees between the arrows: page numbers, "..." and "[entry]".
QStringList shownItems(PaginationBar &bar)
{
    QStringList items;
    QLayout *layout = static_cast<QWidget &>(bar).layout();
    // Indices 0 and `count() - 1` are the arrows, so both are skipped.
    for (int i = 1; i < layout->count() - 1; ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        if (auto *button = qobject_cast<QPushButton *>(widget))
            items << button->text();
        else if (qobject_cast<QLineEdit *>(widget))
            items << QStringLiteral("[entry]");
    }
    return items;
}

QPushButton *itemButton(PaginationBar &bar, int index)
{
    QLayout *layout = static_cast<QWidget &>(bar).layout();
    // The `+ 1` skips the left arrow; if the item at `index` is the entry, the cast yields null.
    return qobject_cast<QPushButton *>(layout->itemAt(index + 1)->widget());
}

QPushButton *arrow(PaginationBar &bar, const char *name)
{
    // The arrows are found by object name, not by layout position.
    return bar.findChild<QPushButton *>(QLatin1String(name));
}

QLineEdit *openEntry(PaginationBar &bar)
{
    QLayout *layout = static_cast<QWidget &>(bar).layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *entry = qobject_cast<QLineEdit *>(layout->itemAt(i)->widget()))
            return entry;
    }
    return nullptr;
}

// Opens the entry of the ellipsis at `ellipsisIndex`, types `text` and presses Return.
void typePage(PaginationBar &bar, int ellipsisIndex, const QString &text)
{
    // The ellipsis is replaced in place by a line edit, which is then looked up in the layout.
    QTest::mouseClick(itemButton(bar, ellipsisIndex), Qt::LeftButton);
    QLineEdit *entry = openEntry(bar);
    QVERIFY(entry);
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
}
} // namespace

class TestPaginationBar : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void arrowsAtTheEndsEmitNothing();
    void arrowsMoveOnePage();
    void currentPageClickedAgainIsAnnounced();
    void typedValidPageEmitsOnce();
    void unacceptableEntryStaysOpen_data();
    void unacceptableEntryStaysOpen();
    void secondEllipsisClosesFirstEntry();
    void setTotalPagesClosesEntrySilently();
    void rebuildDuringPageLoadLeavesNoEntry();
    void closingWindowConfirmsNothing();
};

void TestPaginationBar::layouts_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("shown");

    // Seven or fewer pages are all shown, with no ellipsis.
    QTest::newRow("7,1") << 7 << 1 << "1 2 3 4 5 6 7";
    QTest::newRow("8,1") << 8 << 1 << "1 2 3 4 5 ... 8";
    // With 8 pages and current 5 = 8 − 3, the bar shows the last five pages after "1 ...".
    QTest::newRow("8,5") << 8 << 5 << "1 ... 4 5 6 7 8";
    QTest::newRow("20,1") << 20 << 1 << "1 2 3 4 5 ... 20";
    // Up to page 4 the bar keeps "1 2 3 4 5 ... N".
    QTest::newRow("20,4") << 20 << 4 << "1 2 3 4 5 ... 20";
    // From page 5 up to N − 4 the bar shows the current page with its two neighbours between two
    // ellipses; for example 20,16 gives "15 16 17".
    QTest::newRow("20,5") << 20 << 5 << "1 ... 4 5 6 ... 20";
    QTest::newRow("20,16") << 20 << 16 << "1 ... 15 16 17 ... 20";
    // From page N − 3 on (17 of 20), the last five pages are shown.
    QTest::newRow("20,17") << 20 << 17 << "1 ... 16 17 18 19 20";
    QTest::newRow("1,1") << 1 << 1 << "1";
    // With no pages nothing is shown, and the typing branch is skipped because current is 1.
    QTest::newRow("0,1") << 0 << 1 << "";
}

void TestPaginationBar::layouts()
{
    QFETCH(int, pages);
    QFETCH(int, current);
    QFETCH(QString, shown);

    PaginationBar bar(pages);
    bar.show();
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);
    // The constructor always starts at page 1, so other pages are reached by typing into the first
    // ellipsis.
    if (current > 1)
        typePage(bar, 5, QString::number(current)); // 1 2 3 4 5 [...] N
    QCOMPARE(spy.count(), current > 1 ? 1 : 0);

    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), shown);
    QVERIFY(!openEntry(bar));

    // The current page's button is the only one drawn as current.
    const QStringList items = shownItems(bar);
    for (int i = 0; i < items.size(); ++i) {
        QPushButton *button = itemButton(bar, i);
        // The button is drawn as current only when its stylesheet contains `#13385f; border`.
        QCOMPARE(button->styleSheet().contains(QLatin1String("#13385f; border")),
                 items.at(i) == QString::number(current));
    }
}

void TestPaginationBar::arrowsAtTheEndsEmitNothing()
{
    PaginationBar bar(3);
    bar.show();
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    // At page 1 the left arrow emits nothing.
    QTest::mouseClick(arrow(bar, "leftArrow"), Qt::LeftButton);
    QCOMPARE(spy.count(), 0);

    QTest::mouseClick(itemButton(bar, 2), Qt::LeftButton); // page 3, the last
    QCOMPARE(spy.count(), 1);
    QTest::mouseClick(arrow(bar, "rightArrow"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);

    // A bar with no pages emits for neither arrow.
    PaginationBar empty(0);
    empty.show();
    QSignalSpy emptySpy(&empty, &PaginationBar::pageChanged);
    QTest::mouseClick(arrow(empty, "leftArrow"), Qt::LeftButton);
    QTest::mouseClick(arrow(empty, "rightArrow"), Qt::LeftButton);
    QCOMPARE(emptySpy.count(), 0);
}

void TestPaginationBar::arrowsMoveOnePage()
{
    PaginationBar bar(20);
    bar.show();
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    // Four steps right go from 1 to 5, and the step left brings the bar back to 4.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(arrow(bar, "rightArrow"), Qt::LeftButton);
    QTest::mouseClick(arrow(bar, "leftArrow"), Qt::LeftButton);

    QCOMPARE(spy.count(), 5);
    QCOMPARE(spy.at(3).at(0).toInt(), 5);
    QCOMPARE(spy.at(4).at(0).toInt(), 4);
    // Back at page 4, the first-five layout returns.
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 2 3 4 5 ... 20"));
}

void TestPaginationBar::currentPageClickedAgainIsAnnounced()
{
    PaginationBar bar(3);
    bar.show();
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    // Page 1 is already current, yet clicking it still emits.
    QTest::mouseClick(itemButton(bar, 0), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
}

void TestPaginationBar::typedValidPageEmitsOnce()
{
    PaginationBar bar(20);
    bar.show();
    // The entry needs an active window to take focus.
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    typePage(bar, 5, QStringLiteral("12"));
    // The closed entry is deleted later and loses focus, and neither may emit a second time.
    QCoreApplication::processEvents(); // the closed entry's deferred deletion and focus moves

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 12);
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 ... 11 12 13 ... 20"));
    QVERIFY(!openEntry(bar));
}

void TestPaginationBar::unacceptableEntryStaysOpen_data()
{
    QTest::addColumn<QString>("typed");
    // An empty entry, 0 and N + 1 are rejected by Return, and the entry stays in the ellipsis's
    // place.
    QTest::newRow("empty") << QString();
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("above N") << QStringLiteral("21");
}

void TestPaginationBar::unacceptableEntryStaysOpen()
{
    QFETCH(QString, typed);

    PaginationBar bar(20);
    bar.show();
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    typePage(bar, 5, typed);

    QCOMPARE(spy.count(), 0);
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 2 3 4 5 [entry] 20"));
}

void TestPaginationBar::secondEllipsisClosesFirstEntry()
{
    PaginationBar bar(20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    typePage(bar, 5, QStringLiteral("10")); // 1 ... 9 10 11 ... 20
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    // Item 1 is the left ellipsis in "1 ... 9 10 11 ... 20".
    QTest::mouseClick(itemButton(bar, 1), Qt::LeftButton);
    QLineEdit *first = openEntry(bar);
    QVERIFY(first);
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 [entry] 9 10 11 ... 20"));

    // Opening the right ellipsis hides the first entry and restores its ellipsis.
    QTest::mouseClick(itemButton(bar, 5), Qt::LeftButton);
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 ... 9 10 11 [entry] 20"));
    QLineEdit *second = openEntry(bar);
    QVERIFY(second != first);
    QVERIFY(first->isHidden());

    // The first entry is gone for good: its deletion and focus loss change nothing.
    QPointer<QLineEdit> firstGuard(first);
    // Deleting the hidden first entry makes it lose focus, which must not emit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!firstGuard);
    QCOMPARE(spy.count(), 0);

    QTest::keyClicks(second, QStringLiteral("15"));
    // The keypad Enter confirms the same way Return does.
    QTest::keyClick(second, Qt::Key_Enter);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 15);
}

void TestPaginationBar::setTotalPagesClosesEntrySilently()
{
    PaginationBar bar(20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    typePage(bar, 5, QStringLiteral("10"));
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);

    QTest::mouseClick(itemButton(bar, 5), Qt::LeftButton);
    QLineEdit *entry = openEntry(bar);
    QVERIFY(entry);
    QTest::keyClicks(entry, QStringLiteral("14")); // acceptable, but never confirmed

    // Changing the total resets the bar to page 1 and drops the open entry, even though "14" is a
    // valid page.
    bar.setTotalPages(30);
    // The entry is destroyed here, so its focus loss during deletion is covered as well.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QCOMPARE(spy.count(), 0);
    QVERIFY(!openEntry(bar));
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 2 3 4 5 ... 30"));

    // Page 1 is current again: the left arrow has nowhere to go.
    QTest::mouseClick(arrow(bar, "leftArrow"), Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
}

void TestPaginationBar::rebuildDuringPageLoadLeavesNoEntry()
{
    PaginationBar bar(20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    // The owner's page load waits in a nested event loop, in which a new search resets the
    // bar and the old entry and ellipsis are really deleted.
    int loads = 0;
    // This slot acts as the owner: its first page load resets the bar and really deletes the old
    // entry and ellipsis before returning.
    connect(&bar, &PaginationBar::pageChanged, &bar, [&bar, &loads] {
        if (++loads == 1) {
            bar.setTotalPages(30);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    });

    typePage(bar, 5, QStringLiteral("12"));

    // The entry's destruction during that load does not trigger a second emission.
    QCOMPARE(loads, 1);
    QVERIFY(!openEntry(bar));
    QCOMPARE(shownItems(bar).join(QLatin1Char(' ')), QStringLiteral("1 2 3 4 5 ... 30"));
}

void TestPaginationBar::closingWindowConfirmsNothing()
{
    // The owner of a bar in a closing window may already be half destroyed.
    PaginationBar bar(20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    QSignalSpy spy(&bar, &PaginationBar::pageChanged);
    QTest::mouseClick(itemButton(bar, 5), Qt::LeftButton);
    QLineEdit *entry = openEntry(bar);
    QVERIFY(entry);
    QTest::keyClicks(entry, QStringLiteral("12"));

    // Closing the window takes focus from the entry, and "12" must not be sent.
    bar.close();

    QCOMPARE(spy.count(), 0);
}

QTEST_MAIN(TestPaginationBar)
#include "tst_paginationbar.moc"
