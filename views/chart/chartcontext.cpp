/*
 * Chooses the series that a readout or export takes, and holds the font and number text the chart
 * pieces share.
 */
#include "views/chart/chartcontext.h"

#include <QFont>
#include <QLocale>

#include <qcustomplot.h>

QList<ChartSeries> ChartContext::shownSeries() const
{
    // With fewer than two series the first graph stands alone, named by the export name and with
    // no unit.
    if (!several())
        return {ChartSeries{graph, exportName, {}, false}};
    QList<ChartSeries> shown;
    for (const ChartSeries &s : series)
        if (s.graph->visible())
            shown.append(s);
    return shown;
}

namespace chartstyle {

QFont smallFont()
{
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(12);
    return font;
}

QString exactNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace chartstyle
