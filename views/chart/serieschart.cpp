/*
 * A QCustomPlot that expands in both directions and gives `preferred` as its size hint.
 */
#include "views/chart/serieschart.h"

SeriesChart::SeriesChart(QSize preferred, QWidget *parent)
    : QCustomPlot(parent)
    , preferred(preferred)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize SeriesChart::sizeHint() const
{
    return preferred;
}
