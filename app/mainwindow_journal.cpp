/*
 * Runs the journal tab of the main window. Setup fills the sensor tree and the interval, status
 * and sort lists, reads them into a JournalSettings query in journalSettings, sizes a pagination
 * bar from the log count, and shows page one before wiring the buttons. The search button hands a
 * fresh query to pagedlist::search with a counter and a callback that shows page one.
 * showJournalPage fetches one sorted, filtered page of the stored query and makes a LogWidget for
 * each entry.
 */
#include "app/mainwindow.h"

#include "api/journalservice.h"
#include "api/journalsettings.h"
#include "ui_mainwindow.h"
#include "views/journal/logwidget.h"
#include "views/journal/pagedlist.h"
#include "views/journal/paginationbar.h"
#include "views/journal/sensorfilter.h"
#include "views/journal/timeinterval.h"

namespace {
// This is the first status item. It matches no name in LogWidget::statusNames, so it leaves the
// status filter empty.
const QString kAllStatuses = QStringLiteral("Все статусы");
const QString kSortByTime = QStringLiteral("По времени");
const QString kSortByLevel = QStringLiteral("По критичности");

int amountOf(JournalService *service, const JournalSettings &query)
{
    // The count takes no sort flag, because sorting does not change how many logs match.
    return service->getLogsAmount(query.groupsWithSensors, query.status, query.start_time,
                                  query.end_time);
}
} // namespace

void MainWindow::SetupJournalTab()
{
    loadSensorsTree(ui->treeJournal);
    connect(ui->searchJournal, &QLineEdit::textChanged, this,
            &MainWindow::onSearchJournalTextChanged);

    ui->timeIntervalJournal->addItems(timeinterval::texts());
    ui->statusJournal->addItem(kAllStatuses);
    ui->statusJournal->addItems(LogWidget::statusNames());
    ui->sortJournal->addItems({kSortByTime, kSortByLevel});

    journalSettings.reset(getJournalDataSettings());
    const int amount = amountOf(journalService, *journalSettings);
    // Unlike the incidents bar, this one is created without a parent and is then given to
    // placeBar.
    paginationBarJournal = new PaginationBar(pagedlist::pageCount(amount));
    pagedlist::placeBar(ui->paginationBarJournalLayout, paginationBarJournal);

    // Page one is shown after the bar is placed and before pageChanged is connected.
    showJournalPage(1);

    connect(ui->searchLogs, &QPushButton::clicked, this, &MainWindow::onSearchJournalClicked);
    connect(ui->updateTreeButtonJournal, &QPushButton::clicked, this,
            &MainWindow::updateTreeClicked);
    connect(paginationBarJournal, &PaginationBar::pageChanged, this,
            &MainWindow::onJournalPageChanged);
    connect(ui->exportJournal, &QPushButton::clicked, this, &MainWindow::onExportJournalClicked);
}

JournalSettings *MainWindow::getJournalDataSettings()
{
    const timeinterval::Interval interval =
        timeinterval::forText(ui->timeIntervalJournal->currentText());
    const GroupsWithSensors groupsWithSensors =
        sensorfilter::readGroupsWithSensors(ui->treeJournal, ui->searchJournal->text());
    // Any sort choice other than by time sets cmp, so the level option gives true.
    const bool cmp = ui->sortJournal->currentText() != kSortByTime;

    QList<int> status;
    // The status index is the position in statusNames. The second name gives a level of 1 and a
    // status list of [1], while "all statuses" gives -1 and an empty list.
    const int level = LogWidget::statusNames().indexOf(ui->statusJournal->currentText());
    if (level >= 0)
        status.append(level);

    return new JournalSettings(groupsWithSensors, interval.start, interval.end, cmp, status);
}

void MainWindow::onSearchJournalClicked()
{
    pagedlist::search(
        ui->scrollLayoutJournal, journalSettings, getJournalDataSettings(), journalSearches,
        paginationBarJournal,
        [this](const JournalSettings &query) { return amountOf(journalService, query); },
        [this] { showJournalPage(1); });
}

void MainWindow::onJournalPageChanged(int page)
{
    showJournalPage(page);
}

void MainWindow::showJournalPage(int page)
{
    pagedlist::showPage(
        ui->scrollLayoutJournal, journalPages, journalSettings,
        [this, page](const JournalSettings &query) {
            // The status list and the cmp flag both go to the fetch, so a page keeps the order and
            // filter of the stored query.
            return journalService->getLogs(query.groupsWithSensors, query.status, query.cmp,
                                           query.start_time, query.end_time, page,
                                           pagedlist::kPageSize);
        },
        [this](const LogsR &entry) {
            return new LogWidget(translate, entry.getTime(), entry.getMessage(),
                                 entry.getSensorId(), entry.getSensorGroup(),
                                 entry.getThreatLevel(), ui->scrollWidgetJournal);
        });
}

void MainWindow::onSearchJournalTextChanged(const QString &text)
{
    pagedlist::updateSearchFieldColour(ui->searchJournal, text);
}

void MainWindow::onTreeJournalChanged(QTreeWidgetItem *, int) {}
