#include "views/statistics/incidentreport.h"

#include "api/journalservice.h"
#include "api/sensorservice.h"
#include "app/utils.h"
#include "views/chart/chartexport.h"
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
    c.incident.append({QStringLiteral("Начало"), facts.startText});
    c.incident.append({QStringLiteral("Конец"), facts.endText.isEmpty()
                                                    ? QStringLiteral("Инцидент еще не закончился")
                                                    : facts.endText});
    c.incident.append(
        {QStringLiteral("Длительность"),
         facts.start != 0 ? f::durationText(double(end - facts.start)) : QStringLiteral("—")});
    const f::Figures figures =
        f::over(facts.series, double(facts.start), double(end), facts.limits);
    if (figures.samples > 0) {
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

IncidentReport::Journal IncidentReport::fetchJournal(SensorService *service, const QString &group,
                                                     const QString &sensorId, qint64 start,
                                                     qint64 end)
{
    JournalService journal(service->client());
    Checked<QList<LogsR>> page =
        journal.fetchLogs({{group, {sensorId}}}, {}, false, start, end, 1, kJournalReadLimit);
    Journal result;
    if (page.state != ReplyState::Usable)
        return result;
    result.available = true;
    QList<LogsR> &entries = page.value;
    // The device pages newest first; a report reads oldest first. Entries without a time last.
    std::stable_sort(entries.begin(), entries.end(), [](const LogsR &a, const LogsR &b) {
        const std::optional<qint64> ta = a.getEpochTime();
        const std::optional<qint64> tb = b.getEpochTime();
        if (!ta || !tb)
            return ta.has_value() && !tb.has_value();
        return *ta < *tb;
    });
    const int shown = int(std::min<qsizetype>(entries.size(), kJournalLines));
    result.more = int(entries.size()) - shown;
    result.lines.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        const LogsR &e = entries.at(i);
        const std::optional<qint64> t = e.getEpochTime();
        result.lines.append(
            {t ? QDateTime::fromSecsSinceEpoch(*t).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
               : QString(),
             LogWidget::statusName(e.getThreatLevel()), e.getMessage()});
    }
    return result;
}

int IncidentReport::paintWithJournal(QPagedPaintDevice *device, bool *gone)
{
    *gone = false;
    QPointer<IncidentReport> self(this);
    // Tiles the cache lacks may arrive while the journal request waits; none is waited for.
    auto prefetch =
        std::make_unique<mapsnapshot::TilePrefetch>(facts.points, kMapSize, tileTemplate());
    const Journal journal =
        fetchJournal(service, facts.group, facts.sensorId, facts.start, spanEnd());
    if (!self) {
        *gone = true;
        return 0;
    }
    BusyCursor busyCursor;
    reportpages::Content c = content();
    c.journalAvailable = journal.available;
    c.journal = journal.lines;
    c.journalMore = journal.more;
    if (facts.points.isEmpty()) {
        c.mapLegend = QStringLiteral("Точек маршрута за время инцидента нет.");
    } else {
        const mapsnapshot::Picture picture =
            mapsnapshot::render(facts.points, kMapSize, kMapScale, tileTemplate());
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
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QPdfWriter writer(&file);
    writer.setResolution(screenResolution(chart));
    setUpA4(writer);
    writer.setTitle(incidentName());
    writer.setCreator(QStringLiteral("TarnLocal " TARN_VERSION));
    bool gone = false;
    const int pages = paintWithJournal(&writer, &gone);
    // From here on only locals: the report may have gone away during the request.
    if (gone || pages == 0) {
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
    if (!writePdf(fileName) && self)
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
