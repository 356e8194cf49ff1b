#pragma once

#include "api/apitypes.h"
#include "api/checkedreply.h"
#include "views/journal/exportrows.h"

#include <QList>
#include <QString>

#include <functional>

class AlarmSettings;
class AlarmsService;
class JournalService;
class JournalSettings;
class QWidget;

// The journal and the incidents taken away as a CSV file: every entry of a tab's stored
// query, read page by page as the tab reads them.
namespace csvexport {

// Where an export's entries come from and what it says about them. The functions wait for
// the device in a nested event loop.
struct Source
{
    QString title;      // of the file dialog and the progress dialog
    QString filePrefix; // the proposed file is <prefix>-<date>.csv
    QString doneText;   // the success box, %1 the number of rows written
    QByteArray header;
    bool laterCopyWins = false; // see exportrows::Collector
    std::function<Checked<int>()> count;
    std::function<Checked<QList<exportrows::Row>>(int page)> page;
};

// Every entry `query` matches, sorted as the journal tab sorts them. The query and the
// names are copies: a search or a rename while the export runs changes nothing in it.
Source journalSource(JournalService *service, const JournalSettings &query,
                     const TranslateMap &names);
Source incidentsSource(AlarmsService *service, const AlarmSettings &query,
                       const TranslateMap &names);

// <home folder>/<prefix>-<yyyy-MM-dd>.csv, today's date.
QString proposedPath(const QString &prefix);
// The save dialog; empty when the operator cancelled it.
QString askFileName(QWidget *window, const Source &source);

enum class Outcome { Written, Cancelled, Failed };
struct Result
{
    Outcome outcome = Outcome::Failed;
    qsizetype rows = 0;
    qsizetype repeats = 0;
};

// Reads the count, then every page, while a progress dialog modal to `window` shows
// "Получено N из M" and offers "Отмена"; then writes the file in one go through
// QSaveFile. Cancelling stops after the page in flight. A cancel, a failed or unusable
// reply and a failed write leave no file behind and an existing one as it was. Boxes: the
// client's own for a failed request, an error box for an unusable reply or a failed
// write, a success box once the file is written; none after a cancel.
Result run(QWidget *window, const Source &source, const QString &fileName);

// Texts of the progress dialog and the boxes.
extern const QString kButtonText;
extern const QString kCountingText;
QString receivedText(qsizetype received, qsizetype total);
QString repeatsText(qsizetype repeats);

} // namespace csvexport
