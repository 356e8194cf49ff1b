#include "app/application.h"

#include "api/nesting.h"
#include "app/apiform.h"
#include "app/fatal.h"
#include "app/mainwindow.h"
#include "app/utils.h"
#include "views/map/tilesource.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

// Takes the console's one option, "--tiles SOURCE" (or "--tiles=SOURCE"), out of the
// command line; everything else goes on to Qt as it always has. An option without its
// source reads as an empty one.
std::optional<QString> takeTilesOption(int &argc, char **argv)
{
    std::optional<QString> source;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--tiles") == 0) {
            source = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString();
        } else if (std::strncmp(arg, "--tiles=", 8) == 0) {
            source = QString::fromLocal8Bit(arg + 8);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return source;
}

// The option wins over the environment; with neither, the public tile server.
TileSource chooseTileSource(const std::optional<QString> &option)
{
    if (option && option->isEmpty()) {
        TileSource none;
        none.kind = TileSource::Kind::UrlTemplate;
        none.failure = QStringLiteral("после --tiles не указан файл MBTiles или адрес сервера плиток");
        return none;
    }
    const QString text = option ? *option : qEnvironmentVariable("TARN_TILES");
    return TileSource::fromText(text);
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
    // QApplication keeps the count and the vector it was given for its whole life.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    int qtArgc = argc;
    const std::optional<QString> tiles = takeTilesOption(qtArgc, args.data());
    QApplication app(qtArgc, args.data());
    // Needs the application (the SQL driver is a plugin); a source that cannot serve tiles
    // says why on stderr here, and in the map's corner later.
    tilesource::setCurrent(chooseTileSource(tiles));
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
