#include "views/chart/chartextras.h"

#include "views/chart/livewindow.h"
#include "views/chart/seriesgaps.h"
#include "views/chart/seriesplot.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QStaticText>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

const QString ChartExtras::kShowAllText = QStringLiteral("Показать всё");
const QString ChartExtras::kSaveImageText = QStringLiteral("Сохранить изображение…");
const QString ChartExtras::kExportCsvText = QStringLiteral("Экспорт данных в CSV…");
const QString ChartExtras::kNoDataText = QStringLiteral("нет данных");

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
// A press and release closer than this is a click (pins the cursor), not a drag.
constexpr int kClickSlopPx = 4;
const QColor kCursorLineColour(0x13, 0x38, 0x5F, 140);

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

// The readout: a framed box of lines, each in its own colour (the series' own), next to a
// point of the plot given in widget pixels.
class ReadoutBox : public QCPAbstractItem
{
public:
    explicit ReadoutBox(QCustomPlot *plot)
        : QCPAbstractItem(plot)
        , position(createPosition(QStringLiteral("position")))
    {
        position->setType(QCPItemPosition::ptAbsolute);
        setClipToAxisRect(false);
    }

    // Each line is a fixed head (a series' name) and a tail that changes with every move
    // (its value): the heads are laid out once and kept, so a move lays out only the tails.
    void setLines(const QStringList &lineHeads, const QStringList &lineTails,
                  const QList<QColor> &colours)
    {
        heads = lineHeads;
        tails = lineTails;
        inks = colours;
    }
    QString text() const
    {
        QStringList lines;
        for (int i = 0; i < tails.size(); ++i)
            lines.append(heads.value(i) + tails.at(i));
        return lines.join(QLatin1Char('\n'));
    }
    void setAlignment(Qt::Alignment alignment) { align = alignment; }

    double selectTest(const QPointF &, bool, QVariant *) const override { return -1; }

    QCPItemPosition *const position;

protected:
    void draw(QCPPainter *painter) override
    {
        if (tails.isEmpty())
            return;
        if (laidOut.size() > 64)
            laidOut.clear();
        QList<const QStaticText *> headTexts;
        QList<double> tailWidths;
        double width = 0;
        for (int i = 0; i < tails.size(); ++i) {
            const QString head = heads.value(i);
            auto known = laidOut.find(head);
            if (known == laidOut.end()) {
                QStaticText text(head);
                text.setTextFormat(Qt::PlainText);
                text.prepare(QTransform(), font);
                known = laidOut.insert(head, text);
            }
            headTexts.append(&known.value());
            tailWidths.append(metrics.horizontalAdvance(tails.at(i)));
            width = std::max(width, (head.isEmpty() ? 0.0 : known->size().width()) +
                                        tailWidths.last());
        }
        const double lineHeight = metrics.height();
        const QMarginsF padding(6, 4, 6, 4);
        const QSizeF size(width + padding.left() + padding.right(),
                          lineHeight * tails.size() + padding.top() + padding.bottom());
        QPointF topLeft = position->pixelPosition();
        if (align & Qt::AlignRight)
            topLeft.rx() -= size.width();
        if (align & Qt::AlignBottom)
            topLeft.ry() -= size.height();
        const QRectF box(topLeft, size);
        painter->setPen(QPen(kInkColour, 1));
        painter->setBrush(Qt::white);
        painter->drawRect(box);
        painter->setFont(font);
        for (int i = 0; i < tails.size(); ++i) {
            painter->setPen(inks.value(i, kInkColour));
            const QPointF at(box.left() + padding.left(),
                             box.top() + padding.top() + i * lineHeight);
            double x = at.x();
            if (!heads.value(i).isEmpty()) {
                painter->drawStaticText(at, *headTexts.at(i));
                x += headTexts.at(i)->size().width();
            }
            painter->drawText(QPointF(x, at.y() + metrics.ascent()), tails.at(i));
        }
    }

private:
    const QFont font = smallFont();
    const QFontMetricsF metrics{font};
    QStringList heads;
    QStringList tails;
    QList<QColor> inks;
    QHash<QString, QStaticText> laidOut;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
};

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

    cursorLine = new QCPItemStraightLine(plot);
    cursorLine->setLayer(kReadoutLayer);
    cursorLine->setPen(QPen(kCursorLineColour, 1));
    for (QCPItemPosition *point : {cursorLine->point1, cursorLine->point2}) {
        point->setTypeX(QCPItemPosition::ptPlotCoords);
        point->setTypeY(QCPItemPosition::ptAxisRectRatio);
        point->setAxisRect(graph->keyAxis()->axisRect());
        point->setAxes(graph->keyAxis(), graph->valueAxis());
    }
    cursorLine->setSelectable(false);
    cursorLine->setVisible(false);

    dotFor(0);

    label = new ReadoutBox(plot);
    label->setLayer(kReadoutLayer);
    label->setSelectable(false);
    label->setVisible(false);

    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, &ChartExtras::onMouseMove);
    connect(plot, &QCustomPlot::mousePress, this, &ChartExtras::onMousePress);
    connect(plot, &QCustomPlot::mouseRelease, this, &ChartExtras::onMouseRelease);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        pressedAt.reset(); // the release that ends a double click is no click of its own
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
    limitsOwner = nullptr;
    hideCursorItems(true);
    livewindow::resetRestart(graph);
}

void ChartExtras::setSeries(const QList<Series> &series)
{
    seriesList = series;
    for (auto it = gapCache.begin(); it != gapCache.end();) {
        const bool known = std::any_of(series.cbegin(), series.cend(),
                                       [&it](const Series &s) { return s.graph == it.key(); });
        it = known || it.key() == graph ? std::next(it) : gapCache.erase(it);
    }
    const bool ownerKnown = std::any_of(series.cbegin(), series.cend(),
                                        [this](const Series &s) { return s.graph == limitsOwner; });
    if (limitsOwner && !ownerKnown) {
        removeItems(limitItems);
        limits.reset();
        limitsOwner = nullptr;
    }
    // The dots follow the shown series: the next move places them again.
    if (shownKey)
        placeCursor(*shownKey, std::nullopt);
}

QCPGraph *ChartExtras::alarmOwner() const
{
    return limitsOwner ? limitsOwner : graph;
}

void ChartExtras::setAlarmLimits(const std::optional<AlarmLimits> &newLimits, QCPGraph *owner)
{
    removeItems(limitItems);
    limits = newLimits;
    limitsOwner = owner;
    QCPGraph *graph = alarmOwner();
    // One sensor: the incident card's red. Several: the owner's colour, so it is plain
    // whose bounds they are.
    const QColor lineColour = several() ? graph->pen().color() : kLimitColour;
    const QColor textColour = several() ? graph->pen().color() : kLimitTextColour;
    if (limits) {
        const std::pair<double, bool> bounds[] = {{limits->lower, false}, {limits->upper, true}};
        for (const auto &[value, upperBound] : bounds) {
            auto *line = new QCPItemStraightLine(plot);
            line->setLayer(QStringLiteral("grid")); // under the series
            line->setPen(QPen(lineColour, 1.5, Qt::DashLine));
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
            text->setColor(textColour);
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
    QList<Series> all = seriesList;
    if (all.size() < 2)
        all = {Series{graph, {}, {}, false}};
    bool anyKeys = false;
    QCPRange keys;
    QHash<QCPAxis *, QCPRange> values;
    QHash<QCPAxis *, bool> yesNoAxes;
    for (const Series &s : std::as_const(all)) {
        if (s.graph != graph && !s.graph->visible())
            continue;
        bool found = false;
        const QCPRange k = s.graph->getKeyRange(found);
        if (!found)
            continue;
        keys = anyKeys ? QCPRange(std::min(keys.lower, k.lower), std::max(keys.upper, k.upper)) : k;
        anyKeys = true;
        const QCPRange v = s.graph->getValueRange(found);
        QCPAxis *axis = s.graph->valueAxis();
        const auto known = values.constFind(axis);
        values.insert(axis, known == values.cend() ? v
                                                   : QCPRange(std::min(known->lower, v.lower),
                                                              std::max(known->upper, v.upper)));
        if (s.yesNo)
            yesNoAxes.insert(axis, true);
    }
    if (!anyKeys)
        return;
    QCPAxis *keyAxis = graph->keyAxis();
    // A single instant keeps the current width around it, as a rescale does.
    if (keys.size() > 0)
        keyAxis->setRange(keys);
    else
        keyAxis->setRange(keys.lower, keyAxis->range().size(), Qt::AlignCenter);
    QCPGraph *owner = alarmOwner();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (yesNoAxes.value(it.key()))
            continue; // always from "нет" to "да"
        QCPRange view = it.value();
        // One series shows its own span; several get the margin they were loaded with.
        if (several() || !(view.size() > 0))
            view = QCPRange(it->lower - seriesplot::kValueMargin,
                            it->upper + seriesplot::kValueMargin);
        if (limits && it.key() == owner->valueAxis())
            view = chartextras::rangeWithLimits(view, it.value(), *limits);
        it.key()->setRange(view);
    }
    hideCursorItems(true);
    plot->replot(QCustomPlot::rpRefreshHint);
}

void ChartExtras::widenValueAxis()
{
    QCPGraph *graph = alarmOwner();
    bool found = false;
    const QCPRange values = graph->getValueRange(found);
    if (!found || !limits)
        return;
    QCPAxis *axis = graph->valueAxis();
    axis->setRange(chartextras::rangeWithLimits(axis->range(), values, *limits));
}

bool ChartExtras::savePng(const QString &fileName) const
{
    QPixmap picture = plot->toPixmap(0, 0, 1.0);
    if (legendWidget && legendWidget->isVisible()) {
        // The legend tells which line is which: it goes above the plot, as on screen.
        const QPixmap legend = legendWidget->grab();
        QPixmap both(std::max(picture.width(), legend.width()), picture.height() + legend.height());
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, legend);
        painter.drawPixmap(0, legend.height(), picture);
        painter.end();
        picture = both;
    }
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
    bool written = false;
    if (!several()) {
        written = chartextras::writeCsv(*graph->data(), file);
    } else {
        QList<chartextras::CsvColumn> columns;
        for (const Series &s : shownSeries()) {
            const QString header = s.unit.isEmpty()
                                       ? s.name
                                       : s.name + QStringLiteral(" (") + s.unit + QLatin1Char(')');
            columns.append({header, s.graph->data().data()});
        }
        written = chartextras::writeCsv(columns, file);
    }
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QList<ChartExtras::Series> ChartExtras::shownSeries() const
{
    if (!several())
        return {Series{graph, exportName, {}, false}};
    QList<Series> shown;
    for (const Series &s : seriesList)
        if (s.graph->visible())
            shown.append(s);
    return shown;
}

double ChartExtras::gapThreshold(const QCPGraph *g) const
{
    const QCPGraphDataContainer &data = *g->data();
    GapCache &cache = gapCache[g];
    const int count = data.size();
    const double first = count > 0 ? data.constBegin()->key : 0.0;
    const double last = count > 0 ? (data.constEnd() - 1)->key : 0.0;
    if (cache.data != &data || cache.count != count || cache.first != first || cache.last != last) {
        cache = GapCache{&data, count, first, last,
                         count > 0 ? seriesgaps::threshold(&*data.constBegin(), count)
                                   : seriesgaps::kMinGapSecs};
    }
    return cache.threshold;
}

int ChartExtras::readoutSample(const QCPGraph *g, double key) const
{
    const QCPGraphDataContainer &data = *g->data();
    const int index = chartextras::nearestSample(data, key);
    if (index < 0)
        return -1;
    // Inside a gap nothing was measured: the nearest sample would pretend a value.
    const auto begin = data.constBegin();
    const auto after =
        std::lower_bound(begin, data.constEnd(), key,
                         [](const QCPGraphData &sample, double k) { return sample.key < k; });
    if (after != begin && after != data.constEnd() && (after - 1)->key < key && key < after->key &&
        seriesgaps::isGap((after - 1)->key, after->key, gapThreshold(g)))
        return -1;
    return index;
}

QCPItemTracer *ChartExtras::dotFor(int index)
{
    while (dots.size() <= index) {
        auto *dot = new QCPItemTracer(plot);
        dot->setLayer(kReadoutLayer);
        dot->setStyle(QCPItemTracer::tsCircle);
        dot->setSize(9);
        dot->setPen(QPen(Qt::white, 1.5));
        dot->setBrush(kInkColour);
        dot->position->setType(QCPItemPosition::ptPlotCoords);
        dot->position->setAxes(graph->keyAxis(), graph->valueAxis());
        dot->setSelectable(false);
        dot->setVisible(false);
        dots.append(dot);
    }
    return dots.at(index);
}

void ChartExtras::placeCursor(double key, const std::optional<QPointF> &pointer)
{
    const QRect area = graph->keyAxis()->axisRect()->rect();
    const QList<Series> shown = shownSeries();
    QStringList heads;
    QStringList lines; // the tails
    QList<QColor> inks;
    double lineKey = key;
    int dotCount = 0;
    if (!several()) {
        // One sensor: the readout of its nearest sample, as it always was.
        const QCPGraphDataContainer &data = *graph->data();
        if (data.isEmpty()) {
            hideCursorItems(true);
            return;
        }
        const int index = readoutSample(graph, key);
        if (index >= 0) {
            const QCPGraphData &sample = *(data.constBegin() + index);
            lineKey = sample.key;
            QCPItemTracer *dot = dotFor(0);
            dot->position->setAxes(graph->keyAxis(), graph->valueAxis());
            dot->position->setCoords(sample.key, sample.value);
            dot->setBrush(kInkColour);
            dot->setVisible(true);
            dotCount = 1;
            lines << chartextras::localTimeText(sample.key, seriesplot::kDateTimeFormat)
                  << exactNumber(sample.value);
            heads << QString() << QString();
        } else {
            lines << chartextras::localTimeText(key, seriesplot::kDateTimeFormat) << kNoDataText;
            heads << QString() << QString();
        }
        inks << kInkColour << kInkColour;
    } else {
        lines << chartextras::localTimeText(key, seriesplot::kDateTimeFormat);
        heads << QString();
        inks << kInkColour;
        for (const Series &s : shown) {
            const QColor colour = s.graph->pen().color();
            const int index = readoutSample(s.graph, key);
            QString value = kNoDataText;
            if (index >= 0) {
                const QCPGraphData &sample = *(s.graph->data()->constBegin() + index);
                if (s.yesNo)
                    value = sample.value != 0.0 ? QStringLiteral("да") : QStringLiteral("нет");
                else
                    value = s.unit.isEmpty()
                                ? exactNumber(sample.value)
                                : exactNumber(sample.value) + QLatin1Char(' ') + s.unit;
                QCPItemTracer *dot = dotFor(dotCount++);
                dot->position->setAxes(s.graph->keyAxis(), s.graph->valueAxis());
                dot->position->setCoords(sample.key, sample.value);
                dot->setBrush(colour);
                dot->setVisible(true);
            }
            heads << s.name + QStringLiteral(": ");
            lines << value;
            inks << colour;
        }
    }
    for (int i = dotCount; i < dots.size(); ++i)
        dots.at(i)->setVisible(false);
    cursorLine->point1->setCoords(lineKey, 0.0);
    cursorLine->point2->setCoords(lineKey, 1.0);
    cursorLine->setVisible(true);
    label->setLines(heads, lines, inks);

    // The label keeps to the side of the pointer that has room; shown for a time alone, it
    // hangs from the top of the plot.
    const QPointF pixel = pointer.value_or(
        QPointF(graph->keyAxis()->coordToPixel(lineKey), area.top() + kReadoutOffsetPx));
    const bool leftwards = pixel.x() > area.center().x();
    const bool downwards = pixel.y() < area.top() + area.height() / 3;
    label->setAlignment((leftwards ? Qt::AlignRight : Qt::AlignLeft) |
                        (downwards ? Qt::AlignTop : Qt::AlignBottom));
    label->position->setCoords(pixel.x() + (leftwards ? -kReadoutOffsetPx : kReadoutOffsetPx),
                               pixel.y() + (downwards ? kReadoutOffsetPx : -kReadoutOffsetPx));
    label->setVisible(true);
    shownKey = key;
    readoutLayer()->replot();
}

void ChartExtras::showReadoutAt(const QPointF &pixel)
{
    if (pinned)
        return;
    const QRect area = graph->keyAxis()->axisRect()->rect();
    if (!area.contains(pixel.toPoint())) {
        hideCursorItems(true);
        return;
    }
    const double key = graph->keyAxis()->pixelToCoord(pixel.x());
    placeCursor(key, pixel);
    if (label->visible())
        emit cursorKeyChanged(key);
}

bool ChartExtras::showCursorAtKey(double key)
{
    if (!std::isfinite(key) || !graph->keyAxis()->range().contains(key))
        return false;
    placeCursor(key, std::nullopt);
    return label->visible();
}

void ChartExtras::setCursorPinned(bool pin)
{
    if (pin == pinned || (pin && !label->visible()))
        return;
    pinned = pin;
    emit cursorPinnedChanged(pinned);
}

void ChartExtras::hideCursor()
{
    if (pinned) {
        pinned = false;
        emit cursorPinnedChanged(false);
    }
    hideCursorItems(false);
}

void ChartExtras::hideReadout()
{
    hideCursorItems(true);
}

void ChartExtras::hideCursorItems(bool tell)
{
    if (pinned) {
        pinned = false;
        emit cursorPinnedChanged(false);
    }
    shownKey.reset();
    if (!label->visible() && !cursorLine->visible())
        return;
    for (QCPItemTracer *dot : std::as_const(dots))
        dot->setVisible(false);
    cursorLine->setVisible(false);
    label->setVisible(false);
    readoutLayer()->replot();
    if (tell)
        emit cursorHidden();
}

bool ChartExtras::readoutVisible() const
{
    return label->visible();
}

QString ChartExtras::readoutText() const
{
    return label->text();
}

std::optional<double> ChartExtras::cursorKey() const
{
    return label->visible() ? shownKey : std::nullopt;
}

bool ChartExtras::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == plot) {
        if (event->type() == QEvent::Leave && !pinned) {
            hideCursorItems(true);
        } else if (event->type() == QEvent::KeyPress && pinned &&
                   static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Let go where the operator looks away from the pointer: the cursor comes back
            // with the next move, and the linked map drops its marker meanwhile.
            hideCursorItems(true);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ChartExtras::onMouseMove(QMouseEvent *event)
{
    showReadoutAt(event->position());
}

void ChartExtras::onMousePress(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressedAt = event->position();
    else
        pressedAt.reset();
}

void ChartExtras::onMouseRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !pressedAt)
        return;
    const QPointF moved = event->position() - *pressedAt;
    pressedAt.reset();
    // A drag pans the chart; only a click pins or unpins.
    if (std::abs(moved.x()) + std::abs(moved.y()) > kClickSlopPx)
        return;
    if (pinned) {
        setCursorPinned(false);
        showReadoutAt(event->position());
    } else if (label->visible()) {
        plot->setFocus(Qt::MouseFocusReason); // for Escape
        setCursorPinned(true);
    }
}

void ChartExtras::onContextMenu(const QPoint &pos)
{
    if (!pinned)
        hideCursorItems(true);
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

QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') &&
        !field.contains('\r'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

bool writeCsv(const QList<CsvColumn> &columns, QIODevice &out)
{
    tzset();
    QByteArray chunk("time");
    for (const CsvColumn &column : columns)
        chunk += ',' + csvField(column.header);
    chunk += '\n';
    chunk.reserve(kCsvChunkBytes + 256);
    std::vector<QCPGraphDataContainer::const_iterator> at;
    std::vector<QCPGraphDataContainer::const_iterator> ends;
    for (const CsvColumn &column : columns) {
        at.push_back(column.data->constBegin());
        ends.push_back(column.data->constEnd());
    }
    const size_t n = at.size();
    IsoLocalWriter times;
    std::vector<char> present(n, 0);
    for (;;) {
        // The earliest time any column has left; a time that is not a number counts as
        // equal to any other, so that every column still moves on.
        bool any = false;
        double key = 0.0;
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == ends[i])
                continue;
            if (!any || at[i]->key < key)
                key = at[i]->key;
            any = true;
        }
        if (!any)
            break;
        for (size_t i = 0; i < n; ++i)
            present[i] = at[i] != ends[i] && !(at[i]->key < key) && !(key < at[i]->key);
        times.append(chunk, key);
        for (size_t i = 0; i < n; ++i) {
            chunk += ',';
            if (present[i]) {
                chunk += QByteArray::number(at[i]->value, 'g', QLocale::FloatingPointShortest);
                ++at[i];
            }
        }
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
