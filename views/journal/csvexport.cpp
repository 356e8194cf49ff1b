#include "views/journal/csvexport.h"

#include "api/alarmsettings.h"
#include "api/alarmsservice.h"
#include "api/journalservice.h"
#include "api/journalsettings.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <memory>

namespace csvexport {

const QString kButtonText = QStringLiteral("Экспорт в CSV…");
const QString kCountingText = QStringLiteral("Подсчёт записей…");

QString receivedText(qsizetype received, qsizetype total)
{
    return QStringLiteral("Получено %1 из %2").arg(received).arg(total);
}

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");
const QString kSuccessTitle = QStringLiteral("Успех");
const QString kFileFilter = QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)");
const QString kUnusableText =
    QStringLiteral("Устройство прислало ответ без записей. Экспорт остановлен, файл не записан.");
const QString kWriteFailedText = QStringLiteral("Не удалось записать файл CSV.");
const QString kEndlessText = QStringLiteral(
    "Устройство не заканчивает список записей. Экспорт остановлен, файл не записан.");

// The frame shows where the dialog ends over the white list also where no window manager
// draws one.
const QString kDialogStyle =
    QStringLiteral(R"(QProgressDialog { background: #ffffff; border: 2px solid #DCD174; }
QLabel { color: #13385F; font-family: Inter; font-size: 20px; }
QProgressBar {
    border: 2px solid #DCD174;
    border-radius: 5px;
    background: #ffffff;
    color: #13385F;
    font-family: Inter;
    font-size: 16px;
    text-align: center;
    min-height: 28px;
}
QProgressBar::chunk { background: #13385F; }
QPushButton {
    border: 1px solid #13385F;
    border-radius: 5px;
    background: #ffffff;
    color: #13385F;
    font-family: Inter;
    font-size: 20px;
    font-weight: 500;
    min-width: 140px;
    min-height: 40px;
}
QPushButton:hover { background: #e0f2f7; border-color: #1A4A73; color: #1A4A73; }
QPushButton:pressed { background: #102E47; border-color: #102E47; color: white; })");

class ExportProgress : public QProgressDialog
{
public:
    ExportProgress(QWidget *window, const QString &title)
        : QProgressDialog(window)
        , text(new QLabel(kCountingText))
        , bar(new QProgressBar)
    {
        setWindowTitle(title);
        setWindowModality(Qt::WindowModal);
        setAutoReset(false);
        setStyleSheet(kDialogStyle);
        setMinimumWidth(560);
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setLabel(text);
        bar->setRange(0, 0);
        setBar(bar);
        auto *cancel = new QPushButton(QStringLiteral("Отмена"));
        cancel->setObjectName(QStringLiteral("exportCancel"));
        setCancelButton(cancel);
        // Escape rejects the dialog without cancelling it.
        connect(this, &QDialog::rejected, this, &QProgressDialog::cancel);
    }

    void showReceived(qsizetype received, qsizetype total)
    {
        // Entries listed late may bring more than the count said at the start.
        const qsizetype shownTotal = std::max(received, total);
        text->setText(receivedText(received, shownTotal));
        // The bar itself, not setValue(): that would also spin the event loop.
        const int scale = int(std::min<qsizetype>(shownTotal, std::numeric_limits<int>::max()));
        bar->setRange(0, std::max(scale, 1));
        bar->setValue(int(std::min<qsizetype>(received, scale)));
    }

private:
    QLabel *text;
    QProgressBar *bar;
};

// A sound device answers each request with at least one entry not yet taken, or moves the
// cursor past a second it has finished, about twice per entry at worst (one entry a page);
// a second paged by number is read at least twice, so four times per entry at worst. One
// that keeps answering beyond that never ends its list.
qint64 requestLimit(int total)
{
    return 5 * qint64(total) + 16;
}
// How often the count is asked again before a list that does not end is given up.
constexpr int kRecounts = 3;

} // namespace

Source journalSource(JournalService *service, const JournalSettings &query,
                     const TranslateMap &names)
{
    Source source;
    source.title = QStringLiteral("Экспорт журнала в CSV");
    source.filePrefix = QStringLiteral("journal");
    source.doneText = QStringLiteral("Журнал сохранён в файл. Записей: %1.");
    source.header = exportrows::journalHeader();
    source.end = query.end_time;
    // Read by time whatever the tab's order (entries age out of a level order, which has no
    // bound to read by); the file gets the tab's order by a sort.
    source.byLevel = query.cmp;
    source.count = [service, query] {
        return service->countLogs(query.groupsWithSensors, query.status, query.start_time,
                                  query.end_time);
    };
    source.page = [service, query, names](const exportrows::PageRequest &at) {
        const Checked<QList<LogsR>> logs =
            service->fetchLogs(query.groupsWithSensors, query.status, false, query.start_time,
                               at.end, at.page, at.size);
        Checked<QList<exportrows::Row>> rows{logs.state, {}};
        rows.value.reserve(logs.value.size());
        for (const LogsR &entry : logs.value)
            rows.value.append(exportrows::journalRow(entry, names));
        return rows;
    };
    return source;
}

Source incidentsSource(AlarmsService *service, const AlarmSettings &query,
                       const TranslateMap &names)
{
    Source source;
    source.title = QStringLiteral("Экспорт инцидентов в CSV");
    source.filePrefix = QStringLiteral("incidents");
    source.doneText = QStringLiteral("Инциденты сохранены в файл. Инцидентов: %1.");
    source.header = exportrows::incidentsHeader();
    // An incident is listed for every interval it overlaps: the end bound is on its start.
    source.end = query.end_time;
    source.laterCopyWins = true;
    source.count = [service, query] {
        return service->countAlarms(query.groupsWithSensors, query.start_time, query.end_time);
    };
    source.page = [service, query, names](const exportrows::PageRequest &at) {
        const Checked<QList<AlarmR>> alarms = service->fetchAlarms(
            query.groupsWithSensors, query.start_time, at.end, at.page, at.size);
        Checked<QList<exportrows::Row>> rows{alarms.state, {}};
        rows.value.reserve(alarms.value.size());
        for (const AlarmR &incident : alarms.value)
            rows.value.append(exportrows::incidentRow(incident, names));
        return rows;
    };
    return source;
}

QString proposedPath(const QString &prefix)
{
    return QDir::homePath() + QLatin1Char('/') + prefix + QLatin1Char('-') +
           QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".csv");
}

QString askFileName(QWidget *window, const Source &source)
{
    return QFileDialog::getSaveFileName(window, source.title, proposedPath(source.filePrefix),
                                        kFileFilter);
}

Result run(QWidget *window, const Source &source, const QString &fileName)
{
    const QPointer<QWidget> owner(window);
    const QPointer<ExportProgress> progress(new ExportProgress(window, source.title));
    // Deleted at once: none of its handlers is on the stack here, and a dialog left for
    // deleteLater would show itself again once its own show timer ran out.
    const auto closeProgress = qScopeGuard([progress] { delete progress.data(); });
    progress->show();

    Result result;
    const auto stopped = [&] { return !owner || !progress || progress->wasCanceled(); };
    const auto unusable = [&] {
        QMessageBox::critical(owner, kErrorTitle, kUnusableText);
        return result;
    };

    const Checked<int> amount = source.count();
    if (stopped()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (amount.state == ReplyState::Failed)
        return result;
    if (amount.state == ReplyState::Unusable)
        return unusable();
    const int total = amount.value;
    progress->showReceived(0, total);

    // Held until the file is written, then given back before any box waits.
    auto rows =
        std::make_unique<exportrows::CursorReader>(source.end, kPageSize, source.laterCopyWins);
    qint64 limit = requestLimit(total);
    int recounts = 0;
    for (qint64 asked = 0; !rows->finished(); ++asked) {
        if (asked == limit && recounts < kRecounts) {
            // A busy device may hold far more than it counted at the start: its own count
            // now decides whether the list is still ending. Bounded, since a device may lie.
            ++recounts;
            const Checked<int> again = source.count();
            if (stopped()) {
                result.outcome = Outcome::Cancelled;
                return result;
            }
            if (again.state == ReplyState::Failed)
                return result;
            if (again.state == ReplyState::Unusable) {
                rows.reset();
                return unusable();
            }
            if (again.value > rows->rows())
                limit = asked + requestLimit(again.value);
        }
        if (asked == limit) {
            rows.reset();
            progress->hide();
            QMessageBox::critical(owner, kErrorTitle, kEndlessText);
            return result;
        }
        Checked<QList<exportrows::Row>> fetched = source.page(rows->next());
        if (stopped()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        if (fetched.state == ReplyState::Failed)
            return result;
        if (fetched.state == ReplyState::Unusable) {
            rows.reset();
            return unusable();
        }
        rows->take(fetched.value);
        // The page is in `rows` now; its records go before the next wait.
        fetched.value = {};
        progress->showReceived(rows->rows(), total);
    }
    if (rows->unsettled()) {
        rows.reset();
        progress->hide();
        QMessageBox::critical(owner, kErrorTitle, kEndlessText);
        return result;
    }
    result.rows = rows->rows();

    QSaveFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         rows->writeTo(file, source.header, source.byLevel) && file.commit();
    rows.reset();
    progress->hide();
    if (!written) {
        file.cancelWriting();
        QMessageBox::critical(owner, kErrorTitle, kWriteFailedText);
        return result;
    }
    result.outcome = Outcome::Written;
    QMessageBox::information(owner, kSuccessTitle, source.doneText.arg(result.rows));
    return result;
}

} // namespace csvexport
