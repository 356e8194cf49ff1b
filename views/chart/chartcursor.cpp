#include "views/chart/chartcursor.h"

#include "views/chart/chartcontext.h"
#include "views/chart/charttime.h"
#include "views/chart/seriesgaps.h"
#include "views/chart/seriesplot.h"

#include <QGlyphRun>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QStaticText>
#include <QWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

using chartstyle::exactNumber;
using chartstyle::kInkColour;
using chartstyle::smallFont;

const QString ChartCursor::kNoDataText = QStringLiteral("нет данных");

namespace {

constexpr int kReadoutOffsetPx = 14;
// A press and release closer than this is a click (pins the cursor), not a drag.
constexpr int kClickSlopPx = 4;
const QColor kCursorLineColour(0x13, 0x38, 0x5F, 140);
constexpr double kDotSize = 9.0;
constexpr double kDotRingWidth = 1.5;
const QMarginsF kBoxPadding(6, 4, 6, 4);
constexpr int kLinePieceRows = 64;

// Paints `region` a rectangle at a time. Qt's raster engine fills a clip of several
// rectangles span by span, and hands a fill of more than about a hundred spans (a line across
// the plot is one per row) to its thread pool and waits for it: on a busy machine that wait,
// not the pixels, was most of what a move cost. Clipped to one rectangle, the same fill is a
// plain copy on this thread.
template <class Paint>
void paintByRects(QPainter *painter, const QRegion &region, Paint paint)
{
    if (region.rectCount() <= 1) {
        paint();
        return;
    }
    for (const QRect &r : region) {
        painter->save();
        painter->setClipRect(r);
        paint();
        painter->restore();
    }
}

// What QCustomPlot's own paint event does, reached from outside it.
struct PlotAccess : QCustomPlot
{
    static bool backgroundIsOpaque(const QCustomPlot *plot)
    {
        const QBrush &brush = plot->*(&PlotAccess::mBackgroundBrush);
        return brush.style() == Qt::SolidPattern && brush.color().alpha() == 255;
    }
    static void paintByRects(QCustomPlot *plot, const QRegion &region)
    {
        QCPPainter painter(plot);
        if (!painter.isActive())
            return;
        const QBrush &brush = plot->*(&PlotAccess::mBackgroundBrush);
        const auto &buffers = plot->*(&PlotAccess::mPaintBuffers);
        const auto drawBackground = &PlotAccess::drawBackground;
        ::paintByRects(&painter, region, [&] {
            if (brush.style() != Qt::NoBrush)
                painter.fillRect(plot->viewport(), brush);
            (plot->*drawBackground)(&painter);
            for (const QSharedPointer<QCPAbstractPaintBuffer> &buffer : buffers)
                buffer->draw(&painter);
        });
    }
};

} // namespace

// The readout drawn as widgets of their own over the plot: a move repaints only where the
// box, the line and the dots were and are, and never asks the plot to draw its series again.
// The line and dots are drawn by a transparent overlay the size of the plot; the box, which
// covers every pixel of its rectangle, by an opaque panel of its own above it, so that the plot
// is painted again only where the box uncovers it, not under the box as well.
// Names are laid out once per series set; values and times, which change with every move,
// are drawn as glyph runs from a table of characters laid out once, so no move shapes text.
// Dots are sprites rendered once per colour.
class ReadoutBox;

// The box of the readout: opaque, so nothing under it is painted with it.
class ReadoutPanel : public QWidget
{
public:
    ReadoutPanel(QWidget *plot, ReadoutBox *owner)
        : QWidget(plot)
        , owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ReadoutBox *owner;
};

class ReadoutBox : public QWidget
{
public:
    explicit ReadoutBox(QWidget *plot)
        : QWidget(plot)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(plot->rect());
        show();
        panel = new ReadoutPanel(plot, this);
        panel->hide();
        panel->raise();
    }
    ~ReadoutBox() override { delete panel.data(); }

    using Dot = ReadoutDot;
    struct Content
    {
        QStringList heads; // fixed per series set: a series' name
        QStringList tails; // changes with every move: a time or a value
        QList<QColor> inks;
        QPointF anchor; // the box's corner given by `align`
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
        std::optional<int> lineX;
        QRect area; // the axis rect: line and dots keep inside it
        QList<Dot> dots;
    };

    void present(Content next)
    {
        const QRegion before = dirty();
        content = std::move(next);
        shown = true;
        layOut();
        update(before | dirty());
        placePanel();
    }
    void withdraw()
    {
        if (!shown)
            return;
        const QRegion before = dirty();
        shown = false;
        update(before);
        if (panel)
            panel->hide();
    }
    // The line and dots moved (the axes changed), the texts and the box did not.
    void moveMarks(const std::optional<int> &lineX, const QList<Dot> &dots, const QRect &area)
    {
        if (!shown)
            return;
        const QRegion before = dirty();
        content.lineX = lineX;
        content.dots = dots;
        content.area = area;
        update(before | dirty());
    }

    bool isShown() const { return shown; }
    const Content &current() const { return content; }
    QString text() const
    {
        QStringList lines;
        for (int i = 0; i < content.tails.size(); ++i)
            lines.append(content.heads.value(i) + content.tails.at(i));
        return lines.join(QLatin1Char('\n'));
    }

    // Also used for the saved picture, on a painter in the plot's coordinates.
    void paintReadout(QPainter *painter)
    {
        if (!shown)
            return;
        paintMarks(painter);
        paintBox(painter);
    }

    void paintMarks(QPainter *painter)
    {
        if (!shown)
            return;
        painter->save();
        painter->setClipRect(content.area, Qt::IntersectClip);
        // A translucent fill is blended row by row, and Qt hands more than about a hundred
        // rows to its thread pool: the line is filled in pieces that stay on this thread.
        if (content.lineX) {
            for (int y = content.area.top(); y <= content.area.bottom(); y += kLinePieceRows)
                painter->fillRect(QRect(*content.lineX, y, 1,
                                        std::min(kLinePieceRows, content.area.bottom() + 1 - y)),
                                  kCursorLineColour);
        }
        for (const Dot &dot : std::as_const(content.dots)) {
            const QPixmap &sprite = spriteFor(dot.colour);
            const QSizeF size = sprite.deviceIndependentSize();
            painter->drawPixmap(QPointF(dot.pixel.x() - size.width() / 2,
                                        dot.pixel.y() - size.height() / 2),
                                sprite);
        }
        painter->restore();
    }

    // The box alone, on a painter in the plot's coordinates.
    void paintBox(QPainter *painter)
    {
        painter->setPen(QPen(kInkColour, 1));
        painter->setBrush(Qt::white);
        painter->drawRect(box);
        painter->setFont(font); // the font the names were prepared for
        double y = box.top() + kBoxPadding.top() + metrics.ascent();
        for (int i = 0; i < content.tails.size(); ++i) {
            painter->setPen(content.inks.value(i, kInkColour));
            double x = box.left() + kBoxPadding.left();
            const QString &head = content.heads.at(i);
            if (!head.isEmpty()) {
                const QStaticText &prepared = headText(head);
                painter->drawStaticText(QPointF(x, y - metrics.ascent()), prepared);
                x += prepared.size().width();
            }
            drawTail(painter, QPointF(x, y), content.tails.at(i));
            y += metrics.height();
        }
    }

protected:
    // The line and the dots; the panel above paints the box.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        paintByRects(&painter, event->region(), [&] { paintMarks(&painter); });
    }

private:
    struct Glyph
    {
        quint32 index = 0;
        double advance = 0;
    };

    // Where the last paint of the overlay put ink: the line and the dots.
    QRegion dirty() const
    {
        if (!shown)
            return {};
        QRegion region;
        if (content.lineX)
            region |= QRect(*content.lineX, content.area.top(), 1, content.area.height());
        const int reach = int(std::ceil(kDotSize / 2 + kDotRingWidth)) + 1;
        for (const Dot &dot : content.dots)
            region |= QRect(int(dot.pixel.x()) - reach, int(dot.pixel.y()) - reach, 2 * reach + 1,
                            2 * reach + 1) &
                      content.area;
        return region;
    }

    void layOut()
    {
        double width = 0;
        for (int i = 0; i < content.tails.size(); ++i) {
            const QString &head = content.heads.value(i);
            const double headWidth = head.isEmpty() ? 0.0 : headText(head).size().width();
            width = std::max(width, headWidth + tailWidth(content.tails.at(i)));
        }
        const QSizeF size(width + kBoxPadding.left() + kBoxPadding.right(),
                          metrics.height() * content.tails.size() + kBoxPadding.top() +
                              kBoxPadding.bottom());
        QPointF topLeft = content.anchor;
        if (content.align & Qt::AlignRight)
            topLeft.rx() -= size.width();
        if (content.align & Qt::AlignBottom)
            topLeft.ry() -= size.height();
        // On whole pixels: the panel covers exactly the box and its frame.
        box = QRectF(QPointF(std::round(topLeft.x()), std::round(topLeft.y())),
                     QSizeF(std::ceil(size.width()), std::ceil(size.height())));
    }

    // The frame of a w x h box, drawn with a one-pixel pen, covers w + 1 by h + 1 pixels.
    void placePanel()
    {
        if (!panel)
            return;
        const QRect at(box.topLeft().toPoint(),
                       QSize(int(box.width()) + 1, int(box.height()) + 1));
        if (panel->geometry() != at)
            panel->setGeometry(at);
        panel->update();
        if (panel->isHidden())
            panel->show();
    }

    const QStaticText &headText(const QString &head)
    {
        auto known = heads.find(head);
        if (known == heads.end()) {
            if (heads.size() > 64) // series sets come and go: keep the names of a few
                heads.clear();
            QStaticText text(head);
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), font);
            known = heads.insert(head, text);
        }
        return known.value();
    }

    // Null when the font has no glyph of its own for `c`: the tail is then laid out whole.
    const Glyph *glyphFor(QChar c)
    {
        auto known = glyphs.find(c);
        if (known == glyphs.end()) {
            Glyph glyph;
            const QList<quint32> indexes = rawFont.glyphIndexesForString(QString(c));
            if (indexes.size() == 1 && indexes.first() != 0) {
                glyph.index = indexes.first();
                glyph.advance = rawFont.advancesForGlyphIndexes(indexes).value(0).x();
            }
            known = glyphs.insert(c, glyph);
        }
        return known->index != 0 ? &known.value() : nullptr;
    }

    double tailWidth(const QString &tail)
    {
        double width = 0;
        for (const QChar c : tail) {
            const Glyph *glyph = glyphFor(c);
            if (!glyph)
                return metrics.horizontalAdvance(tail);
            width += glyph->advance;
        }
        return width;
    }

    void drawTail(QPainter *painter, const QPointF &baseline, const QString &tail)
    {
        QList<quint32> indexes;
        QList<QPointF> positions;
        indexes.reserve(tail.size());
        positions.reserve(tail.size());
        double x = 0;
        for (const QChar c : tail) {
            const Glyph *glyph = glyphFor(c);
            if (!glyph) {
                painter->setFont(font);
                painter->drawText(baseline, tail);
                return;
            }
            indexes.append(glyph->index);
            positions.append(QPointF(x, 0));
            x += glyph->advance;
        }
        QGlyphRun run;
        run.setRawFont(rawFont);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter->drawGlyphRun(baseline, run);
    }

    const QPixmap &spriteFor(const QColor &colour)
    {
        const qreal ratio = devicePixelRatioF();
        auto known = sprites.find(colour.rgba());
        if (known == sprites.end() || known->devicePixelRatio() != ratio) {
            if (sprites.size() > 32)
                sprites.clear();
            const double side = std::ceil(kDotSize + 2 * kDotRingWidth) + 1;
            QPixmap sprite(QSize(int(side * ratio), int(side * ratio)));
            sprite.setDevicePixelRatio(ratio);
            sprite.fill(Qt::transparent);
            QPainter painter(&sprite);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::white, kDotRingWidth));
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(side / 2, side / 2), kDotSize / 2, kDotSize / 2);
            painter.end();
            known = sprites.insert(colour.rgba(), sprite);
        }
        return known.value();
    }

    const QFont font = smallFont();
    const QFontMetricsF metrics{font};
    const QRawFont rawFont = QRawFont::fromFont(font);
    Content content;
    bool shown = false;
    QRectF box;
    QHash<QString, QStaticText> heads;
    QHash<QChar, Glyph> glyphs;
    QHash<QRgb, QPixmap> sprites;
    QPointer<ReadoutPanel> panel; // a child of the plot, which may take it first
};

void ReadoutPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    paintByRects(&painter, event->region(), [&] {
        // The panel is opaque, so no pixel of it may be left unpainted: at a device pixel
        // ratio above 1 the one-pixel frame does not reach its last device row and column,
        // which would keep whatever the plot showed there before.
        painter.fillRect(rect(), kInkColour);
        painter.translate(-pos());
        owner->paintBox(&painter);
    });
}

ChartCursor::ChartCursor(const ChartContext &chart, QObject *parent)
    : QObject(parent)
    , chart(chart)
{
    QCustomPlot *plot = chart.plot;
    // The readout paints over the plot on its own; QCustomPlot's overlay layer holds nothing
    // here, and a buffer of its own would be composed again with every repainted pixel.
    if (QCPLayer *overlay = plot->layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    box = new ReadoutBox(plot);
    // An opaque background covers the whole plot: what lies behind it need not be painted
    // again where the cursor moved.
    if (plot->viewport() == plot->rect() && plot->background().isNull())
        plot->setAttribute(Qt::WA_OpaquePaintEvent, PlotAccess::backgroundIsOpaque(plot));

    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    connect(plot, &QCustomPlot::mouseMove, this, &ChartCursor::onMouseMove);
    connect(plot, &QCustomPlot::mousePress, this, &ChartCursor::onMousePress);
    connect(plot, &QCustomPlot::mouseRelease, this, &ChartCursor::onMouseRelease);
    // A pan or zoom under a pinned cursor: the line and dots keep to their samples.
    connect(plot, &QCustomPlot::afterReplot, this, &ChartCursor::followAxes);
}

ChartCursor::~ChartCursor()
{
    delete box.data();
}

QWidget *ChartCursor::overlay() const
{
    return box;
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
    if (data.isEmpty())
        return -1;
    // One search serves both the nearest sample and the gap rule: on a long series each of
    // its steps is a miss of the cache.
    const auto begin = data.constBegin();
    const auto end = data.constEnd();
    const auto after = std::lower_bound(
        begin, end, key, [](const QCPGraphData &sample, double k) { return sample.key < k; });
    // Inside a gap nothing was measured: the nearest sample would pretend a value.
    if (after != begin && after != end && (after - 1)->key < key && key < after->key &&
        seriesgaps::isGap((after - 1)->key, after->key, gapThreshold(g)))
        return -1;
    // Before the series began or after it ended, as far as across a gap: nothing measured
    // then either, however near another series' samples are.
    const double first = begin->key;
    const double last = (end - 1)->key;
    if ((key < first && seriesgaps::isGap(key, first, gapThreshold(g))) ||
        (key > last && seriesgaps::isGap(last, key, gapThreshold(g))))
        return -1;
    // The nearest sample, the earlier one of two equally near (as nearestSample()).
    if (after == end)
        return int(data.size() - 1);
    if (after == begin)
        return 0;
    const auto before = after - 1;
    return int((key - before->key <= after->key - key ? before : after) - begin);
}

QPointF ChartCursor::Mark::pixel() const
{
    if (!keyAxis || !valueAxis)
        return {};
    return {keyAxis->coordToPixel(key), valueAxis->coordToPixel(value)};
}

QList<ReadoutDot> ChartCursor::dotPixels() const
{
    QList<ReadoutDot> pixels;
    for (const Mark &mark : marks) {
        if (mark.keyAxis && mark.valueAxis)
            pixels.append({mark.pixel(), mark.colour});
    }
    return pixels;
}

std::optional<int> ChartCursor::linePixel() const
{
    QCPAxis *axis = chart.graph->keyAxis();
    const double x = axis->coordToPixel(lineKey);
    if (!std::isfinite(x))
        return std::nullopt;
    return int(std::lround(x));
}

void ChartCursor::placeCursor(double key, const std::optional<QPointF> &pointer)
{
    const QRect area = chart.graph->keyAxis()->axisRect()->rect();
    const QList<ChartSeries> shown = chart.shownSeries();
    ReadoutBox::Content content;
    QStringList &heads = content.heads;
    QStringList &lines = content.tails;
    QList<QColor> &inks = content.inks;
    lineKey = key;
    marks.clear();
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
            marks.append({chart.graph->keyAxis(), chart.graph->valueAxis(), sample.key,
                          sample.value, kInkColour});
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
                marks.append(
                    {s.graph->keyAxis(), s.graph->valueAxis(), sample.key, sample.value, colour});
            }
            heads << s.name + QStringLiteral(": ");
            lines << value;
            inks << colour;
        }
    }

    // The box keeps to the side of the pointer that has room; shown for a time alone, it
    // hangs from the top of the plot.
    const QPointF pixel = pointer.value_or(
        QPointF(chart.graph->keyAxis()->coordToPixel(lineKey), area.top() + kReadoutOffsetPx));
    const bool leftwards = pixel.x() > area.center().x();
    const bool downwards = pixel.y() < area.top() + area.height() / 3;
    content.align = (leftwards ? Qt::AlignRight : Qt::AlignLeft) |
                    (downwards ? Qt::AlignTop : Qt::AlignBottom);
    content.anchor = QPointF(pixel.x() + (leftwards ? -kReadoutOffsetPx : kReadoutOffsetPx),
                             pixel.y() + (downwards ? kReadoutOffsetPx : -kReadoutOffsetPx));
    content.lineX = linePixel();
    content.area = area;
    content.dots = dotPixels();
    shownKey = key;
    box->present(std::move(content));
}

void ChartCursor::followAxes()
{
    if (!box->isShown())
        return;
    box->moveMarks(linePixel(), dotPixels(), chart.graph->keyAxis()->axisRect()->rect());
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
    if (box->isShown())
        emit cursorKeyChanged(key);
}

bool ChartCursor::showCursorAtKey(double key)
{
    if (!std::isfinite(key) || !chart.graph->keyAxis()->range().contains(key))
        return false;
    placeCursor(key, std::nullopt);
    return box->isShown();
}

void ChartCursor::setCursorPinned(bool pin)
{
    if (pin == pinned || (pin && !box->isShown()))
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
    marks.clear();
    if (!box->isShown())
        return;
    box->withdraw();
    if (tell)
        emit cursorHidden();
}

bool ChartCursor::readoutVisible() const
{
    return box->isShown();
}

QString ChartCursor::readoutText() const
{
    return box->text();
}

QList<QPointF> ChartCursor::readoutDots() const
{
    QList<QPointF> coords;
    if (box->isShown()) {
        for (const Mark &mark : marks)
            coords.append(QPointF(mark.key, mark.value));
    }
    return coords;
}

std::optional<double> ChartCursor::cursorKey() const
{
    return box->isShown() ? shownKey : std::nullopt;
}

bool ChartCursor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == chart.plot) {
        if (event->type() == QEvent::Paint) {
            const QRegion &region = static_cast<QPaintEvent *>(event)->region();
            // QCustomPlot replots itself when the screen's pixel ratio changed: left to it.
            if (region.rectCount() > 1 &&
                qFuzzyCompare(chart.plot->bufferDevicePixelRatio(), chart.plot->devicePixelRatioF())) {
                PlotAccess::paintByRects(chart.plot, region);
                return true;
            }
        } else if (event->type() == QEvent::Resize) {
            box->setGeometry(chart.plot->rect());
        } else if (event->type() == QEvent::Leave && !pinned) {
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
    } else if (box->isShown()) {
        chart.plot->setFocus(Qt::MouseFocusReason); // for Escape
        setCursorPinned(true);
    }
}

void chartcursor::paintReadout(QWidget *overlay, QPainter *painter)
{
    if (auto *box = dynamic_cast<ReadoutBox *>(overlay))
        box->paintReadout(painter);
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
