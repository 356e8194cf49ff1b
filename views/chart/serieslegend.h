#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class FlowLayout;

// The row above a chart that compares sensors: per series, in order, a check box that
// shows or hides it, its colour, its name and unit, and (all but the first) a button that
// takes it off the chart. Clicking a name gives that series the alarm lines (shown bold).
class SeriesLegend : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SeriesLegend)

public:
    struct Entry
    {
        QString name; // "Группа/Датчик"
        QString unit;
        QColor colour;
        bool shown = true;
        bool owner = false; // its alarm lines are on the chart
    };

    static const QString kRemovePrefix; // "Убрать с графика: "

    explicit SeriesLegend(QWidget *parent = nullptr);

    void setEntries(const QList<Entry> &entries);
    int count() const { return int(current.size()); }

signals:
    void shownToggled(int index, bool shown);
    void removeClicked(int index);
    void nameClicked(int index);

private:
    FlowLayout *row = nullptr; // long names wrap onto a second row rather than being cut
    QList<Entry> current;
};
