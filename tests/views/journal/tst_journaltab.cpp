/*
 * Checks the journal tab end to end against a fake device: the requests it sends, the rows it
 * builds and the page bar it shows. Each test builds a `Fixture` and sets canned replies for the
 * amount path and the page path. It then drives the widgets with QTest clicks and key presses, and
 * compares the JSON bodies the device recorded with the widgets that were built. Several tests let
 * a page load wait while a timer presses "Поиск" during that wait. They check that only the newest
 * search's rows and bar remain, and that no widget is deleted while its own handler is still
 * running.
 */
#include "tests/support/testpaths.h"
#include "tests/views/journal/journalfixture.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>
#include <limits>

using namespace journalfixture;

class TestJournalTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startupRequests();
    void pageCount_data();
    void pageCount();
    void searchSendsLevelAndOrder_data();
    void searchSendsLevelAndOrder();
    void pagingKeepsStoredFilter();
    void fillerSpacer_data();
    void fillerSpacer();
    void rowTexts_data();
    void rowTexts();
    void rowHeightFollowsText();
    void searchFieldColourSendsNothing();
    void searchDuringPageLoadShowsOnlyItsRows();
    void searchWhileEntryLeavesFocus();
    void reviewScreenshot();
};

void TestJournalTab::initTestCase()
{
    // Row times are shown in local time.
    qputenv("TZ", "UTC");
    // `qputenv` alone does not reach the C runtime; `tzset` makes it reread `TZ`, so the row times
    // in `rowTexts` are the same on every machine.
    tzset();
}

void TestJournalTab::startupRequests()
{
    Fixture f(30, 24);
    QJsonObject count;
    f.buildCheckingStartup(3, kAmountPath, kPagePath, R"([["date","-"]])", &count);
    // The helper reports its failures through QTest and cannot end this function, so the test
    // checks for failure itself and stops.
    if (QTest::currentTestFailed())
        return;
    // The default status sends an empty level list, the same as the "all by level" row below.
    QCOMPARE(compact(count.value("threat_levels")), QByteArray("[]"));

    QCOMPARE(f.rows().size(), 24);
    QCOMPARE(f.barLabels(), QStringList({"1", "2"}));
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestJournalTab::pageCount_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QStringList>("labels");
    // No entries gives no page buttons at all, not a lone "1".
    QTest::newRow("0") << 0 << QStringList();
    QTest::newRow("24") << 24 << QStringList{"1"};
    // 25 entries at 24 per page need a second page for the one entry left over.
    QTest::newRow("25") << 25 << QStringList{"1", "2"};
    // 2147483647 / 24 = 89478485.29...; adding 23 first would overflow.
    QTest::newRow("int maximum") << std::numeric_limits<int>::max()
                                 << QStringList{"1", "2", "3", "4", "5", "...", "89478486"};
    // 2147483624 / 24 = 89478484.33..., so the count rounds up to 89478485; more than seven pages
    // shows the first five, an ellipsis and the last page.
    QTest::newRow("int maximum - 23") << std::numeric_limits<int>::max() - 23
                                      << QStringList{"1", "2", "3", "4", "5", "...", "89478485"};
}

void TestJournalTab::pageCount()
{
    QFETCH(int, amount);
    QFETCH(QStringList, labels);

    Fixture f;
    QVERIFY(f.build());
    QCOMPARE(f.barLabels(), QStringList({"1"}));

    // The new amount takes effect only with the next search, which is why the bar still reads "1"
    // above.
    f.device.setReply("POST", kAmountPath, journalfixture::amount(amount));
    QTest::mouseClick(f.child<QPushButton>("searchLogs"), Qt::LeftButton);
    QCOMPARE(f.barLabels(), labels);
}

void TestJournalTab::searchSendsLevelAndOrder_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QByteArray>("levels");
    QTest::addColumn<QByteArray>("order");

    QTest::newRow("error by time")
        << "Ошибка"
        << "По времени" << QByteArray("[3]") << QByteArray(R"([["date","-"]])");
    QTest::newRow("all by level") << "Все статусы"
                                  << "По критичности" << QByteArray("[]")
                                  << QByteArray(R"([["threat_level","-"]])");
    QTest::newRow("emergency by level")
        << "Экстренно"
        << "По критичности" << QByteArray("[4]") << QByteArray(R"([["threat_level","-"]])");
}

void TestJournalTab::searchSendsLevelAndOrder()
{
    QFETCH(QString, status);
    QFETCH(QString, sort);
    QFETCH(QByteArray, levels);
    QFETCH(QByteArray, order);

    Fixture f;
    QVERIFY(f.build());
    f.child<QComboBox>("statusJournal")->setCurrentText(status);
    f.child<QComboBox>("sortJournal")->setCurrentText(sort);
    QCOMPARE(f.child<QComboBox>("statusJournal")->currentText(), status);
    QCOMPARE(f.child<QComboBox>("sortJournal")->currentText(), sort);

    QTest::mouseClick(f.child<QPushButton>("searchLogs"), Qt::LeftButton);

    QCOMPARE(compact(f.lastBody(kAmountPath).value("threat_levels")), levels);
    const QJsonObject page = f.lastBody(kPagePath);
    QCOMPARE(compact(page.value("threat_levels")), levels);
    QCOMPARE(compact(page.value("order")), order);
    // A search always asks for page 1, whatever page was shown before.
    QCOMPARE(page.value("page_number").toInt(), 1);
}

void TestJournalTab::pagingKeepsStoredFilter()
{
    Fixture f(30, 24);
    QVERIFY(f.build());
    const QJsonObject startup = f.lastBody(kPagePath);

    // Every filter widget is changed here, but "Поиск" is never pressed.
    f.child<QTreeWidget>("treeJournal")->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
    f.child<QComboBox>("statusJournal")->setCurrentText("Ошибка");
    f.child<QComboBox>("sortJournal")->setCurrentText("По критичности");
    f.child<QComboBox>("timeIntervalJournal")->setCurrentText("За вчера");
    f.child<QLineEdit>("searchJournal")->setText("темп");
    QTest::mouseClick(f.barButtons().at(1), Qt::LeftButton);

    QJsonObject page = f.lastBody(kPagePath);
    // Two page requests: the start-up load and page 2.
    QCOMPARE(f.device.count(kPagePath), 2);
    // `take` removes `page_number`, so the comparison below covers only the filter fields.
    QCOMPARE(page.take("page_number").toInt(), 2);
    QJsonObject expected = startup;
    expected.remove("page_number");
    // Paging reuses the filter stored by the last search, not the current state of the widgets.
    QCOMPARE(page, expected);
}

void TestJournalTab::fillerSpacer_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("spacer");
    QTest::newRow("3 rows") << 3 << true;
    QTest::newRow("24 rows") << 24 << false;
    QTest::newRow("none") << 0 << true;
}

void TestJournalTab::fillerSpacer()
{
    QFETCH(int, entries);
    QFETCH(bool, spacer);

    Fixture f(30, 24);
    QVERIFY(f.build());
    // Page 2 returns `entries` rows, however many the amount promised.
    f.device.setReply("POST", kPagePath, logsPage(entries));
    QTest::mouseClick(f.barButtons().at(1), Qt::LeftButton);

    QCOMPARE(f.rows().size(), entries);
    // A page with fewer than 24 rows, including an empty one, gets a spacer at the bottom of the
    // list, so the layout holds one more item than there are rows.
    QCOMPARE(f.hasFillerSpacer(), spacer);
    const QLayout *list = f.child<QWidget>("scrollWidgetJournal")->layout();
    QCOMPARE(list->count(), entries + (spacer ? 1 : 0));
}

void TestJournalTab::rowTexts_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<QStringList>("labels");

    // The labels are time, message, sensor name, group name and level name; the time is 07:00 only
    // because `TZ` is UTC.
    QTest::newRow("known, error") << 3 << "b_engine"
                                  << "temp"
                                  << QStringList{"07:00 15.03.2024", "Запись 0", "Температура",
                                                 "Двигатель", "Ошибка"};
    // Level 7 is shown with the same name as the "Экстренно" filter.
    QTest::newRow("level 7") << 7 << "a_run"
                             << "axle"
                             << QStringList{"07:00 15.03.2024", "Запись 0", "Ось", "Ходовая",
                                            "Экстренно"};
    // A sensor not found in its group leaves both the sensor and the group name empty, not just
    // the sensor.
    QTest::newRow("unknown sensor")
        << 0 << "b_engine"
        << "nope" << QStringList{"07:00 15.03.2024", "Запись 0", "", "", "Отладка"};
    QTest::newRow("unknown group")
        << 2 << "z_none"
        << "temp" << QStringList{"07:00 15.03.2024", "Запись 0", "", "", "Предупреждение"};
}

void TestJournalTab::rowTexts()
{
    QFETCH(int, level);
    QFETCH(QString, group);
    QFETCH(QString, sensor);
    QFETCH(QStringList, labels);

    Fixture f(1, 1);
    // Names come from the translation map read from sensorsTree() at construction.
    f.device.setReply("POST", kPagePath,
                      FakeDevice::Reply::json(
                          QJsonObject{{"logs", QJsonArray{logEntry(0, level, group, sensor)}}}));
    QVERIFY(f.build());

    QCOMPARE(f.rows().size(), 1);
    QCOMPARE(labelTexts(f.rows().first()), labels);
}

// A row is as tall as its longest text wraps to, at most 200 px; nothing is cut off
// below that.
void TestJournalTab::rowHeightFollowsText()
{
    const QString shortText = QStringLiteral("Запись");
    const QString longText = QStringLiteral("Перегрев двигателя: температура охлаждающей "
                                            "жидкости выше порога, снизить нагрузку");
    const QString hugeText = QString(QStringLiteral("очень длинная запись ")).repeated(60);
    Fixture f(3, 3);
    QJsonArray logs;
    for (const QString &text : {shortText, longText, hugeText}) {
        QJsonObject entry = logEntry(logs.size(), 2);
        entry["message"] = text;
        logs.append(entry);
    }
    f.device.setReply("POST", kPagePath, FakeDevice::Reply::json(QJsonObject{{"logs", logs}}));
    QVERIFY(f.build());
    // A fixed window size fixes the label widths, and so how the texts wrap.
    f.window->resize(1580, 750);
    QTest::qWait(50); // rows are laid out from the event loop

    const QList<LogWidget *> rows = f.rows();
    QCOMPARE(rows.size(), 3);
    for (LogWidget *row : rows) {
        for (QLabel *label : row->findChildren<QLabel *>()) {
            // `heightForWidth` gives the height the wrapped text needs at the label's current
            // width.
            const int needed = label->heightForWidth(label->width());
            QVERIFY2(label->height() >= std::min(needed, 200), qPrintable(label->text()));
            QVERIFY(label->height() <= 200);
        }
    }
    // The label at index 1 is the one whose text is set from `message` in these rows.
    const int lineHeight = rows[0]->findChildren<QLabel *>().at(1)->fontMetrics().height();
    // The one-word message must fit in one line: the row stays under two line heights plus 10 px.
    QVERIFY2(rows[0]->height() < 2 * lineHeight + 10,
             qPrintable(QString::number(rows[0]->height())));
    QVERIFY(rows[1]->height() > rows[0]->height() + lineHeight);
    // Sixty repeats wrap far past 200 px, so this label must sit exactly at the limit.
    QCOMPARE(rows[2]->findChildren<QLabel *>().at(1)->height(), 200);
}

void TestJournalTab::searchFieldColourSendsNothing()
{
    Fixture f;
    QVERIFY(f.build());
    auto *search = f.child<QLineEdit>("searchJournal");
    const QString formStyle = search->styleSheet();
    // An empty field is drawn in the grey colour.
    QVERIFY(formStyle.contains("color: #a6a6a6"));
    const int requests = f.device.requests().size();

    QTest::keyClicks(search, "oil");
    // Typed text switches to the dark colour and drops the grey one entirely.
    QVERIFY(search->styleSheet().contains("color: #13385F"));
    QVERIFY(!search->styleSheet().contains("#a6a6a6"));
    search->clear();
    // Clearing restores the exact stylesheet, not just the colour.
    QCOMPARE(search->styleSheet(), formStyle);

    // Queued work runs first, so a request posted by typing would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(f.device.requests().size(), requests);
}

void TestJournalTab::searchDuringPageLoadShowsOnlyItsRows()
{
    Fixture f(30, 24);
    QVERIFY(f.build());

    // Page 2 comes slowly; meanwhile the operator presses "Поиск", whose page comes at once.
    FakeDevice::Reply slow = logsPage(24);
    // The delay keeps the page 2 load waiting while the timer below fires.
    slow.delayMs = 400;
    f.device.setReply("POST", kPagePath, slow);
    f.device.enqueue("POST", kPagePath, logsPage(3));
    // The timer fires during page 2's wait, so the search starts inside that load.
    QTimer::singleShot(50, f.child<QPushButton>("searchLogs"), [&f] {
        QTest::mouseClick(f.child<QPushButton>("searchLogs"), Qt::LeftButton);
    });
    // This click does not return until the slow page 2 reply has been handled.
    QTest::mouseClick(f.barButtons().at(1), Qt::LeftButton);

    QCOMPARE(f.device.count(kPagePath), 3);
    // The late page 2 reply holds 24 rows; only the search's 3 may be shown.
    QCOMPARE(f.rows().size(), 3);
    QVERIFY(f.hasFillerSpacer());
    QCOMPARE(f.barLabels(), QStringList({"1", "2"}));
    // Rows removed with deferred deletion are flushed here, so the count below sees only live
    // widgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.child<QWidget>("scrollWidgetJournal")->findChildren<LogWidget *>().size(), 3);
}

// The operator types a page number and clicks elsewhere: the entry's focus-out handler
// announces the page, whose load waits; "Поиск" meanwhile rebuilds the bar and drops the
// entry. The entry must outlive its own handler, which is still on the stack.
void TestJournalTab::searchWhileEntryLeavesFocus()
{
    // 20 × 24 entries at 24 per page give 20 pages.
    Fixture f(20 * 24, 24);
    QVERIFY(f.build());
    // The window must be active for the entry to get focus and later lose it.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // Page 12 is answered only once the search is over and the page load's loop has run
    // what the search left for it, however long that takes.
    FakeDevice::Reply held = logsPage(24);
    // A held reply is answered only by `releaseHeld`, whatever time passes.
    held.held = true;
    f.device.setReply("POST", kPagePath, held);       // page 12
    f.device.enqueue("POST", kPagePath, logsPage(3)); // the search's page 1
    // Three entries fit on one page, so the bar rebuilt by the search reads just "1".
    f.device.setReply("POST", kAmountPath, amount(3));

    QTest::mouseClick(f.barButtons().at(5), Qt::LeftButton); // 1 2 3 4 5 [...] 20
    // A `QPointer` goes null when the entry is deleted, which lets the timers test for its
    // lifetime.
    QPointer<QLineEdit> entry = f.bar()->findChild<QLineEdit *>();
    QVERIFY(entry);
    QVERIFY(entry->hasFocus());
    QTest::keyClicks(entry, QStringLiteral("12"));

    bool searched = false;
    bool entryAliveAfterSearch = false;
    auto *searchButton = f.child<QPushButton>("searchLogs");
    // The outer timer fires while page 12's load waits and runs the whole search. The inner one
    // fires only after the search has returned; it records whether the entry survived and then
    // lets page 12 finish.
    QTimer::singleShot(50, searchButton, [&] {
        QTest::mouseClick(searchButton, Qt::LeftButton);
        searched = true;
        QTimer::singleShot(50, searchButton, [&] {
            entryAliveAfterSearch = !entry.isNull();
            f.device.releaseHeld();
        });
    });
    // Clicking the search field takes focus from the entry; its focus-out handler announces page
    // 12 and stays on the stack until that load ends.
    QTest::mouseClick(f.child<QLineEdit>("searchJournal"), Qt::LeftButton); // focus leaves

    QVERIFY(searched);
    QVERIFY(entryAliveAfterSearch);
    QCOMPARE(f.device.count(kPagePath), 3); // start-up, page 12, the search's page 1
    QCOMPARE(f.device.requestsTo(kPagePath).at(1).json().value("page_number").toInt(), 12);
    QCOMPARE(f.rows().size(), 3);
    QCOMPARE(f.barLabels(), QStringList({"1"}));
    // `QTRY_VERIFY` keeps processing events, because the entry is freed only after its handler
    // returns.
    QTRY_VERIFY(entry.isNull()); // released once its handler has returned
    QVERIFY(f.boxes.boxes().isEmpty());
}

// For review by eye: the tab with rows and an open page entry, saved in the build tree.
void TestJournalTab::reviewScreenshot()
{
    Fixture f(20 * 24, 24);
    f.device.setReply("POST", kPagePath,
                      FakeDevice::Reply::json(QJsonObject{
                          {"logs", QJsonArray{logEntry(0, 3), logEntry(1, 1, "a_run", "axle"),
                                              logEntry(2, 7, "a_run", "wheel"),
                                              logEntry(3, 0, "b_engine", "rpm")}}}));
    QVERIFY(f.build());
    // With 20 pages and page 3 current, the bar still reads "1 2 3 4 5 ... 20", so item 5 is the
    // ellipsis.
    QTest::mouseClick(f.barButtons().at(2), Qt::LeftButton); // page 3
    QTest::mouseClick(f.barButtons().at(5), Qt::LeftButton); // 1 2 3 4 5 [...] 20
    auto *entry = f.bar()->findChild<QLineEdit *>();
    QVERIFY(entry && entry->isVisible());
    // The "1" is typed but never confirmed, so the entry stays open in the picture.
    QTest::keyClicks(entry, "1");
    f.child<QTreeWidget>("treeJournal")->expandAll();
    // One unchecked sensor shows the unchecked look in the picture.
    f.child<QTreeWidget>("treeJournal")->topLevelItem(0)->child(1)->setCheckState(0, Qt::Unchecked);

    QTest::qWait(100); // new rows and buttons are shown and laid out from the event loop
    QVERIFY(entry->isVisible());

    // The picture is written under the build directory, not the source tree.
    const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(f.window->grab().save(dir + "/journal-tab.png"));
}

QTEST_MAIN(TestJournalTab)
#include "tst_journaltab.moc"
