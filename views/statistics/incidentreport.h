#pragma once

#include "api/plotdata.h"
#include "api/reentry.h"
#include "views/chart/alarmlimits.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class QCustomPlot;
class QMenu;
class QPagedPaintDevice;
class QQuickWidget;
class QWidget;
class SensorService;

namespace reportpages {
struct Content;
}

// What the incident dialog fetched while it was built, kept for its report.
struct IncidentFacts
{
    QString group;
    QString sensorId;
    QString sensorName; // display name
    QString startText;  // "dd.MM.yyyy HH:mm" as the row gave it
    QString endText;    // empty while the incident lasts
    qint64 start = 0;   // seconds since the epoch, as the device gave it; 0: not known
    qint64 end = 0;     // as the device gave it; 0 while the incident lasts
    QString unit;
    std::optional<AlarmLimits> limits;
    PlotData series;
    QVariantList points; // QGeoCoordinate
    QList<double> times; // index-aligned with points, NaN: no time
};

// The incident leaves the console: a PDF report, the same pages on a printer, the track as
// GPX and the curve as CSV, from the menu of the dialog's "Отчёт…" button. The report uses
// what the dialog fetched, the vehicle as the console last read it from the settings
// document, and requests of its own for the sensor's journal entries over the span, read
// by a time cursor, so a device that caps its pages still gives the oldest entries and the
// right count. The dialog may close or go away during any of those waits: then the reading
// stops, no file is written, no page printed and no box shown.
class IncidentReport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IncidentReport)

public:
    static const QString kButtonText;
    static const QString kSavePdfText;
    static const QString kPrintText;
    static const QString kGpxText;
    static const QString kCsvText;
    // Journal entries a report lists; how many more there are it says in one line.
    static constexpr int kJournalLines = 200;
    // Entries a journal request asks for; a device may answer fewer.
    static constexpr int kJournalPageSize = 5000;
    // Journal requests a report makes at most; a list that has not ended then is given up
    // ("Журнал недоступен"): a device that never ends its list must not hold the dialog.
    // A device that answers past the bound and caps its pages costs two readings of each
    // second it pages by number.
    static constexpr int kJournalRequests = 400;

    // `chart` and `map` are the dialog's; `dialog` parents the boxes and file dialogs.
    IncidentReport(const IncidentFacts &facts, SensorService *service, QCustomPlot *chart,
                   QQuickWidget *map, QWidget *dialog);
    ~IncidentReport() override;

    // The button's menu: "Сохранить PDF…", "Печать…", "Трек в GPX…", "Данные в CSV…".
    QMenu *menu() const { return actions; }

    // ~/incident-<group>-<sensor>-<yyyyMMdd-HHmm>.<suffix>, the time the incident's start.
    QString proposedPath(const QString &suffix) const;
    // "Инцидент …": the incident's name, the GPX track's name.
    QString incidentName() const;

    // Without asking for a file name: the journal request, then the pages. False when the
    // file could not be written, or when this report went away during the request.
    bool writePdf(const QString &fileName);
    bool writeGpx(const QString &fileName) const;
    bool writeCsv(const QString &fileName) const;

public slots:
    void savePdf();
    void print();
    void saveGpx();
    void saveCsv();

private:
    struct Journal;
    // Everything but the journal, without a wait.
    reportpages::Content content() const;
    // The journal requests. Touch nothing of this object: it may go away meanwhile; after
    // each wait `stopped` says whether to go on.
    static Journal fetchJournal(SensorService *service, const QString group, const QString sensorId,
                                qint64 start, qint64 end, const std::function<bool()> &stopped);
    bool writePdf(const QString &fileName, bool *gone);
    // The pages on `device`, after the journal request; 0 pages when this report went away
    // during the request or the device could not be painted on.
    int paintWithJournal(QPagedPaintDevice *device, bool *gone);
    QString askFileName(const QString &title, const QString &suffix, const QString &filter);
    void tellFailure(const QString &text);
    QString tileTemplate() const;
    qint64 spanEnd() const;

    IncidentFacts facts;
    SensorService *service = nullptr;
    QPointer<QCustomPlot> chart;
    QPointer<QQuickWidget> map;
    QPointer<QWidget> dialog;
    QMenu *actions = nullptr;
    // One report, print or export at a time: a second one waits for none, it is refused.
    reentry::Busy busy;
};
