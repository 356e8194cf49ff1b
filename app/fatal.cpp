#include "app/fatal.h"

#include "api/busypointer.h"

#include <QEventLoop>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace tarn {
namespace {
FatalHandler &handlerSlot()
{
    static FatalHandler handler = defaultFatalHandler;
    return handler;
}
bool fatalInProgress = false;
} // namespace

void fatalFailure(const QString &message)
{
    FatalHandler handler = handlerSlot(); // a copy: the handler may replace itself
    if (handler)
        handler(message);
}

FatalHandler setFatalHandler(FatalHandler handler)
{
    FatalHandler previous = std::move(handlerSlot());
    handlerSlot() = handler ? std::move(handler) : FatalHandler(defaultFatalHandler);
    return previous;
}

void defaultFatalHandler(const QString &message)
{
    if (fatalInProgress) {
        // A timer or click reached another failing request while the box is open:
        // this caller must not continue, and the open box ends the process.
        QEventLoop never;
        never.exec();
        return;
    }
    fatalInProgress = true;

    const busypointer::Pause normalPointer;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), kFatalPrefix + message,
                    QMessageBox::Ok);
    // Leave on the box's own signal rather than after exec() returns: loops nested
    // above this one would otherwise have to finish first.
    QObject::connect(&box, &QMessageBox::finished, [] {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    });
    box.exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace tarn
