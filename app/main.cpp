#include "app/application.h"

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {
constexpr char kUsage[] =
    "Использование: tarnlocal [--version | --help]\n"
    "               tarnlocal [--tiles ИСТОЧНИК]\n"
    "TarnLocal — консоль оператора бортового устройства телеметрии. Открывает окно\n"
    "подключения, в котором вводятся адрес и порт устройства.\n"
    "  --tiles ИСТОЧНИК  откуда карта маршрута берёт подложку: файл MBTiles\n"
    "                    (например, /srv/maps/depot.mbtiles) или адрес сервера плиток\n"
    "                    с {z}, {x} и {y} (http или https), например\n"
    "                    http://tiles.depot.lan/osm/{z}/{x}/{y}.png. Без него плитки\n"
    "                    берутся с общего сервера OpenStreetMap.\n"
    "  --version         показать версию и выйти\n"
    "  --help            показать эту справку и выйти\n"
    "Переменная окружения TARN_TILES задаёт то же, что --tiles; --tiles важнее.\n"
    "Если подложки нет, в углу карты написано «Подложка карты недоступна».\n";
} // namespace

int main(int argc, char *argv[])
{
    // Answered before Qt sees the command line, so that no window system is needed. Only as
    // the sole argument: any other command line starts the console as it always has.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarnlocal %s\n", TARN_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Lets a desktop match the window with the menu entry of the same name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TARN_APP_ID));
    return tarn::runApplication(argc, argv);
}
