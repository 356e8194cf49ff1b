#include "views/chart/chartextras.h"

#include "views/chart/livewindow.h"
#include "views/chart/seriesplot.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

const QString ChartExtras::kShowAllText = QStringLiteral("Показать всё");
const QString ChartExtras::kSaveImageText = QStringLiteral("Сохранить изображение…");
const QString ChartExtras::kExportCsvText = QStringLiteral("Экспорт данных в CSV…");

namespace {

const QString kReadoutLayer = QStringLiteral("readout");
const QString kErrorTitle = QStringLiteral("Ошибка");

// The incident card's red, and a darker one for text on white.
const QColor kLimitColour(0xFF, 0x45, 0x3A);
const QColor kLimitTextColour(0xC4, 0x1E, 0x14);
const QColor kInkColour(0x13, 0x38, 0x5F);

// Room left beyond a bound the value axis was widened to, as a share of the new span.
constexpr double kLimitRoom = 0.05;
constexpr int kReadoutOffsetPx = 14;
constexpr int kCaptionRoomPx = 18;
constexpr qsizetype kCsvChunkBytes = 1 << 16;

QFont smallFont()
{
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(12);
    return font;
}

// Exactly what the device sent: the shortest text that reads back as the same double.
QString exactNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

ChartExtras::ChartExtras(QCustomPlot *plot, QCPGraph *graph)
    : QObject(plot)
    , plot(plot)
    , graph(graph)
{
    // Only the readout layer is redrawn while the pointer moves, so hovering stays smooth
    // however long the series is.
    if (!plot->layer(kReadoutLayer)) {
        plot->addLayer(kReadoutLayer, plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
        plot->layer(kReadoutLayer)->setMode(QCPLayer::lmBuffered);
    }

    tracer = new QCPItemTracer(plot);
    tracer->setLayer(kReadoutLayer);
    tracer->setStyle(QCPItemTracer::tsCircle);
    tracer->setSize(9);
    tracer->setPen(QPen(Qt::white, 1.5));
    tracer->setBrush(kInkColour);
    tracer->position->setType(QCPItemPosition::ptPlotCoords);
    tracer->position->setAxes(graph->keyAxis(), graph->valueAxis());
    tracer->setSelectable(false);
    tracer->setVisible(false);

    label = new QCPItemText(plot);
    label->setLayer(kReadoutLayer);
    label->position->setType(QCPItemPosition::ptAbsolute);
    label->setFont(smallFont());
    label->setColor(kInkColour);
    label->setPen(QPen(kInkColour, 1));
    label->setBrush(Qt::white);
    label->setPadding(QMargins(6, 4, 6, 4));
    label->setTextAlignment(Qt::AlignLeft);
    label->setSelectable(false);
    label->setVisible(false);

    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, &ChartExtras::onMouseMove);
    connect(plot, &QCustomPlot::mousePress, this,
            [this](QMouseEvent *event) { pressPixel = event->position(); });
    connect(plot, &QCustomPlot::mouseRelease, this, &ChartExtras::onMouseRelease);
    // A pinned readout stays on its sample when the view is dragged or zoomed.
    for (QCPAxis *axis : {graph->keyAxis(), graph->valueAxis()}) {
        connect(axis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
            if (!pinned || !tracer->visible())
                return;
            const QCPRange keys = this->graph->keyAxis()->range();
            if (keys.contains(cursorKey))
                placeReadout(cursorKey, QPointF());
            else
                label->setVisible(false);
        });
    }
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        if (event->button() == Qt::LeftButton)
            showAll();
    });
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this, &ChartExtras::onContextMenu);
}

void ChartExtras::newSeries(const QString &name)
{
    exportName = name;
    removeItems(limitItems);
    limits.reset();
    hideCursor();
    livewindow::resetRestart(graph);
}

void ChartExtras::setAlarmLimits(const std::optional<AlarmLimits> &newLimits)
{
    removeItems(limitItems);
    limits = newLimits;
    if (limits) {
        const std::pair<double, bool> bounds[] = {{limits->lower, false}, {limits->upper, true}};
        for (const auto &[value, upperBound] : bounds) {
            auto *line = new QCPItemStraightLine(plot);
            line->setLayer(QStringLiteral("grid")); // under the series
            line->setPen(QPen(kLimitColour, 1.5, Qt::DashLine));
            // Left and right edge of the plot area at the bound's value.
            for (QCPItemPosition *point : {line->point1, line->point2}) {
                point->setTypeX(QCPItemPosition::ptAxisRectRatio);
                point->setTypeY(QCPItemPosition::ptPlotCoords);
                point->setAxisRect(graph->keyAxis()->axisRect());
                point->setAxes(graph->keyAxis(), graph->valueAxis());
            }
            line->point1->setCoords(0.0, value);
            line->point2->setCoords(1.0, value);
            line->setSelectable(false);

            auto *text = new QCPItemText(plot);
            text->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
            text->position->setTypeY(QCPItemPosition::ptPlotCoords);
            text->position->setAxisRect(graph->keyAxis()->axisRect());
            text->position->setAxes(graph->keyAxis(), graph->valueAxis());
            text->position->setCoords(1.0, value);
            // On the side of the band between the bounds: a bound the value axis was
            // widened to sits close to the frame, with no room for text beyond it.
            text->setPositionAlignment(Qt::AlignRight |
                                       (upperBound ? Qt::AlignTop : Qt::AlignBottom));
            text->setText(exactNumber(value));
            text->setFont(smallFont());
            text->setColor(kLimitTextColour);
            text->setBrush(QColor(255, 255, 255, 200)); // readable where the series passes
            text->setPadding(QMargins(4, 1, 4, 1));
            text->setSelectable(false);
            limitItems << line << text;
        }
        widenValueAxis();
    }
    plot->replot(QCustomPlot::rpRefreshHint);
}

void ChartExtras::setTimeMarkers(const QList<Marker> &markers)
{
    removeItems(markerItems);
    // The captions go above the plot area, clear of the series and the bounds' labels.
    QCPAxisRect *area = graph->keyAxis()->axisRect();
    QMargins margins = area->minimumMargins();
    margins.setTop(markers.isEmpty() ? 0 : kCaptionRoomPx);
    area->setMinimumMargins(margins);
    double lastKey = 0.0;
    for (const Marker &marker : markers)
        lastKey = std::max(lastKey, marker.key);
    for (const Marker &marker : markers) {
        auto *line = new QCPItemStraightLine(plot);
        line->setLayer(QStringLiteral("grid"));
        line->setPen(QPen(QColor(0x13, 0x38, 0x5F, 150), 1));
        for (QCPItemPosition *point : {line->point1, line->point2}) {
            point->setTypeX(QCPItemPosition::ptPlotCoords);
            point->setTypeY(QCPItemPosition::ptAxisRectRatio);
            point->setAxisRect(graph->keyAxis()->axisRect());
            point->setAxes(graph->keyAxis(), graph->valueAxis());
        }
        line->point1->setCoords(marker.key, 0.0);
        line->point2->setCoords(marker.key, 1.0);
        line->setSelectable(false);

        auto *text = new QCPItemText(plot);
        text->position->setTypeX(QCPItemPosition::ptPlotCoords);
        text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        text->position->setAxisRect(graph->keyAxis()->axisRect());
        text->position->setAxes(graph->keyAxis(), graph->valueAxis());
        text->position->setCoords(marker.key, 0.0);
        // The last marker's caption reads leftwards, so it stays inside the chart.
        text->setPositionAlignment(Qt::AlignBottom |
                                   (marker.key >= lastKey ? Qt::AlignRight : Qt::AlignLeft));
        text->setClipToAxisRect(false);
        text->setText(marker.text);
        text->setFont(smallFont());
        text->setColor(kInkColour);
        text->setPadding(QMargins(0, 0, 0, 2));
        text->setSelectable(false);
        markerItems << line << text;
    }
}

void ChartExtras::showAll()
{
    bool found = false;
    const QCPRange keys = graph->getKeyRange(found);
    if (!found)
        return;
    const QCPRange values = graph->getValueRange(found);
    QCPAxis *keyAxis = graph->keyAxis();
    QCPAxis *valueAxis = graph->valueAxis();
    // A single instant keeps the current width around it, as a rescale does.
    if (keys.size() > 0)
        keyAxis->setRange(keys);
    else
        keyAxis->setRange(keys.lower, keyAxis->range().size(), Qt::AlignCenter);
    QCPRange view = values;
    if (!(view.size() > 0))
        view = QCPRange(values.lower - seriesplot::kValueMargin,
                        values.upper + seriesplot::kValueMargin);
    if (limits)
        view = chartextras::rangeWithLimits(view, values, *limits);
    valueAxis->setRange(view);
    if (!pinned)
        hideReadout();
    plot->replot(QCustomPlot::rpRefreshHint);
}

void ChartExtras::widenValueAxis()
{
    bool found = false;
    const QCPRange values = graph->getValueRange(found);
    if (!found || !limits)
        return;
    QCPAxis *axis = graph->valueAxis();
    axis->setRange(chartextras::rangeWithLimits(axis->range(), values, *limits));
}

bool ChartExtras::savePng(const QString &fileName) const
{
    const QPixmap picture = plot->toPixmap(0, 0, 1.0);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ChartExtras::saveCsv(const QString &fileName) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!chartextras::writeCsv(*graph->data(), file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void ChartExtras::showReadoutAt(const QPointF &pixel)
{
    const QCPGraphDataContainer &data = *graph->data();
    const QRect area = graph->keyAxis()->axisRect()->rect();
    if (data.isEmpty() || !area.contains(pixel.toPoint())) {
        hideReadout();
        return;
    }
    placeReadout(graph->keyAxis()->pixelToCoord(pixel.x()), pixel);
    readoutLayer()->replot();
}

// The readout of the sample nearest to `key`, its box beside `pixel`; a null `pixel` puts the
// box beside the sample itself.
void ChartExtras::placeReadout(double key, const QPointF &at)
{
    const QCPGraphDataContainer &data = *graph->data();
    const QRect area = graph->keyAxis()->axisRect()->rect();
    cursorKey = key;
    const int index = chartextras::nearestSample(data, key);
    const QCPGraphData &sample = *(data.constBegin() + index);
    QPointF pixel = at;
    if (pixel.isNull()) {
        const double y = graph->valueAxis()->coordToPixel(sample.value);
        pixel = QPointF(graph->keyAxis()->coordToPixel(key),
                        std::isfinite(y) ? std::clamp(y, double(area.top()), double(area.bottom()))
                                         : area.center().y());
    }
    tracer->position->setCoords(sample.key, sample.value);
    label->setText(chartextras::localTimeText(sample.key, seriesplot::kDateTimeFormat) +
                   QLatin1Char('\n') + exactNumber(sample.value));

    // The label keeps to the side of the pointer that has room.
    const bool leftwards = pixel.x() > area.center().x();
    const bool downwards = pixel.y() < area.top() + area.height() / 3;
    label->setPositionAlignment((leftwards ? Qt::AlignRight : Qt::AlignLeft) |
                                (downwards ? Qt::AlignTop : Qt::AlignBottom));
    label->position->setCoords(pixel.x() + (leftwards ? -kReadoutOffsetPx : kReadoutOffsetPx),
                               pixel.y() + (downwards ? kReadoutOffsetPx : -kReadoutOffsetPx));
    tracer->setVisible(true);
    label->setVisible(true);
}

bool ChartExtras::showCursorAtKey(double key)
{
    if (graph->data()->isEmpty() || !graph->keyAxis()->range().contains(key))
        return false;
    placeReadout(key, QPointF());
    readoutLayer()->replot();
    return true;
}

void ChartExtras::setCursorPinned(bool pin)
{
    if (pinned == pin)
        return;
    pinned = pin;
    emit cursorPinnedChanged(pinned);
}

bool ChartExtras::cursorPinned() const
{
    return pinned;
}

void ChartExtras::hideCursor()
{
    const bool shown = readoutVisible();
    hideReadout();
    setCursorPinned(false);
    if (shown)
        emit cursorHidden();
}

void ChartExtras::hideReadout()
{
    if (!tracer->visible() && !label->visible())
        return;
    tracer->setVisible(false);
    label->setVisible(false);
    readoutLayer()->replot();
}

bool ChartExtras::readoutVisible() const
{
    return tracer->visible() && label->visible();
}

QString ChartExtras::readoutText() const
{
    return label->text();
}

bool ChartExtras::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == plot && event->type() == QEvent::Leave && !pinned) {
        const bool shown = readoutVisible();
        hideReadout();
        if (shown)
            emit cursorHidden();
    }
    if (watched == plot && event->type() == QEvent::KeyPress && pinned &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hideCursor();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ChartExtras::onMouseMove(QMouseEvent *event)
{
    if (pinned)
        return;
    const bool shown = readoutVisible();
    showReadoutAt(event->position());
    if (readoutVisible())
        emit cursorKeyChanged(cursorKey);
    else if (shown)
        emit cursorHidden();
}

// A click without a drag pins the readout where it is; the next one lets it follow again.
void ChartExtras::onMouseRelease(QMouseEvent *event)
{
    constexpr double kClickSlopPx = 3;
    const QPointF at = event->position();
    if (event->button() != Qt::LeftButton || (at - pressPixel).manhattanLength() > kClickSlopPx ||
        !graph->keyAxis()->axisRect()->rect().contains(at.toPoint()) || graph->data()->isEmpty())
        return;
    if (pinned) {
        setCursorPinned(false);
        showReadoutAt(at);
        emit cursorKeyChanged(cursorKey);
        return;
    }
    showReadoutAt(at);
    emit cursorKeyChanged(cursorKey);
    setCursorPinned(true);
    // Escape reaches the plot to unpin.
    plot->setFocus(Qt::MouseFocusReason);
}

void ChartExtras::onContextMenu(const QPoint &pos)
{
    if (!pinned)
        hideReadout();
    auto *menu = new QMenu(plot);
    menu->setObjectName(QStringLiteral("chartMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(kShowAllText), &QAction::triggered, this, &ChartExtras::showAll);
    // Queued: the file dialog opens once the menu has closed, not inside its handler.
    connect(menu->addAction(kSaveImageText), &QAction::triggered, this, &ChartExtras::askAndSavePng,
            Qt::QueuedConnection);
    connect(menu->addAction(kExportCsvText), &QAction::triggered, this, &ChartExtras::askAndSaveCsv,
            Qt::QueuedConnection);
    menu->popup(plot->mapToGlobal(pos));
}

QString ChartExtras::proposedPath(const QString &suffix) const
{
    QString name = exportName;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("chart");
    return QDir::homePath() + QLatin1Char('/') + name + QLatin1Char('.') + suffix;
}

void ChartExtras::askAndSavePng()
{
    QPointer<ChartExtras> self(this);
    const QString fileName =
        QFileDialog::getSaveFileName(plot->window(), QStringLiteral("Сохранить изображение"),
                                     proposedPath(QStringLiteral("png")),
                                     QStringLiteral("Изображения PNG (*.png);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    if (!savePng(fileName))
        QMessageBox::critical(plot->window(), kErrorTitle,
                              QStringLiteral("Не удалось сохранить изображение в файл."));
}

void ChartExtras::askAndSaveCsv()
{
    QPointer<ChartExtras> self(this);
    const QString fileName = QFileDialog::getSaveFileName(
        plot->window(), QStringLiteral("Экспорт данных в CSV"), proposedPath(QStringLiteral("csv")),
        QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)"));
    if (!self || fileName.isEmpty())
        return;
    if (!saveCsv(fileName))
        QMessageBox::critical(plot->window(), kErrorTitle,
                              QStringLiteral("Не удалось сохранить данные в файл."));
}

void ChartExtras::removeItems(QList<QCPAbstractItem *> &items)
{
    for (QCPAbstractItem *item : std::as_const(items))
        plot->removeItem(item);
    items.clear();
}

QCPLayer *ChartExtras::readoutLayer() const
{
    return plot->layer(kReadoutLayer);
}

namespace chartextras {

int nearestSample(const QCPGraphDataContainer &data, double key)
{
    if (data.isEmpty())
        return -1;
    const auto begin = data.constBegin();
    const auto end = data.constEnd();
    const auto after = std::lower_bound(
        begin, end, key, [](const QCPGraphData &sample, double k) { return sample.key < k; });
    if (after == end)
        return int(data.size() - 1);
    if (after == begin)
        return 0;
    const auto before = after - 1;
    const bool earlier = key - before->key <= after->key - key;
    return int((earlier ? before : after) - begin);
}

QCPRange rangeWithLimits(const QCPRange &view, const QCPRange &data, const AlarmLimits &limits)
{
    const double span = data.size() > 0 ? data.size() : view.size();
    double lower = view.lower;
    double upper = view.upper;
    bool widenedDown = false;
    bool widenedUp = false;
    for (const double bound : {limits.lower, limits.upper}) {
        const double distance = bound < data.lower   ? data.lower - bound
                                : bound > data.upper ? bound - data.upper
                                                     : 0.0;
        if (distance > kLimitReach * span)
            continue;
        if (bound <= lower) {
            lower = bound;
            widenedDown = true;
        }
        if (bound >= upper) {
            upper = bound;
            widenedUp = true;
        }
    }
    const double room = kLimitRoom * (upper - lower);
    return QCPRange(widenedDown ? lower - room : lower, widenedUp ? upper + room : upper);
}

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Keys from a day before 0001-01-01 to a day after 9999-12-31 (UTC), so that every local
// time within the years 1 to 9999 is reached and key * 1000 stays far inside 64 bits.
constexpr double kFirstKey = -62135596800.0 - 86400.0;
constexpr double kLastKey = 253402300800.0 + 86400.0;

bool keyInRange(double key)
{
    return std::isfinite(key) && key >= kFirstKey && key < kLastKey;
}

QString offsetText(int offset)
{
    const int minutes = std::abs(offset) / 60;
    return (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class TimeTicker : public QCPAxisTickerDateTime
{
protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        return localTimeText(tick, dateTimeFormat());
    }
};

} // namespace

std::optional<LocalTime> localTime(double key)
{
    if (!keyInRange(key))
        return std::nullopt;
    const qint64 ms = std::llround(key * 1000.0);
    const qint64 secs = floorDiv(ms, 1000);
    const std::time_t t = std::time_t(secs);
    std::tm parts{};
    if (!localtime_r(&t, &parts))
        return std::nullopt;
    const int year = parts.tm_year + 1900;
    if (year < 1 || year > 9999)
        return std::nullopt;
    // A leap second of a "right/" zone shows as the second before it.
    return LocalTime{
        QDate(year, parts.tm_mon + 1, parts.tm_mday),
        QTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), int(ms - secs * 1000)),
        int(parts.tm_gmtoff)};
}

QString localTimeText(double key, const QString &format)
{
    const std::optional<LocalTime> local = localTime(key);
    if (!local)
        return {};
    // Only the wall fields are formatted; UTC keeps Qt from looking anything up.
    return QDateTime(local->date, local->time, Qt::UTC).toString(format);
}

QSharedPointer<QCPAxisTickerDateTime> makeTimeTicker()
{
    return QSharedPointer<QCPAxisTickerDateTime>(new TimeTicker);
}

QString isoLocalTime(double key)
{
    const std::optional<LocalTime> local = localTime(key);
    if (!local)
        return {};
    const bool withMs = local->time.msec() != 0;
    // ISO 8601 offsets have whole minutes; an old local mean time does not.
    if (local->offsetSecs % 60 != 0) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(std::llround(key * 1000.0), Qt::UTC);
        return utc.toString(withMs ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                   : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }
    return QDateTime(local->date, local->time, Qt::UTC)
               .toString(withMs ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")
                                : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           offsetText(local->offsetSecs);
}

namespace {

// isoLocalTime for a long run of keys in order. Asking the system for the local offset
// is the slow part, so it is asked twice per hour of data (at its start and end) and per
// sample only within an hour in which the clocks change.
class IsoLocalWriter
{
public:
    void append(QByteArray &out, double key)
    {
        if (!keyInRange(key))
            return; // an empty time text, as isoLocalTime gives
        const qint64 ms = std::llround(key * 1000.0);
        const qint64 hourIndex = floorDiv(ms, kHourMs);
        if (hourIndex != hour) {
            hour = hourIndex;
            hourOffset = offsetAt(hour * kHourMs);
            steadyHour = hourOffset == offsetAt(hour * kHourMs + kHourMs - 1);
        }
        const int offset = steadyHour ? hourOffset : offsetAt(ms);
        const qint64 localMs = ms + qint64(offset) * 1000;
        const qint64 localDay = floorDiv(localMs, kDayMs);
        if (localDay != day || offset != dayOffset) {
            day = localDay;
            dayOffset = offset;
            const QDate date = QDate::fromJulianDay(kEpochJulianDay + day);
            usable = offset % 60 == 0 && date.year() >= 1 && date.year() <= 9999;
            const int minutes = std::abs(offset) / 60;
            std::snprintf(datePart, sizeof datePart, "%04d-%02d-%02dT", date.year(), date.month(),
                          date.day());
            std::snprintf(offsetPart, sizeof offsetPart, "%c%02d:%02d", offset < 0 ? '-' : '+',
                          minutes / 60, minutes % 60);
        }
        if (!usable) {
            out += isoLocalTime(key).toLatin1();
            return;
        }
        const int msOfDay = int(localMs - day * kDayMs);
        out += datePart;
        appendTwoDigits(out, msOfDay / 3600000);
        out += ':';
        appendTwoDigits(out, msOfDay / 60000 % 60);
        out += ':';
        appendTwoDigits(out, msOfDay / 1000 % 60);
        if (const int milli = msOfDay % 1000) {
            out += '.';
            out += char('0' + milli / 100);
            appendTwoDigits(out, milli % 100);
        }
        out += offsetPart;
    }

private:
    static constexpr qint64 kHourMs = 3600000;
    static constexpr qint64 kDayMs = 86400000;
    static constexpr qint64 kEpochJulianDay = 2440588; // 1970-01-01

    static int offsetAt(qint64 ms)
    {
        const std::optional<LocalTime> local = localTime(double(floorDiv(ms, 1000)));
        return local ? local->offsetSecs : 0;
    }
    static void appendTwoDigits(QByteArray &out, int n)
    {
        out += char('0' + n / 10);
        out += char('0' + n % 10);
    }

    qint64 hour = std::numeric_limits<qint64>::min();
    int hourOffset = 0;
    bool steadyHour = false;
    qint64 day = std::numeric_limits<qint64>::min();
    int dayOffset = 0;
    bool usable = false;
    char datePart[40] = {};
    char offsetPart[16] = {};
};

} // namespace

bool writeCsv(const QCPGraphDataContainer &data, QIODevice &out)
{
    tzset(); // the zone as it is now, not as the C library first read it
    QByteArray chunk("time,value\n");
    chunk.reserve(kCsvChunkBytes + 256);
    IsoLocalWriter times;
    for (auto sample = data.constBegin(); sample != data.constEnd(); ++sample) {
        times.append(chunk, sample->key);
        chunk += ',';
        chunk += QByteArray::number(sample->value, 'g', QLocale::FloatingPointShortest);
        chunk += '\n';
        if (chunk.size() >= kCsvChunkBytes) {
            if (out.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return out.write(chunk) == chunk.size();
}

} // namespace chartextras
