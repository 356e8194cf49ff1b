/*
 * Saves the chart as a PNG picture or a CSV table, each through a QSaveFile, so a failed write is
 * cancelled and leaves any existing file untouched. The ask-and-save slots open a save dialog with
 * a path proposed in the home folder. They then call the matching save method and report a failure
 * in a message box. The picture is the plot's own rendering, with the cursor overlay painted on it
 * and the visible legend stacked above. The CSV holds one series through the single-column writer,
 * or every shown series through the joined writer, which merges their samples by time; both fill a
 * buffer and flush it in chunks.
 */
#include "views/chart/chartexport.h"

#include "views/chart/chartcontext.h"
#include "views/chart/chartcursor.h"
#include "views/chart/charttime.h"
#include "views/common/csv.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>

#include <qcustomplot.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");
// Flush threshold for the CSV buffer; the reserve adds some headroom for the row that crosses it.
constexpr qsizetype kCsvChunkBytes = 1 << 16;

} // namespace

ChartExport::ChartExport(const ChartContext &chart, QObject *parent)
    : QObject(parent)
    , chart(chart)
{}

bool ChartExport::savePng(const QString &fileName) const
{
    // Width and height 0 render at the plot's current size, and scale 1 at its pixel size.
    QPixmap picture = chart.plot->toPixmap(0, 0, 1.0);
    // The plot's rendering holds no cursor, so the overlay is painted on top to show the cursor as
    // on screen.
    if (chart.overlay) {
        QPainter painter(&picture);
        chartcursor::paintReadout(chart.overlay, &painter);
    }
    if (legendWidget && legendWidget->isVisible()) {
        // The legend tells which line is which: it goes above the plot, as on screen.
        const QPixmap legend = legendWidget->grab();
        // As wide as the wider of the two; the narrower one leaves a strip on its right, which the
        // white fill covers.
        QPixmap both(std::max(picture.width(), legend.width()), picture.height() + legend.height());
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, legend);
        painter.drawPixmap(0, legend.height(), picture);
        // The painter must end before `both` is copied into `picture`.
        painter.end();
        picture = both;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ChartExport::saveCsv(const QString &fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    // When the chart does not show several series, the graph given at construction is written in
    // the plain time,value layout.
    if (!chart.several()) {
        written = chartexport::writeCsv(*chart.graph->data(), file);
    } else {
        QList<chartexport::CsvColumn> columns;
        for (const ChartSeries &s : chart.shownSeries()) {
            // Example: name "Pressure" with unit "bar" gives "Pressure (bar)"; with no unit, the
            // name alone. Quoting is left to the writer.
            const QString header = s.unit.isEmpty()
                                       ? s.name
                                       : s.name + QStringLiteral(" (") + s.unit + QLatin1Char(')');
            columns.append({header, s.graph->data().data()});
        }
        written = chartexport::writeCsv(columns, file);
    }
    // A short write in either layout lands here: the temporary file is discarded and the target
    // stays as it was.
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString ChartExport::proposedPath(const QString &suffix) const
{
    // Every character other than a letter, digit, '-' or '.' becomes '_', so "group/key" gives
    // "group_key" and a '/' cannot turn the name into a path.
    QString name = chart.exportName;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("chart");
    return QDir::homePath() + QLatin1Char('/') + name + QLatin1Char('.') + suffix;
}

void ChartExport::askAndSavePng()
{
    // The dialog runs its own event loop, during which this object may be deleted; the guard tells
    // afterwards whether it still exists.
    QPointer<ChartExport> self(this);
    const QString fileName =
        QFileDialog::getSaveFileName(chart.plot->window(), QStringLiteral("Сохранить изображение"),
                                     proposedPath(QStringLiteral("png")),
                                     QStringLiteral("Изображения PNG (*.png);;Все файлы (*)"));
    // An empty name means the dialog was cancelled.
    if (!self || fileName.isEmpty())
        return;
    if (!savePng(fileName))
        QMessageBox::critical(chart.plot->window(), kErrorTitle,
                              QStringLiteral("Не удалось сохранить изображение в файл."));
}

void ChartExport::askAndSaveCsv()
{
    // Same guard as for the picture: the modal dialog may outlive this object.
    QPointer<ChartExport> self(this);
    const QString fileName = QFileDialog::getSaveFileName(
        chart.plot->window(), QStringLiteral("Экспорт данных в CSV"),
        proposedPath(QStringLiteral("csv")), QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    if (!saveCsv(fileName))
        QMessageBox::critical(chart.plot->window(), kErrorTitle,
                              QStringLiteral("Не удалось сохранить данные в файл."));
}

namespace chartexport {

bool writeCsv(const QCPGraphDataContainer &data, QIODevice &out)
{
    tzset(); // the zone as it is now, not as the C library first read it
    QByteArray chunk("time,value\n");
    chunk.reserve(kCsvChunkBytes + 256);
    charttime::IsoLocalWriter times;
    // Samples go out in the container's order, which is ascending by key.
    for (auto sample = data.constBegin(); sample != data.constEnd(); ++sample) {
        times.append(chunk, sample->key);
        chunk += ',';
        // The shortest text that reads back as the same double, e.g. 0.1 rather than
        // 0.10000000000000001.
        chunk += QByteArray::number(sample->value, 'g', QLocale::FloatingPointShortest);
        chunk += '\n';
        // Flush once the buffer passes the chunk size; a short write returns false so that the
        // caller cancels the file.
        if (chunk.size() >= kCsvChunkBytes) {
            if (out.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    // Writes the remainder, which is just the header for an empty container.
    return out.write(chunk) == chunk.size();
}

bool writeCsv(const QList<CsvColumn> &columns, QIODevice &out)
{
    tzset();
    // Only the series headers go through the CSV field writer; the fixed time header needs no
    // quoting.
    QByteArray chunk("time");
    for (const CsvColumn &column : columns) {
        chunk += ',';
        csv::appendField(chunk, column.header);
    }
    chunk += '\n';
    chunk.reserve(kCsvChunkBytes + 256);
    // One read position and one end per column, each advanced on its own, as in a merge of sorted
    // lists.
    std::vector<QCPGraphDataContainer::const_iterator> at;
    std::vector<QCPGraphDataContainer::const_iterator> ends;
    for (const CsvColumn &column : columns) {
        at.push_back(column.data->constBegin());
        ends.push_back(column.data->constEnd());
    }
    const size_t n = at.size();
    charttime::IsoLocalWriter times;
    std::vector<char> present(n, 0);
    for (;;) {
        // The earliest time any column has left; a time that is not a number counts as
        // equal to any other, so that every column still moves on.
        bool any = false;
        double key = 0.0;
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == ends[i])
                continue;
            if (!any || at[i]->key < key)
                key = at[i]->key;
            any = true;
        }
        if (!any)
            break;
        // A column takes part in this row when its next key equals the row's key. Example: keys
        // {1,2} and {2,3} give rows 1 (first only), 2 (both) and 3 (second only). Keys {5,5} and
        // {5} give a row at 5 with both, then a second row at 5 with the first only.
        for (size_t i = 0; i < n; ++i)
            present[i] = at[i] != ends[i] && !(at[i]->key < key) && !(key < at[i]->key);
        times.append(chunk, key);
        // Every column gets its comma, so an absent sample leaves an empty cell and the columns
        // stay aligned.
        for (size_t i = 0; i < n; ++i) {
            chunk += ',';
            if (present[i]) {
                chunk += QByteArray::number(at[i]->value, 'g', QLocale::FloatingPointShortest);
                // Only columns written in this row advance. At least one always does (the one that
                // set the key, or every column when that key is not a number), so the loop ends.
                ++at[i];
            }
        }
        chunk += '\n';
        if (chunk.size() >= kCsvChunkBytes) {
            if (out.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return out.write(chunk) == chunk.size();
}

} // namespace chartexport
