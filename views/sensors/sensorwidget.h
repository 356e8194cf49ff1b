#pragma once

#include "api/sensor.h"

#include <QDateTime>
#include <QFrame>

class QLabel;
class QVBoxLayout;

// One sensor on the sensors tab: name, last value and alarm range, framed in the alert
// look when the sensor has alarm thresholds. Cards are kept across refreshes and fed
// fresh records, so setSensor touches only what changed.
class SensorWidget : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SensorWidget)

public:
    SensorWidget(QWidget *parent, const Sensor &sensor);

    void setErrorState();
    Sensor getSensor() const { return sensor; }
    const QString &sensorId() const { return sensor.id; }
    void setSensor(Sensor value);

    // While the device is silent the card keeps its values, greyed, and its tooltip says
    // since when; an invalid time makes it live again.
    void setStale(const QDateTime &since);
    bool isStale() const { return staleSince.isValid(); }

    // A number beyond an enabled alarm bound is marked at the top-right corner.
    enum class BoundMark { None, Above, Below };
    static BoundMark boundMark(const Sensor &sensor);
    static const QString kAboveText;
    static const QString kBelowText;

    static QString titleText(const QString &name);
    static QString yesNoText(double value);
    static QString numberText(double value, const QString &unitName);
    static QString rangeText(double lower, double upper);

signals:
    void clicked(SensorWidget *card);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showBoundMark();

    Sensor sensor;
    QLabel *titleLabel = nullptr;
    QLabel *valueLabel = nullptr;
    QLabel *incidentLabel = nullptr;
    QVBoxLayout *layout = nullptr;
    QLabel *markLabel = nullptr; // outside the layout, so the card's texts do not move
    QDateTime staleSince;
};
