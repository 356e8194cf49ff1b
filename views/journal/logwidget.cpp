#include "views/journal/logwidget.h"

#include "views/journal/pagedlist.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
// A long entry wraps to as many lines as fit in this.
constexpr int kMaxLabelHeight = 200;
} // namespace

LogWidget::LogWidget(const TranslateMap &translate, const QString &time, const QString &log,
                     const QString &sensorId, const QString &group, int status, QWidget *parent)
    : QWidget(parent)
    , _translate(translate)
{
    QHBoxLayout *layout = pagedlist::setUpRow(this, pagedlist::rowStyle());

    // A group or sensor the map does not know reads as two empty names.
    const QPair<QString, QString> names = _translate.value(group).value(sensorId);

    timeLabel = createLabel(time, 100, 230);
    logLabel = createLabel(log, 100, 250);
    sensorIdLabel = createLabel(names.second, 150, 220);
    groupLabel = createLabel(names.first, 150, 100);
    // As wide as the longest level name, so the column lines up from row to row.
    statusLabel = pagedlist::createRowLabel(statusName(status), 100, 120, kMaxLabelHeight,
                                            Qt::AlignLeft | Qt::AlignVCenter, statusNames());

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
    return pagedlist::createRowLabel(text, minSize, maxSize, kMaxLabelHeight,
                                     Qt::AlignLeft | Qt::AlignVCenter);
}
