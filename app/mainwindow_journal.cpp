#include "app/mainwindow.h"

#include "api/journalservice.h"
#include "api/journalsettings.h"
#include "ui_mainwindow.h"
#include "views/journal/logwidget.h"
#include "views/journal/paginationbar.h"
#include "views/journal/sensorfilter.h"
#include "views/journal/timeinterval.h"

#include <QSpacerItem>

namespace {
constexpr int kJournalPageSize = 24;

const QString kAllStatuses = QStringLiteral("Все статусы");
const QString kSortByTime = QStringLiteral("По времени");
const QString kSortByLevel = QStringLiteral("По критичности");

// The two looks of the search field: grey text while empty, dark once something is typed.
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

int pageCount(int amount)
{
    return (amount + kJournalPageSize - 1) / kJournalPageSize;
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
    const int amount =
        journalService->getLogsAmount(journalSettings->groupsWithSensors, journalSettings->status,
                                      journalSettings->start_time, journalSettings->end_time);
    paginationBarJournal = new PaginationBar(pageCount(amount));
    ui->paginationBarJournalLayout->addStretch();
    ui->paginationBarJournalLayout->addWidget(paginationBarJournal);
    ui->paginationBarJournalLayout->addStretch();

    showJournalPage(1);

    connect(ui->searchLogs, &QPushButton::clicked, this, &MainWindow::onSearchJournalClicked);
    connect(ui->updateTreeButtonJournal, &QPushButton::clicked, this,
            &MainWindow::updateTreeClicked);
    connect(paginationBarJournal, &PaginationBar::pageChanged, this,
            &MainWindow::onJournalPageChanged);
}

JournalSettings *MainWindow::getJournalDataSettings()
{
    const timeinterval::Interval interval =
        timeinterval::forText(ui->timeIntervalJournal->currentText());
    const GroupsWithSensors groupsWithSensors =
        sensorfilter::readGroupsWithSensors(ui->treeJournal, ui->searchJournal->text());
    const bool cmp = ui->sortJournal->currentText() != kSortByTime;

    QList<int> status;
    const int level = LogWidget::statusNames().indexOf(ui->statusJournal->currentText());
    if (level >= 0)
        status.append(level);

    return new JournalSettings(groupsWithSensors, interval.start, interval.end, cmp, status);
}

void MainWindow::onSearchJournalClicked()
{
    const int search = ++journalSearchSerial;
    clearJournalRows();
    journalSettings.reset(getJournalDataSettings());
    const std::shared_ptr<JournalSettings> query = journalSettings;
    const int amount = journalService->getLogsAmount(query->groupsWithSensors, query->status,
                                                     query->start_time, query->end_time);
    // Another search pressed during the wait has already shown its own result.
    if (search != journalSearchSerial)
        return;
    paginationBarJournal->setTotalPages(pageCount(amount));
    showJournalPage(1);
}

void MainWindow::onJournalPageChanged(int page)
{
    showJournalPage(page);
}

void MainWindow::clearJournalRows()
{
    // Rows go by deferred deletion: a click that led here may come from inside one of them.
    // Nothing keeps a row once it has left the layout.
    while (QLayoutItem *item = ui->scrollLayoutJournal->takeAt(0)) {
        if (QWidget *row = item->widget())
            row->deleteLater();
        delete item;
    }
}

void MainWindow::showJournalPage(int page)
{
    clearJournalRows();
    const int load = ++journalPageSerial;
    const std::shared_ptr<JournalSettings> query = journalSettings;
    const QList<LogsR> logs =
        journalService->getLogs(query->groupsWithSensors, query->status, query->cmp,
                                query->start_time, query->end_time, page, kJournalPageSize);
    // A later page or search asked during the wait has filled the list already.
    if (load != journalPageSerial)
        return;

    for (const LogsR &entry : logs) {
        auto *row =
            new LogWidget(translate, entry.getTime(), entry.getMessage(), entry.getSensorId(),
                          entry.getSensorGroup(), entry.getThreatLevel(), ui->scrollWidgetJournal);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ui->scrollLayoutJournal->addWidget(row);
    }
    if (logs.size() < kJournalPageSize)
        ui->scrollLayoutJournal->addItem(
            new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void MainWindow::onSearchJournalTextChanged(const QString &text)
{
    static const QString greyStyle = searchFieldStyle("#a6a6a6");
    static const QString darkStyle = searchFieldStyle("#13385F");
    const QString &style = text.isEmpty() ? greyStyle : darkStyle;
    // Re-setting an unchanged sheet would re-polish the field on every keystroke.
    if (ui->searchJournal->styleSheet() != style)
        ui->searchJournal->setStyleSheet(style);
}

void MainWindow::onTreeJournalChanged(QTreeWidgetItem *, int) {}
