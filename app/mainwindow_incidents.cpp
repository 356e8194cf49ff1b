/*
 * Runs the incidents tab of the main window. Setup fills the sensor tree and the time-interval
 * list, turns the tree, the search text and the chosen interval into an AlarmSettings query kept
 * in settingsIncident, counts its incidents to size the pagination bar, and shows page one. Page
 * changes fetch one page of that stored query and turn each incident into an AlarmWidget row. The
 * search button builds a fresh query and hands it to pagedlist::search with a counter and a
 * callback that shows page one.
 */
#include "app/mainwindow.h"

#include "api/alarmsettings.h"
#include "api/alarmsservice.h"
#include "ui_mainwindow.h"
#include "views/journal/alarmwidget.h"
#include "views/journal/pagedlist.h"
#include "views/journal/paginationbar.h"
#include "views/journal/sensorfilter.h"
#include "views/journal/timeinterval.h"

namespace {
// The start text "dd.MM.yyyy HH:mm" splits into the date and the time after the space.
constexpr int kDateLength = 10;
// The time starts after the separating space. The length of 15 is an upper bound, so any seconds
// after "HH:mm" are kept.
constexpr int kTimeFrom = 11;
constexpr int kTimeLength = 15;

// Counts with the same groups and time range that the page fetch uses, so the page count matches
// what the pages can show.
int amountOf(AlarmsService *service, const AlarmSettings &query)
{
    return service->getAlarmsAmount(query.groupsWithSensors, query.start_time, query.end_time);
}
} // namespace

// Returns a new object that the caller owns. Setup stores it with reset, and search hands it to
// pagedlist::search.
AlarmSettings *MainWindow::getIncidentDataSettings()
{
    const timeinterval::Interval interval =
        timeinterval::forText(ui->timeIntervalIncedents->currentText());
    return new AlarmSettings(
        sensorfilter::readGroupsWithSensors(ui->treeIncidents, ui->searchIncedents->text()),
        interval.start, interval.end);
}

void MainWindow::SetupIncidentTab()
{
    loadSensorsTree(ui->treeIncidents);
    connect(ui->treeIncidents, &QTreeWidget::itemChanged, this,
            &MainWindow::onTreeIncidentsChanged);
    connect(ui->searchIncedents, &QLineEdit::textChanged, this,
            &MainWindow::onSearchIncedentsTextChanged);
    ui->timeIntervalIncedents->addItems(timeinterval::texts());

    // The stored query must exist before counting and before onIncidentsPageChanged(1), which
    // reads settingsIncident.
    settingsIncident.reset(getIncidentDataSettings());
    const int amount = amountOf(alarmsService, *settingsIncident);
    paginationBarIncident = new PaginationBar(pagedlist::pageCount(amount), this);
    // Page one is shown by a direct call, because the bar's pageChanged signal is connected only
    // further down.
    onIncidentsPageChanged(1);
    pagedlist::placeBar(ui->paginationBarIncedentsLayout, paginationBarIncident);

    connect(ui->searchIncidents, &QPushButton::clicked, this,
            &MainWindow::onSearchIncidentsClicked);
    connect(ui->updateTreeButtonIncident, &QPushButton::clicked, this,
            &MainWindow::updateTreeClicked);
    connect(paginationBarIncident, &PaginationBar::pageChanged, this,
            &MainWindow::onIncidentsPageChanged);
    connect(ui->exportIncidents, &QPushButton::clicked, this,
            &MainWindow::onExportIncidentsClicked);
}

void MainWindow::onIncidentsPageChanged(int page)
{
    pagedlist::showPage(
        ui->scrollLayoutIncidents, incidentsPages, settingsIncident,
        [this, page](const AlarmSettings &query) {
            // The page number comes from the lambda's capture, so every page is fetched with the
            // query stored at the time of the call.
            return alarmsService->getAlarms(query.groupsWithSensors, query.start_time,
                                            query.end_time, page, pagedlist::kPageSize);
        },
        [this](const AlarmR &incident) { return createIncidentRow(incident); });
}

void MainWindow::onSearchIncidentsClicked()
{
    const auto count = [this](const AlarmSettings &query) {
        return amountOf(alarmsService, query);
    };
    pagedlist::search(ui->scrollLayoutIncidents, settingsIncident, getIncidentDataSettings(),
                      incidentsSearches, paginationBarIncident, count,
                      [this] { onIncidentsPageChanged(1); });
}

AlarmWidget *MainWindow::createIncidentRow(const AlarmR &incident)
{
    const QString start = incident.getStartTime();
    auto *row = new AlarmWidget(translate, incident.getSensorId(), incident.getSensorGroup(),
                                start.left(kDateLength), start.mid(kTimeFrom, kTimeLength),
                                incident.getEndTime(), sensorService, ui->scrollWidgetIncidents,
                                incident.getStartEpoch(), incident.getEndEpoch());
    // A row's dialog-closed signal is routed to the window, so the window can react after a row's
    // dialog closes.
    connect(row, &AlarmWidget::dialogClosedFromWidget, this, &MainWindow::ondialogClosedFromWidget);
    return row;
}

void MainWindow::onSearchIncedentsTextChanged(const QString &text)
{
    pagedlist::updateSearchFieldColour(ui->searchIncedents, text);
}
