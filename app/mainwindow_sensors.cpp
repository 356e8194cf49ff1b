#include "app/mainwindow.h"

#include "api/linkmonitor.h"
#include "api/sensorservice.h"
#include "ui_mainwindow.h"
#include "views/sensors/flowlayout.h"
#include "views/sensors/sensordialog.h"
#include "views/sensors/sensortexts.h"
#include "views/sensors/sensorwidget.h"

#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QTimer>

using namespace sensorsview;

namespace {
constexpr int kRefreshMs = 5000;
constexpr int kGroupRetryMs = 5000;

const QString kScrollAreaStyle = QStringLiteral(R"(QScrollArea {
    background: transparent;
    border: none;
}
QScrollBar:vertical {
    background: #ebebeb;
    width: 10px;
    border-radius: 5px;
}
QScrollBar::handle:vertical {
    background: #6d6d6d;
    border-radius: 5px;
    min-height: 20px;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
    background: transparent;
}
QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical {
    background: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: transparent;
})");

// Same text as the form's, so an empty field at start-up is not re-styled.
QString searchStyle(bool empty)
{
    return QStringLiteral(R"(QLineEdit {
    width: 778px;
    height: 60px;
    border: 2px solid #DCD174;
    font-family: Inter;
    font-size: 26px;
    font-weight: 400;
    line-height: 31.47px;
    text-align: left;
    background: #00000000;
    color: %1;
})")
        .arg(empty ? QStringLiteral("#a6a6a6") : QStringLiteral("#13385F"));
}
} // namespace

void MainWindow::SetupSensorTab()
{
    auto *scrollArea = new QScrollArea(this);
    scrollArea->setStyleSheet(kScrollAreaStyle);
    scrollArea->setWidgetResizable(true);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    widgetContainer = new QWidget(scrollArea);
    widgetContainer->setObjectName(QStringLiteral("widgetContainer"));
    widgetContainer->setStyleSheet(QStringLiteral("background: transparent;"));
    layout = new FlowLayout(widgetContainer, 10, 10, 10); // installs itself
    scrollArea->setWidget(widgetContainer);

    ui->sensorsLayout->addWidget(scrollArea);

    connect(ui->search, &QLineEdit::textChanged, this, &MainWindow::onSearchTextChanged);
    ui->showHiddenSelect->addItems({kYes, kNo});
    connect(ui->groupSelect, &QComboBox::currentIndexChanged, this, &MainWindow::onGroupSelected);
    connect(ui->showHiddenSelect, &QComboBox::currentIndexChanged, this,
            &MainWindow::onShowHiddenSelected);

    groupRetryTimer = new QTimer(this);
    groupRetryTimer->setObjectName(QStringLiteral("groupRetryTimer"));
    groupRetryTimer->setSingleShot(true);
    connect(groupRetryTimer, &QTimer::timeout, this, &MainWindow::loadSensorGroups);

    loadSensorGroups();
}

void MainWindow::startRefreshTimer()
{
    sensorsRefreshTimer = new QTimer(this);
    sensorsRefreshTimer->setObjectName(QStringLiteral("sensorsRefreshTimer"));
    connect(sensorsRefreshTimer, &QTimer::timeout, this, [this] {
        // With a device slower than the interval, a tick must not run inside the previous
        // one's wait; it is skipped, not made up for.
        const reentry::BusyScope tick = sensorsRefreshBusy.tryEnter();
        if (!tick) {
            linkMonitor->noteHeldBack();
            return;
        }
        if (ui->tabWidget->currentWidget() == ui->sensorsTab)
            updateDisplayedWidgets();
        TranslateUpdate();
        countNewIncidents();
    });
    sensorsRefreshTimer->start(kRefreshMs);
}

void MainWindow::loadSensorGroups()
{
    const QMap<QString, QString> groupsMap = sensorService->getLocalizedSensorGroups();
    if (groupsMap.isEmpty()) {
        groupRetryTimer->start(kGroupRetryMs);
        return;
    }
    groupRetryTimer->stop();

    ui->groupSelect->clear();
    // The first item fires currentIndexChanged(0), which loads that group at once.
    for (auto it = groupsMap.cbegin(); it != groupsMap.cend(); ++it) {
        if (it.key() == kSystemGroup)
            continue;
        ui->groupSelect->addItem(it.key(), it.value());
    }
    if (ui->groupSelect->count() > 0)
        loadSensors(ui->groupSelect->itemData(0).toString());
}

void MainWindow::loadSensors(const QString &group)
{
    const reentry::Ticket ticket = sensorUpdates.take();
    const QList<Sensor> sensors = sensorService->getSensors(group);
    // A newer load or refresh ran inside that wait and shows what is current now.
    if (!ticket.isCurrent())
        return;

    // A card's own press may be what runs this (its dialog waits in a nested loop), so
    // the cards leave the window now and are destroyed once that has unwound.
    for (SensorWidget *card : widgetContainer->findChildren<SensorWidget *>()) {
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    layout->clear();

    for (const Sensor &sensor : sensors) {
        if (sensor.id == kNameEntryId)
            continue;
        auto *card = new SensorWidget(widgetContainer, sensor);
        layout->addWidget(card);
        connect(card, &SensorWidget::clicked, this, &MainWindow::showSensorDialog);
    }
    widgetContainer->update();
}

void MainWindow::updateDisplayedWidgets()
{
    const reentry::Ticket ticket = sensorUpdates.take();
    const QString selectedGroup = ui->groupSelect->currentData().toString();

    bool failed = false;
    const QList<Sensor> sensors = sensorService->getSensors(selectedGroup, &failed);
    // Every change of group or filter during the wait ran a newer refresh, which has
    // already shown the operator's current choice: this older reply is dropped. The
    // filters are still read only now, as the operator has left them.
    if (!ticket.isCurrent())
        return;
    // A refresh that failed, however (no answer, an error status, a garbled body), leaves
    // the cards as they were, greyed while the link is lost, rather than an empty grid.
    if (failed)
        return;
    const bool showHidden = ui->showHiddenSelect->currentText() == kYes;
    const QString searchText = ui->search->text();

    // Built only after the request: a run nested inside that wait may have replaced the
    // cards. Nothing below waits, so the map stays valid to the end.
    const QList<SensorWidget *> allCards = widgetContainer->findChildren<SensorWidget *>();
    QHash<QString, SensorWidget *> existingWidgets;
    for (SensorWidget *card : allCards)
        existingWidgets.insert(card->sensorId(), card);

    // The grid is rebuilt in reply order, but a card that stays on screen is not hidden
    // and shown again on every tick: only cards left out at the end are hidden.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    QSet<SensorWidget *> placed;

    for (const Sensor &sensor : sensors) {
        if (sensor.id == kNameEntryId)
            continue;
        SensorWidget *card = existingWidgets.value(sensor.id);
        if (card) {
            card->setSensor(sensor);
        } else {
            card = new SensorWidget(widgetContainer, sensor);
            connect(card, &SensorWidget::clicked, this, &MainWindow::showSensorDialog);
        }

        const bool matchesHidden = showHidden || !sensor.isHide;
        const bool matchesSearch = sensor.name.contains(searchText, Qt::CaseInsensitive);
        if (matchesHidden && matchesSearch) {
            // A key the reply repeats moves its one card to the later place.
            if (placed.contains(card))
                layout->removeWidget(card);
            layout->addWidget(card);
            card->show();
            placed.insert(card);
        } else {
            card->hide();
        }
    }
    for (SensorWidget *card : allCards)
        if (!placed.contains(card))
            card->hide();
    widgetContainer->update();
}

void MainWindow::onGroupSelected(int index)
{
    Q_UNUSED(index)
    loadSensors(ui->groupSelect->currentData().toString());
    updateDisplayedWidgets();
}

void MainWindow::onShowHiddenSelected(int index)
{
    Q_UNUSED(index)
    updateDisplayedWidgets();
}

void MainWindow::onSearchTextChanged(const QString &text)
{
    const QString style = searchStyle(text.isEmpty());
    if (ui->search->styleSheet() != style)
        ui->search->setStyleSheet(style);
    updateDisplayedWidgets();
}

void MainWindow::showSensorDialog(SensorWidget *sensor)
{
    // The dialog reads the sensor's logs before it is shown, and the grid takes presses
    // meanwhile: one more would build a second dialog inside the first one's wait.
    const reentry::BusyScope opening = sensorDialogBusy.tryEnter();
    if (!opening)
        return;
    QPointer<SensorDialog> dialog = new SensorDialog(this, sensor, httpClient);
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &SensorDialog::resultReady, this, &MainWindow::onSensorDialogFinished);
    dialog->exec();
    delete dialog;
}

void MainWindow::onSensorDialogFinished(int result)
{
    switch (result) {
    case SensorDialog::NoSave:
    case SensorDialog::SaveSuccess:
        updateDisplayedWidgets();
        break;
    case SensorDialog::SaveError:
        QMessageBox::critical(nullptr, kErrorTitle, kSaveFailed);
        break;
    default:
        break;
    }
}
