/*
 * A row of legend entries, one per series, that wraps onto more lines: a check box for showing it,
 * a colour swatch, a clickable name, an optional unit, and a remove button on every entry but the
 * first. setEntries throws away and rebuilds all entries each time. Every signal carries the
 * entry's index in the list passed to the latest setEntries call.
 */
#include "views/chart/serieslegend.h"

#include "views/sensors/flowlayout.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

const QString SeriesLegend::kRemovePrefix = QStringLiteral("Убрать с графика: ");

namespace {

// The legend's look, set once: entries are rebuilt whenever the set changes.
const QString kLegendStyle = QStringLiteral(
    "QPushButton#seriesName { border: none; background: transparent; color: #13385F;"
    " font-family: Inter; font-size: 16px; font-weight: 400; text-align: left; padding: 0; }\n"
    "QPushButton#seriesName[owner=\"true\"] { font-weight: 700; }\n"
    "QLabel#seriesUnit { color: #6d6d6d; font-family: Inter; font-size: 14px; }\n"
    "QToolButton#seriesRemove { border: none; background: transparent; color: #13385F;"
    " font-family: Inter; font-size: 18px; padding: 0 4px; }\n"
    "QToolButton#seriesRemove:hover { background: #e0f2f7; }\n"
    "QCheckBox#seriesShown { spacing: 0; }");

} // namespace

SeriesLegend::SeriesLegend(QWidget *parent)
    : QWidget(parent)
    , row(new FlowLayout(this, 0, 18, 4))
{
    setObjectName(QStringLiteral("seriesLegend"));
    setStyleSheet(kLegendStyle);
    row->setContentsMargins(0, 0, 0, 4);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Lets the wrapping layout ask for more height as the width shrinks.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SeriesLegend::setEntries(const QList<Entry> &entries)
{
    // Keeps a copy of the list the emitted indices refer to.
    current = entries;
    while (row->count() > 0) {
        QLayoutItem *item = row->takeAt(0);
        if (QWidget *w = item->widget()) {
            // Hidden at once, while the deletion itself waits for the event loop.
            w->hide();
            w->deleteLater(); // a click on it may be what changed the set
        }
        delete item;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &e = entries.at(i);
        auto *entry = new QWidget(this);
        entry->setObjectName(QStringLiteral("seriesEntry"));
        auto *layout = new QHBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);

        auto *shown = new QCheckBox(entry);
        shown->setObjectName(QStringLiteral("seriesShown"));
        shown->setAccessibleName(e.name);
        shown->setChecked(e.shown);
        // The index is captured by value, so it names the position in this call's `entries`.
        connect(shown, &QCheckBox::toggled, this, [this, i](bool on) { emit shownToggled(i, on); });
        layout->addWidget(shown);

        auto *swatch = new QLabel(entry);
        swatch->setObjectName(QStringLiteral("seriesColour"));
        swatch->setFixedSize(18, 6);
        swatch->setStyleSheet(QStringLiteral("background: %1;").arg(e.colour.name()));
        layout->addWidget(swatch);

        auto *name = new QPushButton(e.name, entry);
        name->setObjectName(QStringLiteral("seriesName"));
        // Matches the owner="true" rule of kLegendStyle, which sets that name in bold.
        name->setProperty("owner", e.owner);
        name->setFlat(true);
        name->setCursor(Qt::PointingHandCursor);
        name->setToolTip(QStringLiteral("Границы тревоги этого датчика"));
        connect(name, &QPushButton::clicked, this, [this, i] { emit nameClicked(i); });
        layout->addWidget(name);

        if (!e.unit.isEmpty()) {
            auto *unit = new QLabel(e.unit, entry);
            unit->setObjectName(QStringLiteral("seriesUnit"));
            layout->addWidget(unit);
        }
        // The first series cannot be removed, so it gets no remove button.
        if (i > 0) {
            auto *remove = new QToolButton(entry);
            remove->setObjectName(QStringLiteral("seriesRemove"));
            remove->setText(QStringLiteral("×"));
            remove->setAccessibleName(kRemovePrefix + e.name);
            remove->setToolTip(kRemovePrefix + e.name);
            connect(remove, &QToolButton::clicked, this, [this, i] { emit removeClicked(i); });
            layout->addWidget(remove);
        }
        row->addWidget(entry);
        entry->show(); // at once, not on the next turn of the event loop
    }
}
