#pragma once

#include "api/apitypes.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class SensorService;

// One incident as a row of the incidents tab: group, sensor, start date and time, and
// "Подробнее", which opens the incident's details. Leaving the details for the statistics
// is relayed as dialogClosedFromWidget.
class AlarmWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlarmWidget)

public:
    // `date` and `time` are the two halves of the start text ("dd.MM.yyyy", "HH:mm");
    // `timeEnd` is the end text, empty while the incident lasts. `startSeconds` and
    // `endSeconds` are the moments the device gave, to the second, for the details.
    AlarmWidget(const TranslateMap &translate, const QString &sensorId, const QString &group,
                const QString &date, const QString &time, const QString &timeEnd,
                SensorService *sensorService, QWidget *parent = nullptr,
                std::optional<qint64> startSeconds = std::nullopt,
                std::optional<qint64> endSeconds = std::nullopt);

signals:
    // groupWithSensor is "group key/sensor key"; end is now for an incident that lasts.
    void dialogClosedFromWidget(QString groupWithSensor, QDateTime start, QDateTime end);

private slots:
    void onInfoButtonClicked();
    void onDialogClosed();

private:
    static QLabel *createLabel(const QString &text, int minSize, int maxSize);
    // "dd.MM.yyyy HH:mm", as the row shows it.
    QString startText() const;

    TranslateMap _translate;
    QString _timeEnd;
    QString _sensorId;
    SensorService *_sensorService = nullptr; // not owned; for the details dialog
    // The columns, left to right.
    QLabel *groupLabel = nullptr;
    QLabel *sensorLabel = nullptr;
    QLabel *dateLabel = nullptr;
    QLabel *timeLabel = nullptr;
    QPushButton *infoButton = nullptr;
    QString _group;
    std::optional<qint64> _startSeconds;
    std::optional<qint64> _endSeconds;
};
