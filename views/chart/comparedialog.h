#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QTreeWidgetItem;
class Ui_CompareDialog;

// "Датчики на графике": which sensors the statistics chart compares. Its first series is
// always on it; up to SeriesSet::kMaxSeries - 1 others may be checked.
class CompareDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompareDialog)

public:
    struct Sensor
    {
        QString id;    // "group/sensor"
        QString group; // display names, as in the drop-down
        QString name;
    };

    // `sensors` in the drop-down's order; `first` is the chart's first series (the
    // drop-down's sensor until it is shown), `added` the others on the chart now.
    CompareDialog(const QList<Sensor> &sensors, const QString &first, const QStringList &added,
                  QWidget *parent = nullptr);
    ~CompareDialog() override;

    // The checked sensors but the first: those on the chart before keep their order, the
    // newly checked follow in the list's order.
    QStringList chosen() const;

private:
    void onItemChanged(QTreeWidgetItem *item, int column);
    void applySearch(const QString &text);
    void updateLimit();
    QList<QTreeWidgetItem *> sensorItems() const;

    Ui_CompareDialog *ui = nullptr;
    QString firstId;
    QStringList before;
};
