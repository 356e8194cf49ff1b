#pragma once

#include <QDialog>

#include <optional>

class IncidentLink;
class SensorService;
class Ui_alarmdialog;

// An incident's sensor curve and the vehicle's route over the incident's span. Everything
// is fetched once, while the dialog is built; "Перейти к статистике" announces itself
// with dialogClosed() before the dialog closes. Created per use and run with exec().
// The chart and the map are linked in time; Escape first lets go of a pinned moment, and
// closes the dialog only when nothing is pinned.
class alarmdialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(alarmdialog)

public:
    // dateStart and dateEnd are local "dd.MM.yyyy HH:mm" texts; an empty dateEnd is an
    // incident that has not ended. startSeconds and endSeconds, when given, are the moments
    // the device gave behind those texts, to the second: the span is read by them, not by
    // the texts, which lose up to a minute.
    alarmdialog(QDialog *parent, const QString &sensorId, const QString &sensorName,
                const QString &group, const QString &dateStart, const QString &dateEnd,
                SensorService *sensorService, std::optional<qint64> startSeconds = std::nullopt,
                std::optional<qint64> endSeconds = std::nullopt);
    ~alarmdialog() override;

signals:
    void dialogClosed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onCancelButtonClicked();
    void onStatisticButtonClicked();

private:
    // Escape lets go of a pinned moment first; true when it did.
    bool unpinOnEscape(QKeyEvent *event);

    Ui_alarmdialog *ui = nullptr;
    SensorService *_sensorService = nullptr;
    // The chart and the map in time; none without a track item.
    IncidentLink *link = nullptr;
};
