#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QCPGraphData;
class QIODevice;
class QWidget;
struct ChartContext;
template <class DataType> class QCPDataContainer;
using QCPGraphDataContainer = QCPDataContainer<QCPGraphData>;

// The chart taken away as a file: its picture (PNG) or its data (CSV).
class ChartExport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartExport)

public:
    ChartExport(const ChartContext &chart, QObject *parent);

    // Shown above the plot: taken into the saved picture while visible.
    void setLegend(QWidget *legend) { legendWidget = legend; }

    // Atomic writes: on failure an existing file stays as it was.
    bool savePng(const QString &fileName) const;
    bool saveCsv(const QString &fileName) const;

    // Ask the operator for a file, then save; a box tells of a failure.
    void askAndSavePng();
    void askAndSaveCsv();

private:
    QString proposedPath(const QString &suffix) const;

    const ChartContext &chart;
    QWidget *legendWidget = nullptr;
};

namespace chartexport {

// Every sample, "time,value" lines after that header, UTF-8; values round-trip exactly.
// False when the device refused part of it.
bool writeCsv(const QCPGraphDataContainer &data, QIODevice &out);

// One column of a joined export.
struct CsvColumn
{
    QString header; // written as CSV requires (quoted when it holds a comma, quote or newline)
    const QCPGraphDataContainer *data = nullptr;
};
// Several series side by side: "time" and one column per series, one row per distinct time
// of any series in ascending order, an empty cell where a series has no sample at that
// time. A series with two samples at one time gets a second row for it, so every sample is
// written.
bool writeCsv(const QList<CsvColumn> &columns, QIODevice &out);

} // namespace chartexport
