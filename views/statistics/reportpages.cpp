/*
 * Lays out an incident report and paints it onto a paged device, such as a PDF writer or a
 * printer. A Layout collects Blocks in order: title, sensor, key, fact tables, chart, map and
 * journal. Each block has a height measured beforehand against the device's font metrics, and a
 * paint function that takes the top it is given. paint() places the blocks on pages in one pass,
 * keeping runs marked keepWithNext together, and counts the pages. Only then does it paint each
 * page's blocks and a footer showing the page number out of the total. Several paint functions
 * hold a pointer to the Layout, and paint() runs them all while the Layout lives.
 */
#include "views/statistics/reportpages.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPointer>

#include <qcustomplot.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace reportpages {

namespace {

// Painting happens in tenths of a point (720 to the inch), whatever the device's resolution,
// so that a PDF writer and a printer get the same pages. Fonts are sized in these units.
constexpr double kUnitsPerInch = 720;
// Pixel sizes in tenths of a point: 200 is a 20 pt title, 95 is 9.5 pt body text.
constexpr int kTitleSize = 200;
constexpr int kSensorSize = 140;
constexpr int kHeadingSize = 120;
constexpr int kTextSize = 95;
constexpr int kSmallSize = 80;
constexpr double kGap = 120;   // between sections
constexpr double kRowGap = 30; // between rows of a table
// Between the two fact columns; half of it also follows the journal's time and level columns.
constexpr double kColumnGap = 200;
const QColor kNavy(0x13, 0x38, 0x5f);
const QColor kText(0x1f, 0x29, 0x37);
const QColor kMuted(0x5b, 0x64, 0x70);
// Colour of the map frame and of the footer rule.
const QColor kRule(0xE5, 0xE7, 0xEB);

QFont reportFont(int size, QFont::Weight weight = QFont::Normal)
{
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(size);
    font.setWeight(weight);
    // Text is drawn in scaled units rather than device pixels, so hinting to the device grid is
    // turned off.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Shaped, Inter puts a raised colon between digits ("14:07"), a glyph without a
    // character behind it: the PDF's text would read "14 07" when searched or copied.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// A vertical slice of the report: its height including the space after it, a paint function called
// with the top that paint() chose, and whether it has to share a page with the block after it.
struct Block
{
    double height = 0;
    std::function<void(QCPPainter &, double top)> paint;
    bool keepWithNext = false;
};

class Layout
{
public:
    Layout(QPaintDevice *device, double width)
        : device(device)
        , width(width)
    {}

    // Height of `text` wrapped to `w`, measured with the device's metrics so that measuring and
    // painting agree; the 1e6 height only leaves room so that nothing is cut off.
    double textHeight(const QFont &font, const QString &text, double w, int flags) const
    {
        const QFontMetricsF metrics(font, device);
        return metrics.boundingRect(QRectF(0, 0, w, 1e6), flags | Qt::TextWordWrap, text).height();
    }

    // Measures once and captures the text, font, colour, width and height by value, so the block
    // paints the same box it was measured for; spaceAfter adds to the height but is not painted.
    void text(const QString &text, const QFont &font, const QColor &colour, double spaceAfter,
              bool keepWithNext = false)
    {
        const double h = textHeight(font, text, width, Qt::AlignLeft);
        const double w = width;
        blocks.push_back({h + spaceAfter,
                          [=](QCPPainter &p, double top) {
                              p.setFont(font);
                              p.setPen(colour);
                              p.drawText(QRectF(0, top, w, h), Qt::AlignLeft | Qt::TextWordWrap,
                                         text);
                          },
                          keepWithNext});
    }

    // Read only for font metrics; width is the paint width in tenths of a point.
    QPaintDevice *device = nullptr;
    double width = 0;
    std::vector<Block> blocks;
};

// Label and value rows, in a column `w` wide at `x`; the height they take.
double tableHeight(const Layout &layout, const QList<QPair<QString, QString>> &rows, double w)
{
    // Measures each row exactly as paintTable() paints it, with the label in the left 42 % and a
    // medium-weight value in the rest, so that the reserved height matches the painted rows.
    const QFont label = reportFont(kTextSize);
    const double labelWidth = w * 0.42;
    double h = 0;
    for (const auto &row : rows) {
        h += std::max(layout.textHeight(label, row.first, labelWidth, Qt::AlignLeft),
                      layout.textHeight(reportFont(kTextSize, QFont::Medium), row.second,
                                        w - labelWidth, Qt::AlignLeft)) +
             kRowGap;
    }
    return h;
}

// Each row is as tall as the taller of its wrapped label and value, plus kRowGap. In a column 1000
// wide the label gets 420 units and the value 580.
void paintTable(QCPPainter &p, const Layout &layout, const QList<QPair<QString, QString>> &rows,
                double x, double top, double w)
{
    const QFont label = reportFont(kTextSize);
    const QFont value = reportFont(kTextSize, QFont::Medium);
    const double labelWidth = w * 0.42;
    double y = top;
    for (const auto &row : rows) {
        const double h =
            std::max(layout.textHeight(label, row.first, labelWidth, Qt::AlignLeft),
                     layout.textHeight(value, row.second, w - labelWidth, Qt::AlignLeft));
        p.setFont(label);
        p.setPen(kMuted);
        p.drawText(QRectF(x, y, labelWidth, h), Qt::AlignLeft | Qt::TextWordWrap, row.first);
        p.setFont(value);
        p.setPen(kText);
        p.drawText(QRectF(x + labelWidth, y, w - labelWidth, h), Qt::AlignLeft | Qt::TextWordWrap,
                   row.second);
        y += h + kRowGap;
    }
}

void addFacts(Layout &layout, const Content &content)
{
    // Two equal columns with kColumnGap between them: a width of 5000 gives (5000 − 200) / 2 =
    // 2400 each.
    const double column = (layout.width - kColumnGap) / 2;
    const QFont heading = reportFont(kHeadingSize, QFont::DemiBold);
    // Heading height from a sample with an ascender and a descender: one line's room for both
    // headings, plus two row gaps below.
    const double headingHeight =
        layout.textHeight(heading, QStringLiteral("Ag"), column, Qt::AlignLeft) + kRowGap * 2;
    // The tables sit side by side, so the block takes the height of the longer one.
    const double h = headingHeight + std::max(tableHeight(layout, content.vehicle, column),
                                              tableHeight(layout, content.incident, column));
    // The paint function keeps a pointer to the layout, not a copy, so that it can measure rows
    // while painting.
    const Layout *measure = &layout;
    layout.blocks.push_back({h + kGap, [=](QCPPainter &p, double top) {
                                 p.setFont(heading);
                                 p.setPen(kNavy);
                                 p.drawText(QRectF(0, top, column, headingHeight), Qt::AlignLeft,
                                            QStringLiteral("Транспорт"));
                                 p.drawText(QRectF(column + kColumnGap, top, column, headingHeight),
                                            Qt::AlignLeft, QStringLiteral("Инцидент"));
                                 paintTable(p, *measure, content.vehicle, 0, top + headingHeight,
                                            column);
                                 paintTable(p, *measure, content.incident, column + kColumnGap,
                                            top + headingHeight, column);
                             }});
}

void addChart(Layout &layout, QCustomPlot *chart)
{
    // A missing chart, or one without a size, leaves out its heading as well.
    if (!chart || chart->width() <= 0 || chart->height() <= 0)
        return;
    // keepWithNext keeps the heading on the chart's page.
    layout.text(QStringLiteral("График"), reportFont(kHeadingSize, QFont::DemiBold), kNavy, kRowGap,
                true);
    // The chart keeps its aspect at full width: an 800×400 chart in a width of 5000 is drawn 6.25
    // times larger and 2500 units tall.
    const double scale = layout.width / chart->width();
    const double h = chart->height() * scale;
    // The chart may be gone by the time the block is painted; the QPointer then makes the paint do
    // nothing.
    const QPointer<QCustomPlot> plot(chart);
    layout.blocks.push_back({h + kGap, [=](QCPPainter &p, double top) {
                                 if (!plot)
                                     return;
                                 p.save();
                                 p.translate(0, top);
                                 p.scale(scale, scale);
                                 // Set after the scale, the clip is in the chart's own
                                 // coordinates, so nothing it draws spills past its box.
                                 p.setClipRect(QRect(0, 0, plot->width(), plot->height()));
                                 // Vector output without cached pixmaps keeps the chart sharp in a
                                 // PDF at any zoom.
                                 p.setMode(QCPPainter::pmVectorized);
                                 p.setMode(QCPPainter::pmNoCaching);
                                 // Hairlines of one device pixel vanish on paper.
                                 p.setMode(QCPPainter::pmNonCosmetic);
                                 // Drawn at the chart's widget size; the scale above maps that
                                 // onto the page.
                                 plot->toPainter(&p, plot->width(), plot->height());
                                 p.restore();
                             }});
}

void addMap(Layout &layout, const Content &content)
{
    layout.text(QStringLiteral("Маршрут"), reportFont(kHeadingSize, QFont::DemiBold), kNavy,
                kRowGap, true);
    const QFont small = reportFont(kSmallSize);
    // Without a map image, the legend alone stands in for it, at body size.
    if (content.map.isNull()) {
        layout.text(content.mapLegend, reportFont(kTextSize), kText, kGap);
        return;
    }
    const double w = layout.width;
    // The image keeps its aspect at full width: 1600×900 in 5000 units is 2812.5 tall. Only
    // kRowGap follows, since the legend comes right after it.
    const double h = w * content.map.height() / content.map.width();
    const Layout *measure = &layout;
    layout.blocks.push_back(
        {h + kRowGap, [=](QCPPainter &p, double top) {
             const QRectF box(0, top, w, h);
             p.setRenderHint(QPainter::SmoothPixmapTransform);
             p.drawImage(box, content.map);
             // 8 units is 0.8 pt, a frame line that still shows on paper.
             p.setPen(QPen(kRule, 8));
             p.setBrush(Qt::NoBrush);
             p.drawRect(box);
             p.setFont(small);
             const double pad = 30;
             if (!content.mapNote.isEmpty()) {
                 // The note box is as tall as the wrapped note plus padding and as wide as its
                 // unwrapped advance plus padding on both sides, 60 units in from the map's top
                 // left corner.
                 const double tw = measure->textHeight(small, content.mapNote, w, Qt::AlignLeft);
                 const QFontMetricsF m(small, measure->device);
                 const QRectF note(box.left() + 60, box.top() + 60,
                                   m.horizontalAdvance(content.mapNote) + 2 * pad, tw + pad);
                 p.setPen(QPen(kNavy, 8));
                 // 217 of 255 is about 85 % opaque, so the map shows faintly through the note; the
                 // credit below uses 179, about 70 %.
                 p.setBrush(QColor(255, 255, 255, 217));
                 p.drawRoundedRect(note, 25, 25);
                 p.drawText(note, Qt::AlignCenter, content.mapNote);
             }
             if (!content.mapAttribution.isEmpty()) {
                 const QFontMetricsF m(small, measure->device);
                 const double aw = m.horizontalAdvance(content.mapAttribution) + 2 * pad;
                 // The credit sits in the map's bottom right corner, one line plus padding tall.
                 const QRectF credit(box.right() - aw, box.bottom() - m.height() - pad, aw,
                                     m.height() + pad);
                 p.fillRect(credit, QColor(255, 255, 255, 179));
                 p.setPen(QColor(0x33, 0x33, 0x33));
                 p.drawText(credit, Qt::AlignCenter, content.mapAttribution);
             }
         }});
    if (!content.mapLegend.isEmpty())
        layout.text(content.mapLegend, small, kMuted, kGap);
}

void addJournal(Layout &layout, const Content &content)
{
    layout.text(QStringLiteral("Журнал"), reportFont(kHeadingSize, QFont::DemiBold), kNavy, kRowGap,
                true);
    const QFont text = reportFont(kTextSize);
    // An unavailable journal and an empty one each end the section with a single line after the
    // heading.
    if (!content.journalAvailable) {
        layout.text(journalUnavailableText(), text, kText, kGap);
        return;
    }
    if (content.journal.isEmpty()) {
        layout.text(QStringLiteral("Записей нет"), text, kText, kGap);
        return;
    }
    const QFontMetricsF metrics(text, layout.device);
    // The time column fits a full date and time in the body font, and the level column fits its
    // longest level word, each plus half a column gap; the entry text wraps in what is left.
    const double timeWidth =
        metrics.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + kColumnGap / 2;
    const double levelWidth =
        metrics.horizontalAdvance(QStringLiteral("Предупреждение")) + kColumnGap / 2;
    const double w = layout.width;
    const double textWidth = w - timeWidth - levelWidth;
    // The outer lambda only measures; the block's paint function copies the line, font, colour and
    // widths, so it stays valid after addJournal returns.
    auto row = [&](const JournalLine &line, const QFont &font, const QColor &colour,
                   bool keepWithNext) {
        // The row height counts the time and the text; the level is drawn on one line in its
        // column and is not measured.
        const double h = std::max(layout.textHeight(font, line.time, timeWidth, Qt::AlignLeft),
                                  layout.textHeight(font, line.text, textWidth, Qt::AlignLeft));
        layout.blocks.push_back(
            {h + kRowGap,
             [=](QCPPainter &p, double top) {
                 p.setFont(font);
                 p.setPen(colour);
                 p.drawText(QRectF(0, top, timeWidth, h), Qt::AlignLeft, line.time);
                 p.drawText(QRectF(timeWidth, top, levelWidth, h), Qt::AlignLeft, line.level);
                 p.drawText(QRectF(timeWidth + levelWidth, top, textWidth, h),
                            Qt::AlignLeft | Qt::TextWordWrap, line.text);
             },
             keepWithNext});
    };
    // The header row is a JournalLine of column titles, drawn bold and muted and kept with the
    // first entry.
    row({QStringLiteral("Время"), QStringLiteral("Уровень"), QStringLiteral("Запись")},
        reportFont(kTextSize, QFont::DemiBold), kMuted, true);
    for (qsizetype i = 0; i < content.journal.size(); ++i) {
        // The count of the entries left out never stands alone on a page.
        const bool last = i + 1 == content.journal.size();
        // Only the last entry is kept with the count line that follows it, and only when that line
        // is present.
        row(content.journal.at(i), text, kText, last && content.journalMore > 0);
    }
    if (content.journalMore > 0)
        layout.text(moreEntriesText(content.journalMore), text, kText, kGap);
}

} // namespace

QString journalUnavailableText()
{
    return QStringLiteral("Журнал недоступен");
}

QString moreEntriesText(int n)
{
    return QStringLiteral("… и ещё %1 записей").arg(n);
}

QString pageText(int page, int pages)
{
    return QStringLiteral("стр. %1 из %2").arg(page).arg(pages);
}

int paint(QPagedPaintDevice *device, const Content &content, QCustomPlot *chart)
{
    // Converts device pixels to tenths of a point: at 1200 dpi a pixel is 0.6 units, at 72 dpi it
    // is 10.
    const double toUnits = kUnitsPerInch / device->logicalDpiX();
    // The page less its margins, in device pixels.
    const QRect paintRect = device->pageLayout().paintRectPixels(device->logicalDpiX());
    const double width = paintRect.width() * toUnits;
    const double height = paintRect.height() * toUnits;
    // With no room to paint, nothing is drawn and 0 pages are reported, as on a failure.
    if (width <= 0 || height <= 0)
        return 0;

    Layout layout(device, width);
    layout.text(content.title, reportFont(kTitleSize, QFont::DemiBold), kNavy, 20);
    layout.text(content.sensor, reportFont(kSensorSize, QFont::Medium), kText, 10);
    layout.text(content.key, reportFont(kTextSize), kMuted, kGap);
    addFacts(layout, content);
    addChart(layout, chart);
    addMap(layout, content);
    addJournal(layout, content);

    const QFont footerFont = reportFont(kSmallSize);
    // One small line plus 60 units: the rule sits 20 units below the content and the text starts
    // 40 below it, filling the rest to the page's end.
    const double footerHeight =
        layout.textHeight(footerFont, QStringLiteral("Ag"), width, Qt::AlignLeft) + 60;
    const double bottom = height - footerHeight;

    // Where each block goes: its page and its top.
    struct Place
    {
        int page = 0;
        double top = 0;
    };
    std::vector<Place> places(layout.blocks.size());
    int page = 0;
    double y = 0;
    // Example: with bottom 9000 and y at 8000, a heading of 300 kept with a table of 1500 needs
    // 1800; since 8000 + 1800 > 9000, the heading starts the next page together with its table.
    for (size_t i = 0; i < layout.blocks.size(); ++i) {
        double need = layout.blocks[i].height;
        // A heading goes with what it heads.
        for (size_t j = i; j + 1 < layout.blocks.size() && layout.blocks[j].keepWithNext; ++j)
            need += layout.blocks[j + 1].height;
        // At the top of a page (y 0) a block is placed even if it is too tall, so it never moves
        // on forever. Capping need at bottom means that a run taller than a page starts a fresh
        // page once.
        if (y > 0 && y + std::min(need, bottom) > bottom) {
            ++page;
            y = 0;
        }
        places[i] = {page, y};
        // Only the block's own height advances y; the blocks counted in `need` are placed by the
        // next passes.
        y += layout.blocks[i].height;
    }
    const int pages = page + 1;

    // Painting starts only after every block is placed, so that the footer can show the total.
    QCPPainter painter(device);
    if (!painter.isActive())
        return 0;
    // From here the painter works in tenths of a point: scaling by the inverse of toUnits maps 720
    // units to one inch of device pixels.
    painter.scale(1 / toUnits, 1 / toUnits);
    const QString made = content.made.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    size_t next = 0;
    for (int p = 0; p < pages; ++p) {
        // A failed newPage() ends the report with 0 pages, as does a painter that did not start.
        if (p > 0 && !device->newPage())
            return 0;
        // The places are in page order, so one index walks them across all pages.
        for (; next < places.size() && places[next].page == p; ++next) {
            // A block may change the pen, font, transform or clip; save and restore keep that out
            // of the next block and the footer.
            painter.save();
            layout.blocks[next].paint(painter, places[next].top);
            painter.restore();
        }
        painter.setPen(QPen(kRule, 8));
        painter.drawLine(QPointF(0, bottom + 20), QPointF(width, bottom + 20));
        painter.setFont(footerFont);
        painter.setPen(kMuted);
        const QRectF footer(0, bottom + 40, width, footerHeight - 40);
        painter.drawText(
            footer, Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Отчёт составлен %1 · TarnLocal %2").arg(made, content.version));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, pageText(p + 1, pages));
    }
    // end() tells whether the device finished; the page count is returned only then.
    return painter.end() ? pages : 0;
}

} // namespace reportpages
