#pragma once

#include <QString>

// Texts the sensors tab, its cards and the settings dialog share.
namespace sensorsview {
inline const QString kYes = QStringLiteral("Да");
inline const QString kNo = QStringLiteral("Нет");
// A sensor-list entry with this key describes the group, not a sensor: it gets no card.
inline const QString kNameEntryId = QStringLiteral("*NAME");
inline const QString kSystemGroup = QStringLiteral("*SYSTEM");
inline const QString kErrorTitle = QStringLiteral("Ошибка");
inline const QString kSaveFailed = QStringLiteral("Данные не сохранены, попробуйте еще раз");
} // namespace sensorsview
