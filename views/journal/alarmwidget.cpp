#include "views/journal/alarmwidget.h"

#include "api/alarm_r.h"
#include "api/reentry.h"
#include "views/journal/pagedlist.h"
#include "views/statistics/alarmdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

const QString kTimeFormat = QString::fromLatin1(AlarmR::kTimeFormat);
// A long name wraps to as many lines as fit in this.
constexpr int kMaxLabelHeight = 200;

const QString &rowStyle()
{
    // After the rows' own rules, so that the button's win over the generic QWidget rule.
    static const QString style =
        pagedlist::rowStyle() +
        QStringLiteral(
            "QPushButton { border: 1px solid #13385F; border-radius: 5px; color: #13385F;"
            " font-family: Inter; font-size: 20px; font-weight: 500; background: white; }"
            "QPushButton:hover { background: #e0f2f7; border-color: #1A4A73; color: #1A4A73; }"
            "QPushButton:pressed { background: #102E47; color: white;"
            " border-color: #102E47; }");
    return style;
}

} // namespace

AlarmWidget::AlarmWidget(const TranslateMap &translate, const QString &sensorId,
                         const QString &group, const QString &date, const QString &time,
                         const QString &timeEnd, SensorService *sensorService, QWidget *parent,
                         std::optional<qint64> startSeconds, std::optional<qint64> endSeconds)
    : QWidget(parent)
    , _translate(translate)
    , _timeEnd(timeEnd)
    , _sensorId(sensorId)
    , _sensorService(sensorService)
    , _group(group)
    , _startSeconds(startSeconds)
    , _endSeconds(endSeconds)
{
    QHBoxLayout *layout = pagedlist::setUpRow(this, rowStyle());

    // A group or sensor the map does not know reads as two empty names.
    const QPair<QString, QString> names = _translate.value(group).value(sensorId);
    groupLabel = createLabel(names.first, 100, 250);
    sensorLabel = createLabel(names.second, 100, 350);
    dateLabel = createLabel(date, 100, 150);
    timeLabel = createLabel(time, 100, 100);
    for (QLabel *label : {groupLabel, sensorLabel, dateLabel, timeLabel})
        layout->addWidget(label);

    infoButton = new QPushButton(QStringLiteral("Подробнее"));
    infoButton->setObjectName(QStringLiteral("infoButton"));
    infoButton->setFixedSize(140, 40);
    layout->addWidget(infoButton);
    connect(infoButton, &QPushButton::clicked, this, &AlarmWidget::onInfoButtonClicked);
}

QLabel *AlarmWidget::createLabel(const QString &text, int minSize, int maxSize)
{
    return pagedlist::createRowLabel(text, minSize, maxSize, kMaxLabelHeight, Qt::AlignLeft);
}

QString AlarmWidget::startText() const
{
    return dateLabel->text() + QLatin1Char(' ') + timeLabel->text();
}

namespace {
// One details dialog at a time, whichever row asked: while one is being built, a press on
// another row would build a second one inside its waits, and so on down the list.
reentry::Busy &detailsBusy()
{
    static reentry::Busy busy;
    return busy;
}
} // namespace

void AlarmWidget::onInfoButtonClicked()
{
    // The scope outlives this row safely if a search deletes the row meanwhile.
    const reentry::BusyScope opening = detailsBusy().tryEnter();
    if (!opening)
        return;

    // The dialog asks the device twice while it is built, and a search or page change
    // run during those waits deletes this row: the dialog gets copies, not references
    // into the row, and from here on the row is used only through the guard.
    QPointer<AlarmWidget> self(this);
    const QString sensorId = _sensorId;
    const QString sensorName = sensorLabel->text();
    const QString group = _group;
    const QString start = startText();
    const QString end = _timeEnd;
    alarmdialog dialog(nullptr, sensorId, sensorName, group, start, end, _sensorService,
                       _startSeconds, _endSeconds);
    if (!self)
        return; // the incident has left the list; its details are no longer asked for
    connect(&dialog, &alarmdialog::dialogClosed, this, &AlarmWidget::onDialogClosed);
    dialog.exec();
}

void AlarmWidget::onDialogClosed()
{
    const QDateTime start = QDateTime::fromString(startText(), kTimeFormat);
    QDateTime end = QDateTime::fromString(_timeEnd, kTimeFormat);
    if (!end.isValid())
        end = QDateTime::currentDateTime();
    emit dialogClosedFromWidget(_group + QLatin1Char('/') + _sensorId, start, end);
}
