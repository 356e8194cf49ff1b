#pragma once

#include <QSize>

#include <qcustomplot.h>

// A chart that takes the room its page gives it: it shrinks to fit a small window and
// grows with a large one, and asks for `preferred` where there is room.
class SeriesChart : public QCustomPlot
{
public:
    explicit SeriesChart(QSize preferred, QWidget *parent = nullptr);

    QSize sizeHint() const override;

private:
    QSize preferred;
};
