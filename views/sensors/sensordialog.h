#pragma once

#include "api/reentry.h"
#include "api/sensor.h"
#include "api/sensorlogs.h"

#include <QDialog>
#include <QPointer>

class HttpClient;
class SensorWidget;

QT_BEGIN_NAMESPACE
namespace Ui {
class SensorDialog;
}
QT_END_NAMESPACE

// Edits one sensor's display settings, thresholds and log texts. The editors change
// working copies only; "Сохранить" writes them to the device and reports the outcome
// through resultReady, "Отмена" and the close button report that nothing was saved.
class SensorDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SensorDialog)

public:
    enum DialogResult { NoSave = 0, SaveSuccess = 1, SaveError = 2 };
    Q_ENUM(DialogResult)

    SensorDialog(QWidget *parent, SensorWidget *sensor, HttpClient *httpClient);
    ~SensorDialog() override;

    // Number fields carry no validators: these give what a typed text saves as.
    static double thresholdFromText(const QString &text);
    static int cooldownFromText(const QString &text);
    static int repeatIntervalFromText(const QString &text);

signals:
    void resultReady(SensorDialog::DialogResult result);

public slots:
    // Escape. Like "Отмена" and the close button, it does nothing while a save waits.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onNameChanged(const QString &value);
    void onUnitNameChanged(const QString &value);
    void onIsBooledChanged(const QString &value);
    void onIsAlarmChanged(const QString &value);
    void onAlarmLowChanged(const QString &value);
    void onAlarmUpChanged(const QString &value);
    void onAlarmCooldownChanged(const QString &value);
    void onLogErrorChanged();
    void onLogManualChanged();
    void onAlarmSleepageChanged(const QString &value);
    void onLogHugeErrorChanged();
    void onIsVisibleChanged(const QString &value);
    void onSaveButtonClicked();

private:
    bool isSavingSuccess = false;
    // Held from the press of "Сохранить" until the outcome is reported and the dialog
    // closed: the outcome is the save's own, whatever is pressed meanwhile.
    reentry::Busy saving;
    HttpClient *_httpClient = nullptr;
    // The card can be deleted by a group reload while a request of this dialog waits.
    QPointer<SensorWidget> sensorWidget;
    SensorLogs sensorLogs;
    Sensor sensorC;
    SensorLogs sensorLogsC;
    Ui::SensorDialog *ui = nullptr;
};
