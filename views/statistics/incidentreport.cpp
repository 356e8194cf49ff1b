#include "views/statistics/incidentreport.h"

#include "api/journalservice.h"
#include "api/sensorservice.h"
#include "app/utils.h"
#include "views/chart/chartexport.h"
#include "views/journal/exportrows.h"
#include "views/journal/logwidget.h"
#include "views/map/mapsnapshot.h"
#include "views/map/tilesource.h"
#include "views/statistics/gpxwriter.h"
#include "views/statistics/incidentfigures.h"
#include "views/statistics/reportpages.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSaveFile>

#include <qcustomplot.h>

#include <algorithm>
#include <memory>
#include <vector>

const QString IncidentReport::kButtonText = QStringLiteral("Отчёт…");
const QString IncidentReport::kSavePdfText = QStringLiteral("Сохранить PDF…");
const QString IncidentReport::kPrintText = QStringLiteral("Печать…");
const QString IncidentReport::kGpxText = QStringLiteral("Трек в GPX…");
const QString IncidentReport::kCsvText = QStringLiteral("Данные в CSV…");

struct IncidentReport::Journal
{
    bool available = false;
    QList<reportpages::JournalLine> lines;
    int more = 0;
    bool gone = false; // the dialog closed or went away during a request
};

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");
// The map's box on the page has the dialog's map's shape; drawn at twice its pixels for paper.
const QSize kMapSize(710, 320);
constexpr qreal kMapScale = 2.0;
const QMarginsF kPageMargins(15, 15, 15, 15); // millimetres

// The pointer is busy while pages are painted and files written; a box comes only after.
class BusyCursor
{
    Q_DISABLE_COPY_MOVE(BusyCursor)
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// The chart's fonts are sized in points: on a device of another resolution than the screen
// its labels would grow or shrink against its lines. Pages are painted in their own units
// whatever the resolution, and everything but the map picture is vector anyway.
int screenResolution(const QWidget *chart)
{
    return chart ? chart->logicalDpiY() : 96;
}

void setUpA4(QPagedPaintDevice &device)
{
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, kPageMargins,
                                     QPageLayout::Millimeter));
}

QString fileNamePart(const QString &text)
{
    QString part = text;
    for (QChar &c : part) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return part.isEmpty() ? QStringLiteral("_") : part;
}

} // namespace

IncidentReport::IncidentReport(const IncidentFacts &facts, SensorService *service,
                               QCustomPlot *chart, QQuickWidget *map, QWidget *dialog)
    : QObject(dialog)
    , facts(facts)
    , service(service)
    , chart(chart)
    , map(map)
    , dialog(dialog)
    , actions(new QMenu(dialog))
{
    actions->setObjectName(QStringLiteral("reportMenu"));
    // Queued: an action runs once the menu has closed, outside the menu's own code, so that
    // the dialog may go away during the action's waits.
    const auto add = [this](const QString &text, void (IncidentReport::*slot)()) {
        QAction *action = actions->addAction(text);
        connect(action, &QAction::triggered, this, slot, Qt::QueuedConnection);
    };
    add(kSavePdfText, &IncidentReport::savePdf);
    add(kPrintText, &IncidentReport::print);
    add(kGpxText, &IncidentReport::saveGpx);
    add(kCsvText, &IncidentReport::saveCsv);
}

IncidentReport::~IncidentReport() = default;

QString IncidentReport::proposedPath(const QString &suffix) const
{
    const QDateTime when = facts.start != 0 ? QDateTime::fromSecsSinceEpoch(facts.start)
                                            : QDateTime::currentDateTime();
    return QDir::homePath() + QStringLiteral("/incident-") + fileNamePart(facts.group) +
           QLatin1Char('-') + fileNamePart(facts.sensorId) + QLatin1Char('-') +
           when.toString(QStringLiteral("yyyyMMdd-HHmm")) + QLatin1Char('.') + suffix;
}

QString IncidentReport::incidentName() const
{
    const QString end = facts.endText.isEmpty() ? QStringLiteral("не закончился") : facts.endText;
    return QStringLiteral("Инцидент: %1 (%2/%3), %4 – %5")
        .arg(facts.sensorName, facts.group, facts.sensorId, facts.startText, end);
}

qint64 IncidentReport::spanEnd() const
{
    return facts.end != 0 ? facts.end : QDateTime::currentSecsSinceEpoch();
}

QString IncidentReport::tileTemplate() const
{
    if (!map || !map->rootObject())
        return {};
    const QObject *scene = map->rootObject()->findChild<QObject *>(QStringLiteral("map"));
    return scene ? scene->property("tileTemplate").toString() : QString();
}

reportpages::Content IncidentReport::content() const
{
    namespace f = incidentfigures;
    reportpages::Content c;
    c.title = QStringLiteral("Инцидент");
    const QPair<QString, QString> names =
        service->lastTranslate().value(facts.group).value(facts.sensorId);
    const QString sensorName = !facts.sensorName.isEmpty() ? facts.sensorName
                               : !names.second.isEmpty()   ? names.second
                                                           : facts.sensorId;
    c.sensor = names.first.isEmpty() ? sensorName : names.first + QLatin1Char('/') + sensorName;
    c.key = QStringLiteral("Ключ датчика: %1/%2").arg(facts.group, facts.sensorId);

    if (const std::optional<Settings> vehicle = service->lastSettings()) {
        const QPair<QString, QString> rows[] = {
            {QStringLiteral("Гос.номер"), vehicle->gosNumber},
            {QStringLiteral("Бортовой номер"), vehicle->side},
            {QStringLiteral("Серийный номер"), vehicle->serial},
            {QStringLiteral("Эксплуатант"), vehicle->exhuyant},
            {QStringLiteral("Транспортный парк"), vehicle->fleet}};
        for (const auto &row : rows) {
            if (!row.second.trimmed().isEmpty())
                c.vehicle.append(row);
        }
    }
    c.vehicle.append({QStringLiteral("Адрес устройства"), utils::API_URL});

    const qint64 end = spanEnd();
    c.incident.append({QStringLiteral("Начало"),
                       facts.start > 0 ? facts.startText : QStringLiteral("неизвестно")});
    c.incident.append({QStringLiteral("Конец"), facts.endText.isEmpty()
                                                    ? QStringLiteral("Инцидент еще не закончился")
                                                    : facts.endText});
    c.incident.append(
        {QStringLiteral("Длительность"),
         facts.start > 0 ? f::durationText(double(end - facts.start)) : QStringLiteral("—")});
    // Without a start there is no span: figures over the sensor's whole history would read
    // as the incident's.
    const f::Figures figures =
        facts.start > 0 ? f::over(facts.series, double(facts.start), double(end), facts.limits)
                        : f::Figures();
    if (facts.start <= 0) {
        c.incident.append({QStringLiteral("Значения"), QStringLiteral("начало неизвестно")});
    } else if (figures.samples > 0) {
        c.incident.append({QStringLiteral("Наименьшее"), f::valueText(figures.lowest, facts.unit)});
        c.incident.append(
            {QStringLiteral("Наибольшее"), f::valueText(figures.highest, facts.unit)});
        c.incident.append({QStringLiteral("Среднее"), f::valueText(figures.mean, facts.unit)});
    } else {
        c.incident.append({QStringLiteral("Значения"), QStringLiteral("нет за время инцидента")});
    }
    if (facts.limits) {
        c.incident.append({QStringLiteral("Границы тревоги"),
                           QStringLiteral("от %1 до %2")
                               .arg(f::numberText(facts.limits->lower),
                                    f::valueText(facts.limits->upper, facts.unit))});
        c.incident.append(
            {QStringLiteral("За границами"),
             figures.samples > 0 ? f::durationText(figures.secondsBeyond) : QStringLiteral("—")});
    } else {
        c.incident.append({QStringLiteral("Границы тревоги"), QStringLiteral("не заданы")});
    }

    c.made = QDateTime::currentDateTime();
    c.version = QStringLiteral(TARN_VERSION);
    return c;
}

IncidentReport::Journal IncidentReport::fetchJournal(SensorService *service, const QString group,
                                                     const QString sensorId, qint64 start,
                                                     qint64 end,
                                                     const std::function<bool()> &stopped)
{
    Journal result;
    JournalService journal(service->client());
    // The device pages newest first and may cap its pages: read by a time cursor, and keep
    // of what was read the oldest entries of this sensor within the span.
    exportrows::CursorReader reader(end, kJournalPageSize, false);
    struct Kept
    {
        qint64 time = 0;
        qint64 read = 0; // the order read in: within a second, the device's newest first
        LogsR entry;
    };
    const auto oldestFirst = [](const Kept &a, const Kept &b) {
        return a.time != b.time ? a.time < b.time : a.read > b.read;
    };
    std::vector<Kept> kept;
    qint64 matching = 0;
    QHash<qint64, Kept> waiting;
    qint64 waitingAt = end;
    qint64 nextTag = 0;
    for (int asked = 0; !reader.finished(); ++asked) {
        // A list that does not end: what was read holds no sure oldest entries.
        if (asked == kJournalRequests)
            return result;
        const exportrows::PageRequest at = reader.next();
        // Every second after the cursor is read whole: below the start, the span is done,
        // whatever older entries a device that ignores the start still holds.
        if (at.end < start)
            break;
        Checked<QList<LogsR>> page =
            journal.fetchLogs({{group, {sensorId}}}, {}, false, start, at.end, at.page, at.size);
        if (stopped()) {
            result.gone = true;
            return result;
        }
        if (page.state != ReplyState::Usable)
            return result;
        // The report keeps lines of its own: the reader needs only times, and identities
        // only where it compares them: rows without a time, at the cursor's second, and at
        // the answer's oldest second, the next cursor.
        qint64 oldest = at.end;
        for (const LogsR &entry : page.value) {
            if (const std::optional<qint64> t = entry.getEpochTime(); t && *t < oldest)
                oldest = *t;
        }
        // Rows of the cursor's second are taken only once two readings of it agree, perhaps
        // with a later page: they wait here, by tag, until then or until the cursor moves on.
        if (at.end != waitingAt) {
            waiting.clear();
            waitingAt = at.end;
        }
        QList<exportrows::Row> rows;
        rows.reserve(page.value.size());
        for (const LogsR &entry : page.value) {
            const std::optional<qint64> t = entry.getEpochTime();
            const bool compared = !t || *t == at.end || *t == oldest;
            const qint64 tag = nextTag++;
            rows.append(
                {compared ? exportrows::journalKey(entry) : exportrows::RowKey(), {}, t, 0, tag});
            // A device may answer beyond the filter it was sent; the report holds to it.
            if (t && *t >= start && *t <= end && entry.getSensorGroup() == group &&
                entry.getSensorId() == sensorId)
                waiting.insert(tag, {*t, 0, entry});
        }
        reader.take(rows);
        for (const qint64 tag : reader.takenTags()) {
            const auto found = waiting.constFind(tag);
            if (found == waiting.cend())
                continue;
            Kept k = *found;
            k.read = matching++;
            kept.push_back(std::move(k));
            waiting.erase(found);
            if (kept.size() >= size_t(2 * kJournalLines)) {
                std::sort(kept.begin(), kept.end(), oldestFirst);
                kept.resize(size_t(kJournalLines));
            }
        }
        // What this answer held outside the cursor's second was taken or passed over now.
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->time != at.end)
                it = waiting.erase(it);
            else
                ++it;
        }
    }
    // A second that never read the same twice kept what lies below it unread.
    if (reader.unsettled())
        return result;
    std::sort(kept.begin(), kept.end(), oldestFirst);
    if (kept.size() > size_t(kJournalLines))
        kept.resize(size_t(kJournalLines));
    result.available = true;
    result.more = int(matching - qint64(kept.size()));
    result.lines.reserve(qsizetype(kept.size()));
    for (const Kept &k : kept) {
        result.lines.append(
            {QDateTime::fromSecsSinceEpoch(k.time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
             LogWidget::statusName(k.entry.getThreatLevel()), k.entry.getMessage()});
    }
    return result;
}

int IncidentReport::paintWithJournal(QPagedPaintDevice *device, bool *gone)
{
    *gone = false;
    const QPointer<IncidentReport> self(this);
    const QPointer<QWidget> owner(dialog);
    // A dialog closed while the journal is read has been given up by the operator: as if it
    // had gone away, nothing is written and nothing is said.
    const bool shown = owner && owner->isVisible();
    const auto stopped = [self, owner, shown] {
        return !self || !owner || (shown && !owner->isVisible());
    };
    // Tiles the cache lacks may arrive while the journal request waits; none is waited for.
    auto prefetch =
        std::make_unique<mapsnapshot::TilePrefetch>(facts.points, kMapSize, tileTemplate());
    // Without a start the incident has no span: the sensor's whole history is no report's.
    const Journal journal = facts.start > 0 ? fetchJournal(service, facts.group, facts.sensorId,
                                                           facts.start, spanEnd(), stopped)
                                            : Journal();
    if (journal.gone || stopped()) {
        *gone = true;
        return 0;
    }
    BusyCursor busyCursor;
    reportpages::Content c = content();
    c.journalAvailable = journal.available;
    c.journal = journal.lines;
    c.journalMore = journal.more;
    const mapsnapshot::Picture picture =
        mapsnapshot::render(facts.points, kMapSize, kMapScale, tileTemplate());
    if (picture.points == 0) {
        c.mapLegend = QStringLiteral("Точек маршрута за время инцидента нет.");
    } else {
        c.map = picture.image;
        if (picture.tiles)
            c.mapAttribution = TileSourceStatus::instance()->attribution();
        else
            c.mapNote = tilesource::unavailableText();
        c.mapLegend = QStringLiteral("Точек маршрута: %1. Зелёное кольцо — начало маршрута, "
                                     "синее — конец.")
                          .arg(picture.points);
    }
    prefetch.reset();
    return reportpages::paint(device, c, chart);
}

bool IncidentReport::writePdf(const QString &fileName)
{
    bool gone = false;
    return writePdf(fileName, &gone);
}

bool IncidentReport::writePdf(const QString &fileName, bool *gone)
{
    *gone = false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QPdfWriter writer(&file);
    writer.setResolution(screenResolution(chart));
    setUpA4(writer);
    writer.setTitle(incidentName());
    writer.setCreator(QStringLiteral("TarnLocal " TARN_VERSION));
    const int pages = paintWithJournal(&writer, gone);
    // From here on only locals: the report may have gone away during the request.
    if (*gone || pages == 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool IncidentReport::writeGpx(const QString &fileName) const
{
    BusyCursor busyCursor;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!gpxwriter::write(file, incidentName(), facts.points, facts.times,
                          QStringLiteral("TarnLocal " TARN_VERSION))) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool IncidentReport::writeCsv(const QString &fileName) const
{
    if (!chart || chart->graphCount() == 0)
        return false;
    BusyCursor busyCursor;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!chartexport::writeCsv(*chart->graph(0)->data(), file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString IncidentReport::askFileName(const QString &title, const QString &suffix,
                                    const QString &filter)
{
    const QString proposed = proposedPath(suffix);
    QPointer<QFileDialog> files = new QFileDialog(dialog, title, proposed, filter);
    files->setAcceptMode(QFileDialog::AcceptSave);
    files->setFileMode(QFileDialog::AnyFile);
    files->setDefaultSuffix(suffix);
    files->selectFile(proposed);
    const int result = files->exec();
    // The dialog, and this report with it, may be gone now.
    if (!files)
        return {};
    const QString name = result == QDialog::Accepted ? files->selectedFiles().value(0) : QString();
    files->deleteLater();
    return name;
}

void IncidentReport::tellFailure(const QString &text)
{
    QMessageBox::critical(dialog, kErrorTitle, text);
}

void IncidentReport::savePdf()
{
    const reentry::BusyScope scope = busy.tryEnter();
    if (!scope)
        return;
    QPointer<IncidentReport> self(this);
    const QString fileName = askFileName(QStringLiteral("Сохранить отчёт"), QStringLiteral("pdf"),
                                         QStringLiteral("Документы PDF (*.pdf);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    bool gone = false;
    if (!writePdf(fileName, &gone) && !gone && self)
        tellFailure(QStringLiteral("Не удалось сохранить отчёт в файл."));
}

void IncidentReport::print()
{
    const reentry::BusyScope scope = busy.tryEnter();
    if (!scope)
        return;
    QPointer<IncidentReport> self(this);
    QPrinter printer(QPrinter::ScreenResolution);
    setUpA4(printer);
    printer.setDocName(incidentName());
    QPointer<QPrintDialog> printDialog = new QPrintDialog(&printer, dialog);
    printDialog->setWindowTitle(QStringLiteral("Печать отчёта"));
    const int result = printDialog->exec();
    if (printDialog)
        printDialog->deleteLater();
    if (!self || result != QDialog::Accepted)
        return;
    bool gone = false;
    const int pages = paintWithJournal(&printer, &gone);
    if (!gone && pages == 0 && self)
        tellFailure(QStringLiteral("Не удалось напечатать отчёт."));
}

void IncidentReport::saveGpx()
{
    const reentry::BusyScope scope = busy.tryEnter();
    if (!scope)
        return;
    QPointer<IncidentReport> self(this);
    const QString fileName = askFileName(QStringLiteral("Сохранить трек"), QStringLiteral("gpx"),
                                         QStringLiteral("Треки GPX (*.gpx);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    if (!writeGpx(fileName))
        tellFailure(QStringLiteral("Не удалось сохранить трек в файл."));
}

void IncidentReport::saveCsv()
{
    const reentry::BusyScope scope = busy.tryEnter();
    if (!scope)
        return;
    QPointer<IncidentReport> self(this);
    const QString fileName = askFileName(QStringLiteral("Сохранить данные"), QStringLiteral("csv"),
                                         QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    if (!writeCsv(fileName))
        tellFailure(QStringLiteral("Не удалось сохранить данные в файл."));
}
