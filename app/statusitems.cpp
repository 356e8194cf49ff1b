/*
 * Builds the status bar's link lamp, link text, device address and new-incidents button, and
 * paints an alert label over one tab of a tab bar. StatusItems parents its widgets to the status
 * bar and owns a one-second timer. showLink reads the monitor's state and current time, restyles
 * the lamp, rewrites the text, and runs the timer only while that text has seconds to count.
 * setTabText creates one AlertTabPainter per tab bar on the first alert and then points it at a
 * tab, or at none. The setters compare before writing, so unchanged values are not set again.
 */
#include "app/statusitems.h"

#include "api/linkmonitor.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

namespace {
const QColor kAlertColour(0xFF, 0x45, 0x3A);
const QColor kTabBackground(0xDC, 0xD1, 0x74);
constexpr int kTabFontPx = 36;
constexpr int kMinTabFontPx = 14;
constexpr int kTabTextMargin = 8;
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

// A radius of half the 12-pixel side turns the square label into a round lamp.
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

// Unknown leaves the switch and gets the waiting text after it.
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

// The tab bar's style sheet gives every tab the same colour, font and fixed width, and a
// tab's own text colour cannot override it: the alert tab's label is painted over the
// tab bar's own picture, in a font small enough to fit.
class AlertTabPainter : public QObject
{
public:
    // As a child of the bar the painter is deleted with it, and as the bar's event filter it sees
    // the bar's paint events before the bar does.
    explicit AlertTabPainter(QTabBar *bar)
        : QObject(bar)
        , bar(bar)
    {
        setObjectName(kObjectName);
        bar->installEventFilter(this);
    }

    // setTabText looks the painter up by this name among the bar's direct children.
    static inline const QString kObjectName = QStringLiteral("alertTabPainter");
    int index = -1; // the tab drawn in the alert colour; -1 for none

protected:
    // Only the bar's own paint events are taken over, and only while the index names an existing
    // tab. Returning true keeps the bar from painting again over the alert label.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != bar || event->type() != QEvent::Paint || index < 0 || index >= bar->count())
            return false;
        // The bar paints itself first (filters are not consulted for a direct call).
        static_cast<QObject *>(bar)->event(event);
        paintAlertTab();
        return true;
    }

private:
    // The font shrinks one pixel at a time from 36 px until the text fits the tab's width less 8
    // px. A 200-pixel tab therefore allows 192 px of text. The font never goes below 14 px, so a
    // very long text can still run past the tab.
    void paintAlertTab()
    {
        const QRect rect = bar->tabRect(index);
        QPainter painter(bar);
        painter.fillRect(rect, kTabBackground);
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(kTabFontPx);
        // The selected tab is told apart by a heavier weight, since the colour is the same for
        // both.
        font.setWeight(bar->currentIndex() == index ? QFont::Black : QFont::Medium);
        const QString text = bar->tabText(index);
        while (font.pixelSize() > kMinTabFontPx &&
               QFontMetrics(font).horizontalAdvance(text) > rect.width() - kTabTextMargin)
            font.setPixelSize(font.pixelSize() - 1);
        painter.setFont(font);
        painter.setPen(kAlertColour);
        painter.drawText(rect, Qt::AlignCenter, text);
    }

    QTabBar *bar = nullptr;
};

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}
} // namespace

const QString StatusItems::kNewIncidentsText = QStringLiteral("Новые инциденты: ");

// Both the widgets and this object are children of the status bar. The timer is a child of this
// object.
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
    // Stays hidden until showNewIncidents gets a positive count.
    incidentsButton->hide();

    // Left to right: new incidents, then the link, then the device it is the link to.
    bar->addPermanentWidget(incidentsButton);
    bar->addPermanentWidget(lamp);
    bar->addPermanentWidget(linkLabel);
    bar->addPermanentWidget(addressLabel);

    connect(incidentsButton, &QPushButton::clicked, this, &StatusItems::newIncidentsClicked);
    // The interval is set but the timer is not started here: showLink below decides that from the
    // state.
    ticker->setInterval(kTickMs);
    connect(ticker, &QTimer::timeout, this, &StatusItems::showLink);
    // Shows the monitor's current state at once instead of waiting for its first change.
    showLink();
}

void StatusItems::showAddress(const QString &hostPort)
{
    setTextIfChanged(addressLabel, QStringLiteral("Устройство: ") + hostPort);
}

// The text is updated even for a zero count, which hides the button. A count of 150 reads "99+".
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
    // Starting only an idle timer matters: start() on a running QTimer restarts it, and each call
    // would push the next tick back.
    if (counting && !ticker->isActive())
        ticker->start();
    else if (!counting && ticker->isActive())
        ticker->stop();
}

// While recoveredGapSecs returns a value, a connected link also shows how long the outage lasted.
// NoAnswer and Lost share one text and differ only in its head.
QString StatusItems::linkText(const LinkMonitor &monitor, const QDateTime &now)
{
    switch (monitor.state()) {
    case LinkMonitor::State::Connected: {
        QString text =
            QStringLiteral("На связи · обновлено ") + monitor.lastSuccess().toString(kTimeFormat);
        if (const auto gap = monitor.recoveredGapSecs(now))
            text +=
                kSeparator + QStringLiteral("связь восстановлена, перерыв ") + durationText(*gap);
        return text;
    }
    case LinkMonitor::State::NoAnswer:
    case LinkMonitor::State::Lost: {
        const QDateTime since = monitor.silentSince();
        const QString head = monitor.state() == LinkMonitor::State::Lost
                                 ? QStringLiteral("Нет связи с ")
                                 : QStringLiteral("Нет ответа с ");
        // The clamp at zero keeps a silentSince later than now from showing negative seconds.
        return head + since.toString(kTimeFormat) + kSeparator + QStringLiteral("прошло ") +
               durationText(std::max<qint64>(0, since.secsTo(now)));
    }
    case LinkMonitor::State::Unknown:
        break;
    }
    return QStringLiteral("Ожидание ответа устройства");
}

// Each range shows two units, with the smaller one padded to two digits. 3725 s falls in the hour
// range and gives "1 ч 02 мин". 90061 s gives "1 д 1 ч", and the day range leaves the hours
// unpadded.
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

// A painter is created only for an alert. Afterwards an index of -1 switches it off, so each bar
// has at most one alert tab at a time.
void StatusItems::setTabText(QTabBar *bar, int index, const QString &text, bool alert)
{
    // Found by name: the class has no meta-object of its own to be told apart by.
    auto *painter = static_cast<AlertTabPainter *>(
        bar->findChild<QObject *>(AlertTabPainter::kObjectName, Qt::FindDirectChildrenOnly));
    if (!painter && alert)
        painter = new AlertTabPainter(bar);
    if (painter)
        painter->index = alert ? index : -1;
    bar->setTabText(index, text);
    // What tests and accessibility tools read; the painter above is what the eye sees.
    bar->setTabTextColor(index, alert ? kAlertColour : QColor());
    // Repaints even when the text is unchanged, so a moved or cleared painter index shows at once.
    bar->update();
}

QString StatusItems::countText(int count)
{
    // Counts above 99 show as "99+", so the button and tab text stay short.
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}
