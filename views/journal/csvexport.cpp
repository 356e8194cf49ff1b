#include "views/journal/csvexport.h"

#include "api/alarmsettings.h"
#include "api/alarmsservice.h"
#include "api/journalservice.h"
#include "api/journalsettings.h"
#include "views/journal/pagedlist.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStyle>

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

QString repeatsText(qsizetype repeats)
{
    return QStringLiteral("Пока шёл экспорт, пришли новые записи и страницы сдвинулись; "
                          "повторы записаны один раз: %1")
        .arg(repeats);
}

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");
const QString kSuccessTitle = QStringLiteral("Успех");
const QString kFileFilter = QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)");
const QString kUnusableText =
    QStringLiteral("Устройство прислало ответ без записей. Экспорт остановлен, файл не записан.");
const QString kWriteFailedText = QStringLiteral("Не удалось записать файл CSV.");

// The frame shows where the dialog ends over the white list also where no window manager
// draws one.
const QString kDialogStyle =
    QStringLiteral(R"(QProgressDialog { background: #ffffff; border: 2px solid #DCD174; }
QLabel { color: #13385F; font-family: Inter; font-size: 20px; }
QLabel#exportNote { font-size: 16px; }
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

// A progress dialog with a note under its bar. QProgressDialog places its label, bar and
// button itself, with the label taking the height left above the bar; the note gets room
// below the bar by moving the two up.
class ExportProgress : public QProgressDialog
{
public:
    ExportProgress(QWidget *window, const QString &title)
        : QProgressDialog(window)
        , text(new QLabel(kCountingText))
        , bar(new QProgressBar)
        , note(new QLabel(this))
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
        note->setObjectName(QStringLiteral("exportNote"));
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Escape rejects the dialog without cancelling it.
        connect(this, &QDialog::rejected, this, &QProgressDialog::cancel);
    }

    void showReceived(qsizetype received, qsizetype total, qsizetype repeats)
    {
        // New entries may bring more than the count said at the start.
        const qsizetype shownTotal = std::max(received, total);
        text->setText(receivedText(received, shownTotal));
        // The bar itself, not setValue(): that would also spin the event loop.
        const int scale = int(std::min<qsizetype>(shownTotal, std::numeric_limits<int>::max()));
        bar->setRange(0, std::max(scale, 1));
        bar->setValue(int(std::min<qsizetype>(received, scale)));
        if (repeats > 0)
            note->setText(repeatsText(repeats));
    }

    QSize sizeHint() const override
    {
        const QSize base = QProgressDialog::sizeHint();
        return {base.width(), base.height() + noteRoom()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QProgressDialog::resizeEvent(event);
        placeNote();
    }
    void changeEvent(QEvent *event) override
    {
        QProgressDialog::changeEvent(event);
        if (event->type() == QEvent::StyleChange)
            placeNote();
    }

private:
    int spacing() const
    {
        return std::max(0, style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this));
    }
    // Two lines, whether or not a note is shown, so that the dialog keeps its size.
    int noteRoom() const { return 2 * note->fontMetrics().lineSpacing() + spacing(); }

    void placeNote()
    {
        const int room = noteRoom();
        const QRect label = text->geometry();
        text->setGeometry(label.adjusted(0, 0, 0, -std::min(room, label.height())));
        const QRect barRect = bar->geometry().translated(0, -room);
        bar->setGeometry(barRect);
        note->setGeometry(barRect.left(), barRect.bottom() + 1 + spacing(), barRect.width(),
                          room - spacing());
    }

    QLabel *text;
    QProgressBar *bar;
    QLabel *note;
};

// Pages until the device's end (a short page), but no further than the count and one
// more entry per repeat: a repeat is an entry that new ones pushed along, and the count's
// last entries have moved as far. At most as many repeats as the count are believed, so
// a device that sends the same full page forever still comes to an end.
qint64 lastPage(int total, qsizetype repeats)
{
    const qint64 entries = qint64(total) + std::min<qint64>(repeats, total);
    return (entries + pagedlist::kPageSize - 1) / pagedlist::kPageSize;
}

} // namespace

Source journalSource(JournalService *service, const JournalSettings &query,
                     const TranslateMap &names)
{
    Source source;
    source.title = QStringLiteral("Экспорт журнала в CSV");
    source.filePrefix = QStringLiteral("journal");
    source.doneText = QStringLiteral("Журнал сохранён в файл. Записей: %1.");
    source.header = exportrows::journalHeader();
    source.count = [service, query] {
        return service->countLogs(query.groupsWithSensors, query.status, query.start_time,
                                  query.end_time);
    };
    source.page = [service, query, names](int page) {
        const Checked<QList<LogsR>> logs =
            service->fetchLogs(query.groupsWithSensors, query.status, query.cmp, query.start_time,
                               query.end_time, page, pagedlist::kPageSize);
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
    source.laterCopyWins = true;
    source.count = [service, query] {
        return service->countAlarms(query.groupsWithSensors, query.start_time, query.end_time);
    };
    source.page = [service, query, names](int page) {
        const Checked<QList<AlarmR>> alarms = service->fetchAlarms(
            query.groupsWithSensors, query.start_time, query.end_time, page, pagedlist::kPageSize);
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
    progress->showReceived(0, total, 0);

    // Held until the file is written, then given back before any box waits.
    auto rows = std::make_unique<exportrows::Collector>(source.laterCopyWins);
    for (int page = 1; page <= lastPage(total, rows->repeats()); ++page) {
        Checked<QList<exportrows::Row>> fetched = source.page(page);
        if (stopped()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        if (fetched.state == ReplyState::Failed)
            return result;
        if (fetched.state == ReplyState::Unusable)
            return unusable();
        rows->addPage(fetched.value);
        const qsizetype received = fetched.value.size();
        // The page is in `rows` now; its records go before the next wait.
        fetched.value = {};
        progress->showReceived(rows->rows(), total, rows->repeats());
        if (received < pagedlist::kPageSize)
            break;
    }
    result.rows = rows->rows();
    result.repeats = rows->repeats();

    QSaveFile file(fileName);
    const bool written =
        file.open(QIODevice::WriteOnly) && rows->writeTo(file, source.header) && file.commit();
    rows.reset();
    progress->hide();
    if (!written) {
        file.cancelWriting();
        QMessageBox::critical(owner, kErrorTitle, kWriteFailedText);
        return result;
    }
    result.outcome = Outcome::Written;
    QString done = source.doneText.arg(result.rows);
    if (result.repeats > 0)
        done += QLatin1Char('\n') + repeatsText(result.repeats) + QLatin1Char('.');
    QMessageBox::information(owner, kSuccessTitle, done);
    return result;
}

} // namespace csvexport
