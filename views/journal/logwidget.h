#pragma once

#include "api/apitypes.h"

#include <QStringList>
#include <QWidget>

class QLabel;

// One journal entry as a row of the journal tab: time, text, sensor, group, level name.
class LogWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogWidget)

public:
    LogWidget(const TranslateMap &translate, const QString &time, const QString &log,
              const QString &sensorId, const QString &group, int status, QWidget *parent = nullptr);

    // Level names by threat level 0 to 4.
    static const QStringList &statusNames();
    // The level's name; any level outside 0 to 3 reads "Экстренно".
    static QString statusName(int status);

private:
    static QLabel *createLabel(const QString &text, int minSize, int maxSize);

    TranslateMap _translate;
    QLabel *timeLabel = nullptr;
    QLabel *logLabel = nullptr;
    QLabel *sensorIdLabel = nullptr;
    QLabel *groupLabel = nullptr;
    QLabel *statusLabel = nullptr;
};
