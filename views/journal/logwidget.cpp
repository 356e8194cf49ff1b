#include "views/journal/logwidget.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
// One sheet for the row and its labels: a row is polished once, not six times.
const QString kRowStyle = QStringLiteral(
    "QWidget { border: 1px solid #E5E7EB; background: transparent; }"
    "QLabel { background: transparent; font-family: Inter; font-size: 20px; font-weight: 400;"
    " color: #13385F; border: none; }");
constexpr int kLabelHeight = 200;
} // namespace

LogWidget::LogWidget(const TranslateMap &translate, const QString &time, const QString &log,
                     const QString &sensorId, const QString &group, int status, QWidget *parent)
    : QWidget(parent)
    , _translate(translate)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(kRowStyle);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(70);
    layout->setContentsMargins(25, 5, 25, 5);

    // A group or sensor the map does not know reads as two empty names.
    const QPair<QString, QString> names = _translate.value(group).value(sensorId);

    timeLabel = createLabel(time, 100, 230);
    logLabel = createLabel(log, 100, 250);
    sensorIdLabel = createLabel(names.second, 150, 220);
    groupLabel = createLabel(names.first, 150, 100);
    statusLabel = createLabel(statusName(status), 100, 120);

    for (QLabel *label : {timeLabel, logLabel, sensorIdLabel, groupLabel, statusLabel})
        layout->addWidget(label);
}

const QStringList &LogWidget::statusNames()
{
    static const QStringList names = {QStringLiteral("Отладка"), QStringLiteral("Информация"),
                                      QStringLiteral("Предупреждение"), QStringLiteral("Ошибка"),
                                      QStringLiteral("Экстренно")};
    return names;
}

QString LogWidget::statusName(int status)
{
    // Levels above the known ones are shown as the most severe.
    const QStringList &names = statusNames();
    return status >= 0 && status < names.size() ? names.at(status) : names.constLast();
}

QLabel *LogWidget::createLabel(const QString &text, int minSize, int maxSize)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    label->setMinimumWidth(minSize);
    label->setMaximumWidth(maxSize);
    label->setFixedHeight(kLabelHeight);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}
