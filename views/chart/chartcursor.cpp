#include "views/chart/chartcursor.h"

#include "views/chart/chartcontext.h"
#include "views/chart/charttime.h"
#include "views/chart/seriesgaps.h"
#include "views/chart/seriesplot.h"

#include <QKeyEvent>
#include <QStaticText>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

using chartstyle::exactNumber;
using chartstyle::kInkColour;
using chartstyle::smallFont;

const QString ChartCursor::kNoDataText = QStringLiteral("нет данных");

namespace {

const QString kReadoutLayer = QStringLiteral("readout");

constexpr int kReadoutOffsetPx = 14;
// A press and release closer than this is a click (pins the cursor), not a drag.
constexpr int kClickSlopPx = 4;
const QColor kCursorLineColour(0x13, 0x38, 0x5F, 140);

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
            width =
                std::max(width, (head.isEmpty() ? 0.0 : known->size().width()) + tailWidths.last());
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

ChartCursor::ChartCursor(const ChartContext &chart, QObject *parent)
    : QObject(parent)
    , chart(chart)
{
    QCustomPlot *plot = chart.plot;
    QCPGraph *graph = chart.graph;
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
    connect(plot, &QCustomPlot::mouseMove, this, &ChartCursor::onMouseMove);
    connect(plot, &QCustomPlot::mousePress, this, &ChartCursor::onMousePress);
    connect(plot, &QCustomPlot::mouseRelease, this, &ChartCursor::onMouseRelease);
}

void ChartCursor::seriesChanged()
{
    for (auto it = gapCache.begin(); it != gapCache.end();) {
        const bool known = std::any_of(chart.series.cbegin(), chart.series.cend(),
                                       [&it](const ChartSeries &s) { return s.graph == it.key(); });
        it = known || it.key() == chart.graph ? std::next(it) : gapCache.erase(it);
    }
    // The dots follow the shown series: the next move places them again.
    if (shownKey)
        placeCursor(*shownKey, std::nullopt);
}

double ChartCursor::gapThreshold(const QCPGraph *g) const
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

int ChartCursor::readoutSample(const QCPGraph *g, double key) const
{
    const QCPGraphDataContainer &data = *g->data();
    const int index = chartcursor::nearestSample(data, key);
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

QCPItemTracer *ChartCursor::dotFor(int index)
{
    while (dots.size() <= index) {
        auto *dot = new QCPItemTracer(chart.plot);
        dot->setLayer(kReadoutLayer);
        dot->setStyle(QCPItemTracer::tsCircle);
        dot->setSize(9);
        dot->setPen(QPen(Qt::white, 1.5));
        dot->setBrush(kInkColour);
        dot->position->setType(QCPItemPosition::ptPlotCoords);
        dot->position->setAxes(chart.graph->keyAxis(), chart.graph->valueAxis());
        dot->setSelectable(false);
        dot->setVisible(false);
        dots.append(dot);
    }
    return dots.at(index);
}

void ChartCursor::placeCursor(double key, const std::optional<QPointF> &pointer)
{
    const QRect area = chart.graph->keyAxis()->axisRect()->rect();
    const QList<ChartSeries> shown = chart.shownSeries();
    QStringList heads;
    QStringList lines; // the tails
    QList<QColor> inks;
    double lineKey = key;
    int dotCount = 0;
    if (!chart.several()) {
        // One sensor: the readout of its nearest sample, as it always was.
        const QCPGraphDataContainer &data = *chart.graph->data();
        if (data.isEmpty()) {
            hideCursorItems(true);
            return;
        }
        const int index = readoutSample(chart.graph, key);
        if (index >= 0) {
            const QCPGraphData &sample = *(data.constBegin() + index);
            lineKey = sample.key;
            QCPItemTracer *dot = dotFor(0);
            dot->position->setAxes(chart.graph->keyAxis(), chart.graph->valueAxis());
            dot->position->setCoords(sample.key, sample.value);
            dot->setBrush(kInkColour);
            dot->setVisible(true);
            dotCount = 1;
            lines << charttime::localTimeText(sample.key, seriesplot::kDateTimeFormat)
                  << exactNumber(sample.value);
            heads << QString() << QString();
        } else {
            lines << charttime::localTimeText(key, seriesplot::kDateTimeFormat) << kNoDataText;
            heads << QString() << QString();
        }
        inks << kInkColour << kInkColour;
    } else {
        lines << charttime::localTimeText(key, seriesplot::kDateTimeFormat);
        heads << QString();
        inks << kInkColour;
        for (const ChartSeries &s : shown) {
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
        QPointF(chart.graph->keyAxis()->coordToPixel(lineKey), area.top() + kReadoutOffsetPx));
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

void ChartCursor::showReadoutAt(const QPointF &pixel)
{
    if (pinned)
        return;
    const QRect area = chart.graph->keyAxis()->axisRect()->rect();
    if (!area.contains(pixel.toPoint())) {
        hideCursorItems(true);
        return;
    }
    const double key = chart.graph->keyAxis()->pixelToCoord(pixel.x());
    placeCursor(key, pixel);
    if (label->visible())
        emit cursorKeyChanged(key);
}

bool ChartCursor::showCursorAtKey(double key)
{
    if (!std::isfinite(key) || !chart.graph->keyAxis()->range().contains(key))
        return false;
    placeCursor(key, std::nullopt);
    return label->visible();
}

void ChartCursor::setCursorPinned(bool pin)
{
    if (pin == pinned || (pin && !label->visible()))
        return;
    pinned = pin;
    emit cursorPinnedChanged(pinned);
}

void ChartCursor::hideCursor()
{
    if (pinned) {
        pinned = false;
        emit cursorPinnedChanged(false);
    }
    hideCursorItems(false);
}

void ChartCursor::hideReadout()
{
    hideCursorItems(true);
}

void ChartCursor::hideCursorItems(bool tell)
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

bool ChartCursor::readoutVisible() const
{
    return label->visible();
}

QString ChartCursor::readoutText() const
{
    return label->text();
}

std::optional<double> ChartCursor::cursorKey() const
{
    return label->visible() ? shownKey : std::nullopt;
}

bool ChartCursor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == chart.plot) {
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

void ChartCursor::onMouseMove(QMouseEvent *event)
{
    showReadoutAt(event->position());
}

void ChartCursor::onMousePress(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressedAt = event->position();
    else
        pressedAt.reset();
}

void ChartCursor::onMouseRelease(QMouseEvent *event)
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
        chart.plot->setFocus(Qt::MouseFocusReason); // for Escape
        setCursorPinned(true);
    }
}

QCPLayer *ChartCursor::readoutLayer() const
{
    return chart.plot->layer(kReadoutLayer);
}

namespace chartcursor {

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

} // namespace chartcursor
