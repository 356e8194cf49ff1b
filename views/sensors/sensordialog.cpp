/*
 * Edits one sensor's settings and its log texts. The editors are filled from a copy of the card's
 * record and from logs fetched once through SensorLogService. Two working copies, sensorC and
 * sensorLogsC, follow every editor through its change signal. Save shows the working copy on the
 * card, writes both copies through SaveSensorService and reports the outcome with resultReady; a
 * close through closeEvent without a successful save reports NoSave. While a save runs, reject and
 * closeEvent refuse to close and a second Save press is ignored.
 */
#include "views/sensors/sensordialog.h"

#include "api/savesensorservice.h"
#include "api/sensorlogervice.h"
#include "views/sensors/sensortexts.h"
#include "views/sensors/sensorwidget.h"

#include "ui_sensordialog.h"

#include <QCloseEvent>

#include <cmath>
#include <limits>

using sensorsview::kNo;
using sensorsview::kYes;

namespace {
const QString &yesNo(bool value)
{
    return value ? kYes : kNo;
}

// A point as decimal separator whatever the locale; anything else, and values JSON
// cannot carry (inf, nan), count as 0.
double parseNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}
} // namespace

SensorDialog::SensorDialog(QWidget *parent, SensorWidget *sensor, HttpClient *httpClient)
    : QDialog(parent)
    , _httpClient(httpClient)
    , sensorWidget(sensor)
    , ui(new Ui::SensorDialog)
{
    ui->setupUi(this);

    // One copy up front: the card may be refreshed or deleted while the logs are read,
    // and the editors and the working copy must start from the same record.
    const Sensor record = sensor->getSensor();

    // All three boxes get the same two choices; setCurrentText then selects the one matching the
    // record.
    for (QComboBox *box : {ui->isBooled, ui->isAlarm, ui->isVisible})
        box->addItems({kYes, kNo});
    ui->isBooled->setCurrentText(yesNo(record.isBooled));
    ui->isAlarm->setCurrentText(yesNo(record.isAlarmEnabled));
    ui->isVisible->setCurrentText(yesNo(record.isHide));

    ui->nameHeader->setText(record.id);
    ui->name->setText(record.name);
    ui->unitName->setText(record.unitName);
    ui->alarmLow->setText(QString::number(record.alarmLowerBound, 'g', 6));
    ui->alarmUp->setText(QString::number(record.alarmUpperBound, 'g', 6));
    ui->alarmCooldown->setText(QString::number(record.alarmCooldown));

    // The logs are fetched here, once; the constructor returns only after getSensorLog does.
    SensorLogService logService(_httpClient);
    sensorLogs = logService.getSensorLog(record.id);

    // The working copies start equal to what the editors show, so saving without edits writes the
    // values as loaded.
    sensorC = record;
    sensorLogsC = sensorLogs;

    ui->logError->setText(sensorLogs.getLogError());
    ui->logManual->setText(sensorLogs.getLogManual());
    ui->logHugeError->setText(sensorLogs.getLogHugeError());
    ui->alarmSleepage->setText(QString::number(sensorLogs.getAlarmSleepage()));

    // Connected only now so that filling the editors changes nothing.
    connect(ui->cancelButton, &QPushButton::clicked, this, [this] {
        // Marks the dialog as not saved, so closeEvent reports NoSave.
        isSavingSuccess = false;
        close();
    });
    connect(ui->saveButton, &QPushButton::clicked, this, &SensorDialog::onSaveButtonClicked);
    connect(ui->isBooled, &QComboBox::currentTextChanged, this, &SensorDialog::onIsBooledChanged);
    connect(ui->isAlarm, &QComboBox::currentTextChanged, this, &SensorDialog::onIsAlarmChanged);
    connect(ui->isVisible, &QComboBox::currentTextChanged, this, &SensorDialog::onIsVisibleChanged);
    connect(ui->name, &QLineEdit::textChanged, this, &SensorDialog::onNameChanged);
    connect(ui->unitName, &QLineEdit::textChanged, this, &SensorDialog::onUnitNameChanged);
    connect(ui->alarmLow, &QLineEdit::textChanged, this, &SensorDialog::onAlarmLowChanged);
    connect(ui->alarmUp, &QLineEdit::textChanged, this, &SensorDialog::onAlarmUpChanged);
    connect(ui->alarmCooldown, &QLineEdit::textChanged, this,
            &SensorDialog::onAlarmCooldownChanged);
    connect(ui->alarmSleepage, &QLineEdit::textChanged, this,
            &SensorDialog::onAlarmSleepageChanged);
    connect(ui->logError, &QTextEdit::textChanged, this, &SensorDialog::onLogErrorChanged);
    connect(ui->logManual, &QTextEdit::textChanged, this, &SensorDialog::onLogManualChanged);
    connect(ui->logHugeError, &QTextEdit::textChanged, this, &SensorDialog::onLogHugeErrorChanged);
}

SensorDialog::~SensorDialog()
{
    delete ui;
}

double SensorDialog::thresholdFromText(const QString &text)
{
    return parseNumber(text);
}

int SensorDialog::cooldownFromText(const QString &text)
{
    // Truncated toward zero, and held inside the range the device stores.
    const double value = std::trunc(parseNumber(text));
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // Example: "12.9" gives 12, "-3.7" gives -3, and "1e20" gives INT_MAX.
    return int(qBound(lowest, value, highest));
}

int SensorDialog::repeatIntervalFromText(const QString &text)
{
    bool ok = false;
    // Whole base-10 numbers only: "1.5" gives 0, unlike the cooldown, which truncates it.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

void SensorDialog::reject()
{
    // Escape and the reject path do nothing while a save is in progress.
    if (saving.isBusy())
        return;
    QDialog::reject();
}

void SensorDialog::closeEvent(QCloseEvent *event)
{
    if (saving.isBusy()) {
        // The window stays open; the save in progress decides how it closes.
        event->ignore();
        return;
    }
    // A successful save has already reported SaveSuccess, so only other closes report NoSave.
    if (!isSavingSuccess)
        emit resultReady(NoSave);
    event->accept();
}

void SensorDialog::onNameChanged(const QString &value)
{
    sensorC.name = value;
}

void SensorDialog::onUnitNameChanged(const QString &value)
{
    sensorC.unitName = value;
}

void SensorDialog::onIsBooledChanged(const QString &value)
{
    // Any text other than kYes counts as false.
    sensorC.isBooled = value == kYes;
}

void SensorDialog::onIsAlarmChanged(const QString &value)
{
    sensorC.isAlarmEnabled = value == kYes;
}

void SensorDialog::onAlarmLowChanged(const QString &value)
{
    sensorC.alarmLowerBound = thresholdFromText(value);
}

void SensorDialog::onAlarmUpChanged(const QString &value)
{
    sensorC.alarmUpperBound = thresholdFromText(value);
}

void SensorDialog::onAlarmCooldownChanged(const QString &value)
{
    sensorC.alarmCooldown = cooldownFromText(value);
}

void SensorDialog::onLogErrorChanged()
{
    sensorLogsC.setLogError(ui->logError->toPlainText());
}

void SensorDialog::onLogManualChanged()
{
    sensorLogsC.setLogManual(ui->logManual->toPlainText());
}

void SensorDialog::onAlarmSleepageChanged(const QString &value)
{
    sensorLogsC.setAlarmSleepage(repeatIntervalFromText(value));
}

void SensorDialog::onLogHugeErrorChanged()
{
    sensorLogsC.setLogHugeError(ui->logHugeError->toPlainText());
}

void SensorDialog::onIsVisibleChanged(const QString &value)
{
    sensorC.isHide = value == kYes;
}

void SensorDialog::onSaveButtonClicked()
{
    // The button stays clickable while the save waits for the device; a second press must
    // not write and report the same edits again.
    const reentry::BusyScope save = saving.tryEnter();
    if (!save)
        return;

    // The card shows the edits at once, before anything is written.
    if (sensorWidget)
        sensorWidget->setSensor(sensorC);

    // The write returns its outcome as a bool.
    SaveSensorService saveService(_httpClient);
    const bool saved = saveService.saveSensorLog(sensorC, sensorLogsC);

    isSavingSuccess = saved;
    // isSavingSuccess is set before the dialog closes, so a closeEvent that follows does not also
    // report NoSave.
    emit resultReady(saved ? SaveSuccess : SaveError);
    // Closed past the guards above, which refuse everyone else while this save runs.
    if (saved)
        accept();
    else
        QDialog::reject();
}
