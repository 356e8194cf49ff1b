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
// query, read newest first by a time cursor (see exportrows::CursorReader).
namespace csvexport {

// Entries asked for per request. The tab shows 24; the export pays a round trip and a
// query on the device per request, and a reply of this size is still small.
inline constexpr int kPageSize = 500;

// Where an export's entries come from and what it says about them. The functions wait for
// the device in a nested event loop.
struct Source
{
    QString title;      // of the file dialog and the progress dialog
    QString filePrefix; // the proposed file is <prefix>-<date>.csv
    QString doneText;   // the success box, %1 the number of rows written
    QByteArray header;
    qint64 end = 0;             // of the query: where the cursor starts
    bool byLevel = false;       // the file in the order of threat levels, as the tab shows them
    bool laterCopyWins = false; // see exportrows::CursorReader
    std::function<Checked<int>()> count;
    // Entries no later than the request's end, newest first.
    std::function<Checked<QList<exportrows::Row>>(const exportrows::PageRequest &)> page;
};

// Every entry `query` matches, in the order the tab shows them. The query and the names are
// copies: a search or a rename while the export runs changes nothing in it.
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
};

// Reads the count, then every entry that was on the device from the first request to the
// last, while a progress dialog modal to `window` shows "Получено N из M" and offers
// "Отмена"; then writes the file in one go through QSaveFile. Cancelling stops after the
// page in flight. A cancel, a failed or unusable reply, a device that never finishes its
// list and a failed write leave no file behind and an existing one as it was. Boxes: the
// client's own for a failed request, an error box for an unusable reply, an endless list
// or a failed write, a success box with the rows written; none after a cancel.
Result run(QWidget *window, const Source &source, const QString &fileName);

// Texts of the progress dialog and the boxes.
extern const QString kButtonText;
extern const QString kCountingText;
QString receivedText(qsizetype received, qsizetype total);

} // namespace csvexport
