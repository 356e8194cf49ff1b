#pragma once

#include <QString>

#include <functional>

namespace tarn {

// Texts of the start-up and server-unavailable failures.
inline const QString kFatalPrefix = QStringLiteral("Произошла ошибка: ");
inline const QString kServerUnavailable =
    QStringLiteral("Сервер недоступен. Приложение будет закрыто");
inline const QString kInvalidApiUrl = QStringLiteral("Invalid API URL or parameters.");

// Ends the program after a failure it cannot go on from. Qt does not let exceptions
// travel through its event dispatch, and a request can fail fatally from a timer or a
// slot deep inside nested event loops, so the default handler never unwinds: it shows
// the critical box and terminates the process with exit code 1 as soon as the box is
// closed, wherever it was called from. Tests install their own handler; when a handler
// returns, the caller carries on as after an ordinary failure.
using FatalHandler = std::function<void(const QString &message)>;

void fatalFailure(const QString &message);
FatalHandler setFatalHandler(FatalHandler handler);
void defaultFatalHandler(const QString &message);

} // namespace tarn
