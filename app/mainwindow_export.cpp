#include "app/mainwindow.h"

#include "api/alarmsettings.h"
#include "api/journalsettings.h"
#include "views/journal/csvexport.h"

#include <QPointer>

namespace {
// The stored query of the tab's last search, taken as it is at the click, with the names of
// that moment: neither a later search nor the periodic renaming changes what is written.
void exportTab(MainWindow *window, reentry::Busy &busy, const csvexport::Source &source)
{
    const reentry::BusyScope exporting = busy.tryEnter();
    if (!exporting)
        return;
    const QPointer<MainWindow> self(window);
    const QString fileName = csvexport::askFileName(window, source);
    if (!self || fileName.isEmpty())
        return;
    csvexport::run(window, source, fileName);
}
} // namespace

void MainWindow::onExportJournalClicked()
{
    exportTab(this, journalExportBusy,
              csvexport::journalSource(journalService, *journalSettings, translate));
}

void MainWindow::onExportIncidentsClicked()
{
    exportTab(this, incidentsExportBusy,
              csvexport::incidentsSource(alarmsService, *settingsIncident, translate));
}
