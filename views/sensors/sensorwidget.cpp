/*
 * Draws one sensor as a fixed 250×200 card: title, value and range labels stacked in a layout,
 * plus a corner mark label placed by hand. Each refresh goes through setSensor or setStale, which
 * write a label text or style sheet only when it differs, then through setErrorState, which picks
 * one of three prebuilt looks, staleness first and then the alarm flag. The looks are
 * function-local statics, built on first use and shared by every card. A press emits clicked and
 * hands the event to QFrame only if the card still exists afterwards.
 */
#include "views/sensors/sensorwidget.h"

#include "views/sensors/sensortexts.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The longest title shown whole; a longer one is cut to 37 characters plus "...", so it still fits
// in 40.
constexpr int kTitleMax = 40;
// With the card fixed at 250 wide, the mark sits at x = 250 - 20 - 6 = 224, y = 6, in a 20×20 box.
constexpr int kMarkSize = 20;
constexpr int kMarkInset = 6;
const QString kStaleColour = QStringLiteral("#a6a6a6");

// The two looks. Every refresh passes through setErrorState, so the texts are built once
// and a style sheet is only set when it differs (setting one re-polishes the card).
struct Look
{
    QString frame;
    QString title;
    QString value;
    QString range;
};

// Shared font for every card label; only the colour changes between looks.
QString labelStyle(const QString &colour)
{
    return QStringLiteral("font-family: Inter;font-size: 24px;font-weight: 400;"
                          "line-height: 29.05px;text-align: left;color: %1;border: 0;"
                          "background: transparent;")
        .arg(colour);
}

// Alarm-enabled cards: red border and tint, the value in red, title and range in the dark text
// colour.
const Look &alertLook()
{
    static const Look look{
        QStringLiteral("QFrame { border: 2px solid #FF453A; border-radius: 10px; "
                       "background: rgba(255, 69, 58, 0.25);}"),
        labelStyle(QStringLiteral("#13385F")), labelStyle(QStringLiteral("#FF453A")),
        labelStyle(QStringLiteral("#13385F"))};
    return look;
}

// The range line uses the dark colour at half opacity, which sets it below the value.
const Look &normalLook()
{
    static const Look look{
        QStringLiteral("QFrame { border: 2px solid rgba(229, 231, 235, 0.70);; "
                       "border-radius: 10px; background: rgba(255, 255, 255, 0.70)}"),
        labelStyle(QStringLiteral("#13385F")), labelStyle(QStringLiteral("#13385F")),
        labelStyle(QStringLiteral("rgba(19, 56, 95, 0.5)"))};
    return look;
}

// The grey of text that is no longer current; the frame keeps its look.
const Look &staleLook(bool alert)
{
    // Both grey looks reuse the frames of the live looks, so a stale alarm card keeps its red
    // border while all three texts turn grey.
    static const Look alertGrey{alertLook().frame, labelStyle(kStaleColour),
                                labelStyle(kStaleColour), labelStyle(kStaleColour)};
    static const Look normalGrey{normalLook().frame, labelStyle(kStaleColour),
                                 labelStyle(kStaleColour), labelStyle(kStaleColour)};
    return alert ? alertGrey : normalGrey;
}

// The mark follows staleness on its own: red while live, the same grey as the texts once stale.
QString markStyle(bool stale)
{
    return QStringLiteral("font-family: Inter;font-size: 16px;font-weight: 700;color: %1;"
                          "border: 0;background: transparent;")
        .arg(stale ? kStaleColour : QStringLiteral("#FF453A"));
}

void setStyleIfChanged(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

// Same rule as for style sheets: an equal text is not written again, so a refresh with an
// unchanged record leaves the label untouched.
void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}
} // namespace

const QString SensorWidget::kAboveText = QStringLiteral("Значение выше порога");
const QString SensorWidget::kBelowText = QStringLiteral("Значение ниже порога");

SensorWidget::SensorWidget(QWidget *parent, const Sensor &sensor)
    : QFrame(parent)
    , sensor(sensor)
    , titleLabel(new QLabel(this))
    , valueLabel(new QLabel(this))
    , incidentLabel(new QLabel(this))
    , layout(new QVBoxLayout)
    , markLabel(new QLabel(this))
{
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    valueLabel->setObjectName(QStringLiteral("valueLabel"));
    incidentLabel->setObjectName(QStringLiteral("incidentLabel"));

    setFrameStyle(QFrame::Box);
    setLineWidth(1);
    // The corner mark's position below is computed from this width, so the size must be fixed
    // first.
    setFixedSize(250, 200);

    layout->addWidget(titleLabel);
    layout->addWidget(valueLabel);
    layout->addWidget(incidentLabel);

    // Runs before any text is set; staleSince is still invalid here, so the card starts in the
    // alert or normal look chosen by the alarm flag.
    setErrorState();

    titleLabel->setText(titleText(sensor.name));
    titleLabel->setWordWrap(true);
    // Reserves at least 100 px for the wrapped title above the value line.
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
    // The layout was created without a parent; installing it here hands it to the card.
    setLayout(layout);

    markLabel->setObjectName(QStringLiteral("boundMark"));
    markLabel->setGeometry(width() - kMarkSize - kMarkInset, kMarkInset, kMarkSize, kMarkSize);
    markLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    markLabel->setStyleSheet(markStyle(false));
    // Hidden explicitly so it does not appear along with the card; showBoundMark shows it only
    // when there is a mark.
    markLabel->hide();
    showBoundMark();
}

void SensorWidget::setErrorState()
{
    // Staleness wins over alarm: a stale card gets grey texts on the frame its alarm flag would
    // choose.
    const Look &look = isStale()               ? staleLook(sensor.isAlarmEnabled)
                       : sensor.isAlarmEnabled ? alertLook()
                                               : normalLook();
    setStyleIfChanged(this, look.frame);
    setStyleIfChanged(titleLabel, look.title);
    setStyleIfChanged(valueLabel, look.value);
    setStyleIfChanged(incidentLabel, look.range);
}

void SensorWidget::setSensor(Sensor value)
{
    sensor = std::move(value);
    setTextIfChanged(titleLabel, titleText(sensor.name));
    // A card can switch kinds between refreshes: a yes/no sensor hides the range line, a numeric
    // one shows it again and rewrites it.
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
    // Styles and the mark are redone after the record changes, because the alarm flag, the bounds
    // or the value may have moved.
    setErrorState();
    showBoundMark();
}

void SensorWidget::setStale(const QDateTime &since)
{
    // Setting the same moment again does nothing, so repeated polls of a silent device cause no
    // restyle.
    if (since == staleSince)
        return;
    staleSince = since;
    // The tooltip is "Нет данных с " followed by the time as HH:mm:ss; a live card gets an empty
    // tooltip.
    const QString tip =
        isStale() ? QStringLiteral("Нет данных с ") + since.toString(QStringLiteral("HH:mm:ss"))
                  : QString();
    if (toolTip() != tip)
        setToolTip(tip);
    setErrorState();
    setStyleIfChanged(markLabel, markStyle(isStale()));
}

SensorWidget::BoundMark SensorWidget::boundMark(const Sensor &sensor)
{
    // NaN compares false both ways, so it is neither above nor below.
    if (!sensor.isAlarmEnabled || sensor.isBooled)
        return BoundMark::None;
    // Bounds are strict: with 10 and 20, a value of 25 is Above, 5 is Below, and exactly 10 or 20
    // gives no mark.
    if (sensor.lastValue > sensor.alarmUpperBound)
        return BoundMark::Above;
    if (sensor.lastValue < sensor.alarmLowerBound)
        return BoundMark::Below;
    return BoundMark::None;
}

void SensorWidget::showBoundMark()
{
    const BoundMark mark = boundMark(sensor);
    // The glyph and the accessible description come from the same decision, so the mark is exposed
    // to assistive tools as well as drawn.
    const QString text = mark == BoundMark::Above   ? QStringLiteral("▲")
                         : mark == BoundMark::Below ? QStringLiteral("▼")
                                                    : QString();
    const QString description = mark == BoundMark::Above   ? kAboveText
                                : mark == BoundMark::Below ? kBelowText
                                                           : QString();
    setTextIfChanged(markLabel, text);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    // Shows or hides the label only when its state must change.
    if (markLabel->isHidden() != text.isEmpty())
        markLabel->setHidden(text.isEmpty());
}

QString SensorWidget::titleText(const QString &name)
{
    // Example: a 45-character name becomes its first 37 characters and "...".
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
    // Six significant digits: 3.14159265 with unit "V" reads "3.14159 V", and 1234567 reads
    // "1.23457e+06 V".
    return QString::number(value, 'g', 6) + QLatin1Char(' ') + unitName;
}

QString SensorWidget::rangeText(double lower, double upper)
{
    // Bounds 10 and 20 read "10-20"; a negative lower bound of -5 gives "-5-20".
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
