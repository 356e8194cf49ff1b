#include "views/sensors/sensorwidget.h"

#include "views/sensors/sensortexts.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {
constexpr int kTitleMax = 40;

// The two looks. Every refresh passes through setErrorState, so the texts are built once
// and a style sheet is only set when it differs (setting one re-polishes the card).
struct Look
{
    QString frame;
    QString title;
    QString value;
    QString range;
};

QString labelStyle(const QString &colour)
{
    return QStringLiteral("font-family: Inter;font-size: 24px;font-weight: 400;"
                          "line-height: 29.05px;text-align: left;color: %1;border: 0;"
                          "background: transparent;")
        .arg(colour);
}

const Look &alertLook()
{
    static const Look look{
        QStringLiteral("QFrame { border: 2px solid #FF453A; border-radius: 10px; "
                       "background: rgba(255, 69, 58, 0.25);}"),
        labelStyle(QStringLiteral("#13385F")), labelStyle(QStringLiteral("#FF453A")),
        labelStyle(QStringLiteral("#13385F"))};
    return look;
}

const Look &normalLook()
{
    static const Look look{
        QStringLiteral("QFrame { border: 2px solid rgba(229, 231, 235, 0.70);; "
                       "border-radius: 10px; background: rgba(255, 255, 255, 0.70)}"),
        labelStyle(QStringLiteral("#13385F")), labelStyle(QStringLiteral("#13385F")),
        labelStyle(QStringLiteral("rgba(19, 56, 95, 0.5)"))};
    return look;
}

void setStyleIfChanged(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}
} // namespace

SensorWidget::SensorWidget(QWidget *parent, const Sensor &sensor)
    : QFrame(parent)
    , sensor(sensor)
    , titleLabel(new QLabel(this))
    , valueLabel(new QLabel(this))
    , incidentLabel(new QLabel(this))
    , layout(new QVBoxLayout)
{
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    valueLabel->setObjectName(QStringLiteral("valueLabel"));
    incidentLabel->setObjectName(QStringLiteral("incidentLabel"));

    setFrameStyle(QFrame::Box);
    setLineWidth(1);
    setFixedSize(250, 200);

    layout->addWidget(titleLabel);
    layout->addWidget(valueLabel);
    layout->addWidget(incidentLabel);

    setErrorState();

    titleLabel->setText(titleText(sensor.name));
    titleLabel->setWordWrap(true);
    titleLabel->setMinimumHeight(100);
    titleLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // A yes/no card starts with an empty range line that keeps its place.
    if (sensor.isBooled) {
        valueLabel->setText(yesNoText(sensor.lastValue));
    } else {
        valueLabel->setText(numberText(sensor.lastValue, sensor.unitName));
        incidentLabel->setText(rangeText(sensor.alarmLowerBound, sensor.alarmUpperBound));
    }

    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    setLayout(layout);
}

void SensorWidget::setErrorState()
{
    const Look &look = sensor.isAlarmEnabled ? alertLook() : normalLook();
    setStyleIfChanged(this, look.frame);
    setStyleIfChanged(titleLabel, look.title);
    setStyleIfChanged(valueLabel, look.value);
    setStyleIfChanged(incidentLabel, look.range);
}

void SensorWidget::setSensor(Sensor value)
{
    sensor = std::move(value);
    setTextIfChanged(titleLabel, titleText(sensor.name));
    if (sensor.isBooled) {
        setTextIfChanged(valueLabel, yesNoText(sensor.lastValue));
        if (!incidentLabel->isHidden())
            incidentLabel->hide();
    } else {
        setTextIfChanged(valueLabel, numberText(sensor.lastValue, sensor.unitName));
        if (incidentLabel->isHidden())
            incidentLabel->show();
        setTextIfChanged(incidentLabel, rangeText(sensor.alarmLowerBound, sensor.alarmUpperBound));
    }
    setErrorState();
}

QString SensorWidget::titleText(const QString &name)
{
    if (name.size() > kTitleMax)
        return name.left(kTitleMax - 3) + QStringLiteral("...");
    return name;
}

QString SensorWidget::yesNoText(double value)
{
    // NaN compares unequal to 0 and so reads as yes; -0.0 equals 0.
    return value != 0.0 ? sensorsview::kYes : sensorsview::kNo;
}

QString SensorWidget::numberText(double value, const QString &unitName)
{
    return QString::number(value, 'g', 6) + QLatin1Char(' ') + unitName;
}

QString SensorWidget::rangeText(double lower, double upper)
{
    return QString::number(lower, 'g', 6) + QLatin1Char('-') + QString::number(upper, 'g', 6);
}

void SensorWidget::mousePressEvent(QMouseEvent *event)
{
    // The press opens a modal dialog from here; the card may be gone when it returns.
    QPointer<SensorWidget> self(this);
    emit clicked(this);
    if (self)
        QFrame::mousePressEvent(event);
}
