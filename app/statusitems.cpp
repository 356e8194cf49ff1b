#include "app/statusitems.h"

#include "api/linkmonitor.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {
constexpr int kLampSize = 12;
constexpr int kTickMs = 1000;
const QString kTimeFormat = QStringLiteral("HH:mm:ss");
const QString kSeparator = QStringLiteral(" · ");

const QString kTextStyle =
    QStringLiteral("font-family: Inter;font-size: 14px;color: #13385F;background: transparent;");
const QString kIncidentsStyle = QStringLiteral(
    "QPushButton { font-family: Inter;font-size: 14px;font-weight: 700;color: #FF453A;"
    "border: none;background: transparent;padding: 0 6px; }"
    "QPushButton:hover { text-decoration: underline; }");

QString lampStyle(LinkMonitor::State state)
{
    QString colour;
    switch (state) {
    case LinkMonitor::State::Connected:
        colour = QStringLiteral("#34A853");
        break;
    case LinkMonitor::State::NoAnswer:
        colour = QStringLiteral("#F5A623");
        break;
    case LinkMonitor::State::Lost:
        colour = QStringLiteral("#FF453A");
        break;
    case LinkMonitor::State::Unknown:
        colour = QStringLiteral("#a6a6a6");
        break;
    }
    return QStringLiteral("background: %1;border-radius: %2px;").arg(colour).arg(kLampSize / 2);
}

QString lampName(LinkMonitor::State state)
{
    switch (state) {
    case LinkMonitor::State::Connected:
        return QStringLiteral("Связь: на связи");
    case LinkMonitor::State::NoAnswer:
        return QStringLiteral("Связь: нет ответа");
    case LinkMonitor::State::Lost:
        return QStringLiteral("Связь: нет связи");
    case LinkMonitor::State::Unknown:
        break;
    }
    return QStringLiteral("Связь: ожидание ответа");
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}
} // namespace

const QString StatusItems::kNewIncidentsText = QStringLiteral("Новые инциденты: ");

StatusItems::StatusItems(QStatusBar *bar, const LinkMonitor *monitor)
    : QObject(bar)
    , monitor(monitor)
    , lamp(new QLabel(bar))
    , linkLabel(new QLabel(bar))
    , addressLabel(new QLabel(bar))
    , incidentsButton(new QPushButton(bar))
    , ticker(new QTimer(this))
{
    lamp->setObjectName(QStringLiteral("linkLamp"));
    lamp->setFixedSize(kLampSize, kLampSize);
    linkLabel->setObjectName(QStringLiteral("linkStatus"));
    linkLabel->setStyleSheet(kTextStyle);
    addressLabel->setObjectName(QStringLiteral("deviceAddress"));
    addressLabel->setStyleSheet(kTextStyle);
    incidentsButton->setObjectName(QStringLiteral("newIncidents"));
    incidentsButton->setStyleSheet(kIncidentsStyle);
    incidentsButton->setCursor(Qt::PointingHandCursor);
    incidentsButton->setFocusPolicy(Qt::NoFocus);
    incidentsButton->hide();

    // Left to right: new incidents, then the link, then the device it is the link to.
    bar->addPermanentWidget(incidentsButton);
    bar->addPermanentWidget(lamp);
    bar->addPermanentWidget(linkLabel);
    bar->addPermanentWidget(addressLabel);

    connect(incidentsButton, &QPushButton::clicked, this, &StatusItems::newIncidentsClicked);
    ticker->setInterval(kTickMs);
    connect(ticker, &QTimer::timeout, this, &StatusItems::showLink);
    showLink();
}

void StatusItems::showAddress(const QString &hostPort)
{
    setTextIfChanged(addressLabel, QStringLiteral("Устройство: ") + hostPort);
}

void StatusItems::showNewIncidents(int count)
{
    const QString text = kNewIncidentsText + countText(count);
    if (incidentsButton->text() != text)
        incidentsButton->setText(text);
    if (incidentsButton->isHidden() != (count <= 0))
        incidentsButton->setHidden(count <= 0);
}

void StatusItems::showLink()
{
    const QDateTime now = monitor->currentTime();
    const LinkMonitor::State state = monitor->state();
    const QString style = lampStyle(state);
    if (lamp->styleSheet() != style)
        lamp->setStyleSheet(style);
    const QString name = lampName(state);
    if (lamp->accessibleName() != name)
        lamp->setAccessibleName(name);
    setTextIfChanged(linkLabel, linkText(*monitor, now));

    // The text counts seconds while the link is down, and drops the outage note after a
    // minute; otherwise it changes only with a reply.
    const bool counting = state == LinkMonitor::State::NoAnswer ||
                          state == LinkMonitor::State::Lost ||
                          monitor->recoveredGapSecs(now).has_value();
    if (counting && !ticker->isActive())
        ticker->start();
    else if (!counting && ticker->isActive())
        ticker->stop();
}

QString StatusItems::linkText(const LinkMonitor &monitor, const QDateTime &now)
{
    switch (monitor.state()) {
    case LinkMonitor::State::Connected: {
        QString text = QStringLiteral("На связи · обновлено ") +
                       monitor.lastSuccess().toString(kTimeFormat);
        if (const auto gap = monitor.recoveredGapSecs(now))
            text += kSeparator + QStringLiteral("связь восстановлена, перерыв ") +
                    durationText(*gap);
        return text;
    }
    case LinkMonitor::State::NoAnswer:
    case LinkMonitor::State::Lost: {
        const QDateTime since = monitor.silentSince();
        const QString head = monitor.state() == LinkMonitor::State::Lost
                                 ? QStringLiteral("Нет связи с ")
                                 : QStringLiteral("Нет ответа с ");
        return head + since.toString(kTimeFormat) + kSeparator + QStringLiteral("прошло ") +
               durationText(std::max<qint64>(0, since.secsTo(now)));
    }
    case LinkMonitor::State::Unknown:
        break;
    }
    return QStringLiteral("Ожидание ответа устройства");
}

QString StatusItems::durationText(qint64 secs)
{
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (secs < 60)
        return QStringLiteral("%1 с").arg(secs);
    if (secs < 3600)
        return QStringLiteral("%1 мин %2 с").arg(secs / 60).arg(two(secs % 60));
    if (secs < 86400)
        return QStringLiteral("%1 ч %2 мин").arg(secs / 3600).arg(two(secs % 3600 / 60));
    return QStringLiteral("%1 д %2 ч").arg(secs / 86400).arg(secs % 86400 / 3600);
}

QString StatusItems::countText(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}
