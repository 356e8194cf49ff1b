#include "app/application.h"

#include "api/nesting.h"
#include "app/apiform.h"
#include "app/fatal.h"
#include "app/mainwindow.h"
#include "app/utils.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <stdexcept>

namespace tarn {
namespace {
StartupHook &startupHook()
{
    static StartupHook hook;
    return hook;
}

// The console keeps nothing on disk between runs. Qt Quick would otherwise cache the
// compiled map scene and the shader programs of its renderer under the user's cache
// folder, and Mesa's OpenGL driver its own compiled shaders. All must be settled before
// the first engine, window or OpenGL context exists.
void keepNothingOnDisk()
{
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
}

void installTranslation(QApplication &app)
{
    auto *translator = new QTranslator(&app);
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    for (const QString &locale : uiLanguages) {
        const QString baseName = QStringLiteral("TarnSoftware_") + QLocale(locale).name();
        if (translator->load(QStringLiteral(":/i18n/") + baseName)) {
            app.installTranslator(translator);
            return;
        }
    }
    delete translator;
}
} // namespace

void setStartupHook(StartupHook hook)
{
    startupHook() = std::move(hook);
}

int runApplication(int argc, char **argv)
{
    keepNothingOnDisk();
    QApplication app(argc, argv);
    if (startupHook())
        startupHook()(app);

    std::unique_ptr<MainWindow> window;
    try {
        installTranslation(app);
        {
            ApiForm form;
            form.exec();
        }
        if (utils::API_URL.isEmpty())
            throw std::runtime_error(kInvalidApiUrl.toStdString());
        window = std::make_unique<MainWindow>();
        window->show();
    } catch (const std::exception &e) {
        // Same box and exit code as a server that became unavailable.
        fatalFailure(QString::fromUtf8(e.what()));
        return 1;
    }
    const nesting::ApplicationLoop outermost;
    return app.exec();
}

} // namespace tarn
