/*
 * Shows every sensor in a checkable tree under its group, with the chart's first series checked
 * and locked, and returns the others that were checked. After each check change, updateLimit
 * disables the unchecked sensors once SeriesSet::kMaxSeries are checked, so no more can be added.
 * applySearch hides sensors and groups that match neither by name. Signals of the tree are blocked
 * while it is filled and while flags change, so those changes never call onItemChanged again.
 */
#include "views/chart/comparedialog.h"

#include "ui_comparedialog.h"
#include "views/chart/seriesset.h"

#include <QSignalBlocker>

namespace {
constexpr int kIdRole = Qt::UserRole;
} // namespace

CompareDialog::CompareDialog(const QList<Sensor> &sensors, const QString &first,
                             const QStringList &added, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_CompareDialog)
    , firstId(first)
    , before(added)
{
    ui->setupUi(this);
    {
        const QSignalBlocker quiet(ui->sensorTree);
        QTreeWidgetItem *group = nullptr;
        for (const Sensor &sensor : sensors) {
            // A new group item starts whenever the group name differs from the previous sensor's,
            // so a group that comes back later in `sensors` appears as a second group item.
            if (!group || group->text(0) != sensor.group) {
                group = new QTreeWidgetItem(ui->sensorTree, QStringList{sensor.group});
                // Group rows are enabled but have no check box.
                group->setFlags(Qt::ItemIsEnabled);
                group->setExpanded(true);
            }
            auto *item = new QTreeWidgetItem(group, QStringList{sensor.name});
            item->setData(0, kIdRole, sensor.id);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            const bool isFirst = sensor.id == first;
            item->setCheckState(0,
                                isFirst || added.contains(sensor.id) ? Qt::Checked : Qt::Unchecked);
            // The first series is the chart's own; it cannot be unchecked here.
            if (isFirst)
                item->setFlags(Qt::ItemIsUserCheckable);
        }
    }
    // Applies the limit to the sensors checked from the start.
    updateLimit();
    connect(ui->sensorTree, &QTreeWidget::itemChanged, this, &CompareDialog::onItemChanged);
    connect(ui->searchSensors, &QLineEdit::textChanged, this, &CompareDialog::applySearch);
    connect(ui->showButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CompareDialog::~CompareDialog()
{
    delete ui;
}

// Only the second level holds sensors; the top-level rows are groups.
QList<QTreeWidgetItem *> CompareDialog::sensorItems() const
{
    QList<QTreeWidgetItem *> items;
    for (int g = 0; g < ui->sensorTree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = ui->sensorTree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            items.append(group->child(i));
    }
    return items;
}

// With `before` = [b, c] and the tree checking a, c and d in that order, the result is [c, a, d];
// b is gone because it was unchecked.
QStringList CompareDialog::chosen() const
{
    QStringList checked;
    for (QTreeWidgetItem *item : sensorItems()) {
        const QString id = item->data(0, kIdRole).toString();
        if (id != firstId && item->checkState(0) == Qt::Checked)
            checked.append(id);
    }
    QStringList result;
    for (const QString &id : before)
        if (checked.contains(id))
            result.append(id);
    for (const QString &id : std::as_const(checked))
        if (!result.contains(id))
            result.append(id);
    return result;
}

void CompareDialog::onItemChanged(QTreeWidgetItem *, int)
{
    updateLimit();
}

void CompareDialog::updateLimit()
{
    // setFlags makes the tree emit itemChanged, which would call this method again from inside
    // itself.
    const QSignalBlocker quiet(ui->sensorTree);
    const QList<QTreeWidgetItem *> items = sensorItems();
    int checked = 0;
    for (QTreeWidgetItem *item : items)
        checked += item->checkState(0) == Qt::Checked ? 1 : 0;
    // The first series is counted too, since it is always checked.
    const bool full = checked >= SeriesSet::kMaxSeries;
    for (QTreeWidgetItem *item : items) {
        if (item->data(0, kIdRole).toString() == firstId)
            continue;
        // Checked sensors stay enabled even when the limit is reached, so one can be unchecked to
        // free a place.
        const bool enabled = !full || item->checkState(0) == Qt::Checked;
        item->setFlags(enabled ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable
                               : Qt::ItemIsUserCheckable);
    }
    ui->limitNote->setVisible(full);
}

void CompareDialog::applySearch(const QString &text)
{
    // An empty needle is found in every text, so clearing the search shows everything.
    const QString needle = text.trimmed();
    for (int g = 0; g < ui->sensorTree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = ui->sensorTree->topLevelItem(g);
        // A group whose name matches shows all of its sensors.
        const bool groupMatches = group->text(0).contains(needle, Qt::CaseInsensitive);
        bool any = false;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem *item = group->child(i);
            const bool shown = groupMatches || item->text(0).contains(needle, Qt::CaseInsensitive);
            item->setHidden(!shown);
            any = any || shown;
        }
        group->setHidden(!any);
    }
}
