/*
 * Computes every simulated sensor value as a pure function of the seed, a per-sensor salt and the
 * second, so any instant can be sampled in any order and always gives the same result. The
 * constructor precomputes one drive-and-park cycle (speed and distance for each second), shifted
 * by an offset derived from the seed, plus cumulative lengths along a closed loop of waypoints.
 * Speed, distance, fuel, position and heading all read these tables. A catalog of profiles, built
 * on first use, gives each known sensor its shape, noise, excursions and alarm limits, and
 * profileFor invents a slow wave for keys the catalog lacks. value() combines shape, excursion and
 * noise, and sample() rounds the result to the profile's step.
 */
#include "tools/devicesim/signalsource.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace devicesim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Distance, fuel and engine-hour counting all start from this second, so those counters grow
// steadily from it.
constexpr qint64 kReferenceDate = 1704067200; // 2024-01-01T00:00:00Z, odometer and hours zero
// Added to epoch seconds to get the local time of day that the Daily and Night shapes follow.
constexpr qint64 kMoscowOffset = 3 * 3600;    // no daylight saving there

// Floor division and modulo that stay right for times before the reference points.
qint64 floorDiv(qint64 a, qint64 b)
{
    // C++ division truncates toward zero, so -7 / 2 gives -3. The correction lowers it to -4, and
    // floorMod(-7, 2) then returns 1 instead of -1.
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

quint64 mix(quint64 x)
{
    // splitmix64 finaliser
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

quint64 mix(quint64 a, quint64 b, quint64 c)
{
    // Each argument goes through its own mixing round before it is combined. Every noise value,
    // drift level and excursion in this file is drawn from this one function.
    return mix(a ^ mix(b ^ mix(c)));
}

// A hash as a number from -1 to 1.
double signedUnit(quint64 h)
{
    // The top 53 bits fill a double's mantissa exactly; dividing by 2^53 gives [0, 1), and the
    // rest maps that to [-1, 1). For example, h = 0 gives -1 and h = 2^63 gives 0.
    return double(h >> 11) / double(1ULL << 53) * 2 - 1;
}

double smoothStep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    // Maps [0, 1] onto [0, 1] with zero slope at both ends (0.5 gives 0.5), so ramps built with it
    // start and finish gently. Inputs outside the range are clamped first.
    return x * x * (3 - 2 * x);
}

// sin(2 pi x) from a table: the history scan evaluates millions of waves, and libm's sin
// was most of its cost.
double sinTurns(double x)
{
    constexpr int kSteps = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t(kSteps + 1);
        for (int i = 0; i <= kSteps; ++i)
            t[size_t(i)] = std::sin(2 * kPi * i / kSteps);
        return t;
    }();
    x -= std::floor(x);
    const double pos = x * kSteps;
    // x lies in [0, 1), but x * 4096 can round up to 4096 when x is just below 1. The min keeps i
    // + 1 inside the 4097-entry table. For example, x = 1.25 wraps to 0.25, pos is 1024, and the
    // result is table[1024], which is sin(π/2) = 1.
    const int i = std::min(int(pos), kSteps - 1);
    const double f = pos - i;
    return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * f;
}

double secondOfMoscowDay(qint64 t)
{
    // For example, t = 0 gives 10800, which is 03:00 local.
    return double(floorMod(t + kMoscowOffset, 86400));
}

// Waypoints along Moscow's Garden Ring, clockwise from Kudrinskaya Square.
const GeoPoint kRoute[] = {
    {55.7596, 37.5815}, {55.7655, 37.5893}, {55.7699, 37.5960}, {55.7727, 37.6085},
    {55.7745, 37.6195}, {55.7722, 37.6320}, {55.7690, 37.6490}, {55.7630, 37.6560},
    {55.7570, 37.6590}, {55.7490, 37.6575}, {55.7415, 37.6540}, {55.7350, 37.6470},
    {55.7305, 37.6380}, {55.7270, 37.6250}, {55.7295, 37.6110}, {55.7340, 37.6000},
    {55.7375, 37.5880}, {55.7430, 37.5840}, {55.7480, 37.5830}, {55.7540, 37.5810},
};

double segmentKm(const GeoPoint &a, const GeoPoint &b)
{
    // Equirectangular is plenty for a few hundred metres.
    const double lat = (a.latitude + b.latitude) / 2 * kPi / 180;
    const double dx = (b.longitude - a.longitude) * kPi / 180 * std::cos(lat);
    const double dy = (b.latitude - a.latitude) * kPi / 180;
    // Mean-latitude scaling of longitude, times an Earth radius of 6371 km: a latitude change of
    // 0.001° comes out at about 0.111 km.
    return 6371.0 * std::sqrt(dx * dx + dy * dy);
}

SensorProfile make(const char *group, const char *id, const char *name, const char *unit,
                   Shape shape, double base, double amp, double noise)
{
    // The remaining fields (step, period, alarm, excursion, hidden) keep their defaults until
    // step(), wave(), alarm(), excursions() or hidden() change them.
    SensorProfile s;
    s.group = group;
    s.id = id;
    s.name = name;
    s.unit = unit;
    s.shape = shape;
    s.base = base;
    s.amp = amp;
    s.noise = noise;
    // Anything with thermal mass changes slowly: temperatures drift, they do not jitter.
    if (QByteArray(unit) == "°C")
        s.noiseKind = Noise::Drift;
    return s;
}

SensorProfile step(SensorProfile s, double resolution)
{
    s.step = resolution;
    return s;
}

SensorProfile flag(const char *group, const char *id, const char *name, Shape shape)
{
    // Base 1 with no amplitude and no noise, so a flag reads 1 unless its shape or a negative
    // excursion pulls the value below 0.5.
    SensorProfile s = make(group, id, name, "", shape, 1, 0, 0);
    s.isBool = true;
    return s;
}

// alarm() and excursions() change the profile in place and return it, so they can be nested inside
// push_back, which stores a copy. step(), hidden() and wave() take a copy and return it.
SensorProfile &alarm(SensorProfile &s, double lower, double upper, int cooldown, int slippage,
                     const char *logError, const char *logManual, const char *logHugeError)
{
    s.alarm = true;
    s.lower = lower;
    s.upper = upper;
    s.cooldown = cooldown;
    s.slippage = slippage;
    s.logError = logError;
    s.logManual = logManual;
    s.logHugeError = logHugeError;
    return s;
}

SensorProfile &excursions(SensorProfile &s, double size, int everySeconds)
{
    s.excursion = size;
    s.excursionEvery = everySeconds;
    return s;
}

SensorProfile hidden(SensorProfile s)
{
    s.hidden = true;
    return s;
}

SensorProfile wave(SensorProfile s, int period)
{
    s.period = period;
    return s;
}

std::vector<SensorProfile> buildCatalog()
{
    std::vector<SensorProfile> c;
    // `s` is reused for each entry, and each `s = make(...)` replaces every field before alarm()
    // and excursions() change it. alarm() takes the lower and upper limits, the cooldown, the
    // slippage and three journal texts; excursions() takes a signed size and the length in seconds
    // of the slot that may hold one excursion.
    SensorProfile s;

    // Engine
    s = make("ENGINE", "RPM", "Обороты двигателя", "об/мин", Shape::Rpm, 0, 0, 12);
    alarm(s, 500, 2800, 5, 60, "Превышены допустимые обороты двигателя",
          "Снизить обороты, перейти на повышенную передачу",
          "Обороты двигателя длительно превышают норму");
    // At 60 km/h the Rpm shape gives 750 + 60 × 30 = 2550, still under the 2800 limit. An
    // excursion of 600, scaled by 0.8 to 1.4, lifts this to 3030 to 3390, past the limit.
    c.push_back(excursions(s, 600, 10 * 3600));
    s = make("ENGINE", "COOLANT_TEMP", "Температура охлаждающей жидкости", "°C", Shape::Warmup, 88,
             60, 0.3);
    alarm(s, -40, 95, 10, 120, "Перегрев двигателя",
          "Снизить нагрузку, проверить уровень охлаждающей жидкости и работу вентилятора",
          "Двигатель продолжительно работает с перегревом");
    c.push_back(excursions(s, 14, 6 * 3600));
    s = make("ENGINE", "OIL_PRESSURE", "Давление масла", "кПа", Shape::OilPressure, 0, 0, 3);
    alarm(s, 100, 600, 5, 60, "Низкое давление масла в двигателе",
          "Остановить двигатель, проверить уровень масла", "Давление масла длительно ниже нормы");
    c.push_back(excursions(s, -80, 9 * 3600));
    c.push_back(make("ENGINE", "OIL_TEMP", "Температура масла", "°C", Shape::Warmup, 95, 55, 0.3));
    s = make("ENGINE", "FUEL_LEVEL", "Уровень топлива", "%", Shape::Fuel, 0, 0, 0.2);
    // The Fuel shape tops out at 100, and its white noise adds at most 0.2, so the upper limit of
    // 101 is never crossed; only the lower limit of 15 can raise this alarm.
    c.push_back(alarm(s, 15, 101, 30, 600, "Низкий уровень топлива",
                      "Заправить автомобиль на ближайшей АЗС", "Топливо на исходе"));
    c.push_back(
        make("ENGINE", "ENGINE_LOAD", "Нагрузка двигателя", "%", Shape::EngineLoad, 0, 0, 1));
    c.push_back(make("ENGINE", "FUEL_RATE", "Расход топлива", "л/ч", Shape::FuelRate, 0, 0, 0.3));
    c.push_back(hidden(make("ENGINE", "ENGINE_HOURS", "Моточасы", "ч", Shape::Hours, 8200, 14, 0)));
    c.push_back(hidden(make("ENGINE", "INTAKE_TEMP", "Температура впускного воздуха", "°C",
                            Shape::Daily, 22, 6, 0.3)));
    c.push_back(
        make("ENGINE", "VIBRATION", "Вибрация двигателя", "м/с²", Shape::Vibration, 0, 4, 0));
    c.push_back(step(make("ENGINE", "FUEL_COUNTER", "Счётчик расходомера топлива", "л",
                          Shape::FuelCounter, 0, 1, 0),
                     0.001));

    // Transmission
    c.push_back(make("TRANSMISSION", "GEAR", "Передача", "", Shape::Gear, 0, 0, 0));
    s = make("TRANSMISSION", "GEARBOX_OIL_TEMP", "Температура масла КПП", "°C", Shape::Warmup, 80,
             50, 0.3);
    alarm(s, -40, 105, 10, 120, "Перегрев масла коробки передач",
          "Снизить нагрузку, избегать длительной езды на пониженных передачах",
          "Масло коробки передач продолжительно перегрето");
    c.push_back(excursions(s, 30, 8 * 3600));
    c.push_back(make("TRANSMISSION", "OUTPUT_SHAFT_RPM", "Обороты выходного вала", "об/мин",
                     Shape::ShaftRpm, 0, 0, 5));
    c.push_back(make("TRANSMISSION", "TORQUE", "Крутящий момент", "Н·м", Shape::Torque, 0, 0, 8));
    c.push_back(flag("TRANSMISSION", "PARKING_BRAKE", "Стояночный тормоз", Shape::Parked));
    c.push_back(hidden(
        make("TRANSMISSION", "CLUTCH_WEAR", "Износ сцепления", "%", Shape::Hours, 31, 0.02, 0)));
    s = wave(make("TRANSMISSION", "GEARBOX_PRESSURE", "Давление в гидросистеме КПП", "бар",
                  Shape::Wave, 16, 2, 0.2),
             2400);
    alarm(s, 10, 22, 5, 60, "Давление в гидросистеме КПП вне нормы",
          "Проверить уровень рабочей жидкости КПП",
          "Давление в гидросистеме КПП длительно вне нормы");
    c.push_back(excursions(s, -9, 10 * 3600));

    // Electrics
    s = wave(
        make("ELECTRICS", "VOLTAGE", "Напряжение бортовой сети", "В", Shape::Wave, 27.6, 0.4, 0.15),
        1800);
    alarm(s, 24, 29.5, 5, 60, "Напряжение бортовой сети вне допустимых пределов",
          "Проверить генератор, ремень привода и клеммы АКБ",
          "Напряжение бортовой сети длительно вне нормы");
    c.push_back(excursions(s, -4.5, 7 * 3600));
    c.push_back(
        wave(make("ELECTRICS", "BATTERY_CURRENT", "Ток АКБ", "А", Shape::Wave, 6, 12, 1), 1300));
    s = wave(make("ELECTRICS", "CHARGE", "Заряд АКБ", "%", Shape::Wave, 86, 6, 0.3), 7200);
    alarm(s, 40, 101, 30, 600, "Низкий заряд аккумуляторной батареи",
          "Проверить зарядку АКБ, отключить лишних потребителей", "АКБ длительно разряжена");
    c.push_back(excursions(s, -45, 12 * 3600));
    s = make("ELECTRICS", "BATTERY_TEMP", "Температура АКБ", "°C", Shape::Daily, 24, 5, 0.2);
    alarm(s, -30, 50, 10, 300, "Перегрев аккумуляторной батареи",
          "Проверить режим зарядки и вентиляцию отсека АКБ", "АКБ продолжительно перегрета");
    c.push_back(excursions(s, 28, 16 * 3600));
    s = flag("ELECTRICS", "GENERATOR_OK", "Генератор исправен", Shape::Steady);
    // A flag reads 0 or 1, so the 0.5 to 1.5 limits trip only when the -1 excursion holds the
    // value at 0.
    alarm(s, 0.5, 1.5, 5, 300, "Неисправность генератора",
          "Проверить ремень привода и регулятор напряжения", "Генератор длительно не работает");
    c.push_back(excursions(s, -1, 20 * 3600));
    c.push_back(flag("ELECTRICS", "HEADLIGHTS", "Фары включены", Shape::Night));
    s = wave(make("ELECTRICS", "CAN_ERRORS", "Ошибки шины CAN", "", Shape::Wave, 0.4, 0.4, 0.3),
             900);
    // Base 0.4 with amplitude 0.4 and noise 0.3 never goes below -0.3, so only the upper limit of
    // 5 matters. The +9 excursion, scaled to 7.2 or more at full strength, is what crosses it.
    alarm(s, -1, 5, 5, 60, "Ошибки обмена по шине CAN", "Проверить разъёмы и терминаторы шины CAN",
          "Шина CAN длительно работает с ошибками");
    c.push_back(excursions(s, 9, 9 * 3600));
    c.push_back(hidden(wave(
        make("ELECTRICS", "INSULATION", "Сопротивление изоляции", "кОм", Shape::Wave, 950, 40, 3),
        6000)));

    // Body
    s = make("BODY", "CABIN_TEMP", "Температура в салоне", "°C", Shape::Daily, 22, 2.5, 0.2);
    alarm(s, 12, 30, 30, 600, "Температура в салоне вне комфортного диапазона",
          "Проверить работу отопителя и кондиционера", "Температура в салоне длительно вне нормы");
    c.push_back(excursions(s, 10, 11 * 3600));
    c.push_back(
        make("BODY", "OUTSIDE_TEMP", "Температура снаружи", "°C", Shape::Daily, 12, 7, 0.2));
    c.push_back(
        wave(make("BODY", "HUMIDITY", "Влажность в салоне", "%", Shape::Wave, 45, 10, 0.5), 5000));
    s = wave(make("BODY", "CO2", "Уровень CO₂", "ppm", Shape::Wave, 800, 150, 20), 2700);
    alarm(s, 0, 1500, 30, 300, "Высокий уровень CO₂ в салоне", "Включить вентиляцию салона",
          "Уровень CO₂ в салоне длительно превышен");
    c.push_back(excursions(s, 900, 8 * 3600));
    c.push_back(flag("BODY", "DOORS_CLOSED", "Двери закрыты", Shape::DoorsClosed));
    c.push_back(flag("BODY", "SEATBELT", "Ремень водителя пристёгнут", Shape::Driving));
    s = wave(
        make("BODY", "TIRE_FL", "Давление в шине, переднее левое", "кПа", Shape::Wave, 820, 10, 2),
        4000);
    alarm(s, 700, 950, 10, 300, "Давление в передней левой шине вне нормы",
          "Остановиться, осмотреть шину и подкачать её",
          "Давление в передней левой шине длительно вне нормы");
    c.push_back(excursions(s, -160, 14 * 3600));
    s = wave(
        make("BODY", "TIRE_FR", "Давление в шине, переднее правое", "кПа", Shape::Wave, 815, 10, 2),
        4300);
    alarm(s, 700, 950, 10, 300, "Давление в передней правой шине вне нормы",
          "Остановиться, осмотреть шину и подкачать её",
          "Давление в передней правой шине длительно вне нормы");
    c.push_back(excursions(s, -160, 18 * 3600));
    c.push_back(hidden(
        wave(make("BODY", "AXLE_LOAD", "Нагрузка на заднюю ось", "кг", Shape::Wave, 9200, 300, 15),
             20000)));

    // Navigation
    s = make("NAVIGATION", "SPEED", "Скорость", "км/ч", Shape::Speed, 0, 0, 0.5);
    // Speed is never negative here, so the limit of -1 cannot trip. Cruise can reach 38 + 18 + 10
    // = 66 km/h, which crosses the upper limit of 60.
    c.push_back(alarm(s, -1, 60, 3, 60, "Превышение скорости", "Снизить скорость до разрешённой",
                      "Длительное превышение скорости"));
    c.push_back(make("NAVIGATION", "ODOMETER", "Пробег", "км", Shape::Odometer, 120000, 0, 0));
    s = wave(make("NAVIGATION", "SATELLITES", "Спутники", "", Shape::Wave, 10, 2.5, 0.5), 3100);
    alarm(s, 4, 40, 10, 300, "Мало спутников навигации",
          "Проверить антенну ГЛОНАСС/GPS и её кабель",
          "Навигация длительно без достаточного числа спутников");
    c.push_back(excursions(s, -9, 10 * 3600));
    s = flag("NAVIGATION", "GPS_FIX", "Сигнал GPS", Shape::Steady);
    // A flag with an excursion but no alarm: it reads 0 while an excursion holds it below 0.5, and
    // no journal entry is raised.
    c.push_back(excursions(s, -1, 10 * 3600));
    c.push_back(make("NAVIGATION", "HEADING", "Курс", "°", Shape::Heading, 0, 0, 0));
    c.push_back(hidden(
        wave(make("NAVIGATION", "ALTITUDE", "Высота", "м", Shape::Wave, 156, 8, 0.5), 3000)));
    c.push_back(hidden(
        step(make("NAVIGATION", "LATITUDE", "Широта", "°", Shape::Latitude, 0, 0, 0), 1e-6)));
    c.push_back(hidden(
        step(make("NAVIGATION", "LONGITUDE", "Долгота", "°", Shape::Longitude, 0, 0, 0), 1e-6)));
    return c;
}

} // namespace

const std::vector<GroupProfile> &catalogGroups()
{
    // Function-local statics are built once, on the first call, and the returned references stay
    // valid until the program exits.
    static const std::vector<GroupProfile> groups = {
        {"ENGINE", "Двигатель"},
        {"TRANSMISSION", "Трансмиссия"},
        {"ELECTRICS", "Электрооборудование"},
        {"BODY", "Кузов и салон"},
        {"NAVIGATION", "Навигация"},
    };
    return groups;
}

const std::vector<SensorProfile> &catalogSensors()
{
    static const std::vector<SensorProfile> sensors = buildCatalog();
    return sensors;
}

SensorProfile profileFor(const QString &group, const QString &id, bool isBool)
{
    // A linear scan by group and id. For keys the catalog has, the returned profile is the same
    // whatever isBool says.
    for (const SensorProfile &s : catalogSensors()) {
        if (group == QLatin1String(s.group) && id == QLatin1String(s.id))
            return s;
    }
    // A sensor the factory did not fit: a slow wave around a value derived from its key.
    const quint64 h = stableHash(group + QLatin1Char('/') + id);
    if (isBool) {
        SensorProfile s;
        s.shape = Shape::Steady;
        s.isBool = true;
        s.noise = 0;
        s.amp = 0;
        s.excursion = -1;
        s.excursionEvery = 12 * 3600;
        return s;
    }
    SensorProfile s;
    s.shape = Shape::Wave;
    // For example, h % 80 = 30 gives base 50, amplitude 10, noise 0.5, and a period between 1200
    // and 5999 s taken from higher bits of the same hash.
    s.base = double(20 + h % 80);
    s.amp = s.base / 5;
    s.noise = s.base / 100;
    s.period = int(1200 + (h >> 8) % 4800);
    return s;
}

quint64 stableHash(const QString &text)
{
    // FNV-1a over the UTF-8 bytes depends only on the text, so a given key yields the same
    // fallback profile and salt on every run and every machine.
    quint64 h = 1469598103934665603ULL; // FNV-1a
    const QByteArray bytes = text.toUtf8();
    for (char c : bytes) {
        h ^= quint8(c);
        h *= 1099511628211ULL;
    }
    return h;
}

SignalSource::SignalSource(quint64 seed)
    : seed(seed)
    , cycleOffset(qint64(mix(seed) % kCycle))
{
    // Two random starting phases for the cruise waves, each picked from 1000 steps around the
    // circle, so different seeds drive differently.
    const double a = double(mix(seed, 1, 0) % 1000) / 1000 * 2 * kPi;
    const double b = double(mix(seed, 2, 0) % 1000) / 1000 * 2 * kPi;
    speedTable.resize(kDrive);
    distTable.resize(kDrive + 1);
    double km = 0;
    for (int s = 0; s < kDrive; ++s) {
        // Pull away and come to rest over two minutes, cruise with the traffic in between,
        // and stop at a light every seven minutes.
        const double envelope = std::min({1.0, s / 120.0, (kDrive - s) / 120.0});
        const double cruise =
            38 + 18 * std::sin(2 * kPi * s / 900 + a) + 10 * std::sin(2 * kPi * s / 337 + b);
        // Within each 420 s: seconds 0 to 14 slow down, 15 to 34 stand still, 35 to 49 pull away,
        // and the rest of the window runs at full cruise.
        const int u = s % 420;
        double light = 1;
        if (u < 15)
            light = 1 - smoothStep(u / 15.0);
        else if (u < 35)
            light = 0;
        else if (u < 50)
            light = smoothStep((u - 35) / 15.0);
        const double v = std::max(0.0, envelope * cruise * light);
        speedTable[s] = v;
        distTable[s] = km;
        // distTable[s] holds the distance covered before second s; each second adds v / 3600 km,
        // so 36 km/h adds 0.01 km. distTable[kDrive] ends up equal to cycleKm.
        km += v / 3600;
    }
    distTable[kDrive] = km;
    cycleKm = km;

    route.assign(std::begin(kRoute), std::end(kRoute));
    routeCum.resize(route.size() + 1);
    routeCum[0] = 0;
    for (size_t i = 0; i < route.size(); ++i)
        routeCum[i + 1] = routeCum[i] + segmentKm(route[i], route[(i + 1) % route.size()]);
    routeLength = routeCum.back();
}

qint64 SignalSource::phase(qint64 t) const
{
    // Seconds into the seed-shifted cycle: phases below kDrive are driving and the rest are
    // parked. floorMod keeps the result in [0, kCycle) for negative times too.
    return floorMod(t + cycleOffset, kCycle);
}

bool SignalSource::driving(qint64 t) const
{
    return phase(t) < kDrive;
}

double SignalSource::speed(qint64 t) const
{
    const qint64 p = phase(t);
    return p < kDrive ? speedTable[size_t(p)] : 0.0;
}

qint64 SignalSource::tripStart(qint64 t) const
{
    // The second at which the current cycle's drive began, including while the car is parked
    // afterwards.
    return t - phase(t);
}

double SignalSource::distanceKm(qint64 t) const
{
    const qint64 since = t - kReferenceDate + cycleOffset;
    const qint64 cycles = floorDiv(since, kCycle);
    const qint64 p = since - cycles * kCycle;
    // Each full cycle adds cycleKm, and a parked phase counts the whole drive's distance. Because
    // distTable[kDrive] equals cycleKm, the total does not jump when a cycle ends.
    return double(cycles) * cycleKm + (p < kDrive ? distTable[size_t(p)] : cycleKm);
}

double SignalSource::routeKm(double km, int *segment, double *fraction) const
{
    // fmod keeps the sign of its argument, so negative distances are wrapped back into [0,
    // routeLength).
    double along = std::fmod(km, routeLength);
    if (along < 0)
        along += routeLength;
    const auto it = std::upper_bound(routeCum.begin(), routeCum.end(), along);
    // upper_bound finds the first cumulative length beyond `along`, and the segment is the one
    // before it. For cumulative lengths 0, 0.9, 1.7 and along = 1.2, i is 1 and the fraction is
    // (1.2 - 0.9) / 0.8 = 0.375. The clamp covers `along` landing on the final cumulative value.
    int i = int(it - routeCum.begin()) - 1;
    i = std::clamp(i, 0, int(route.size()) - 1);
    const double len = routeCum[size_t(i) + 1] - routeCum[size_t(i)];
    *segment = i;
    *fraction = len > 0 ? (along - routeCum[size_t(i)]) / len : 0;
    return along;
}

GeoPoint SignalSource::position(qint64 t) const
{
    int i = 0;
    double f = 0;
    routeKm(distanceKm(t), &i, &f);
    const GeoPoint &a = route[size_t(i)];
    const GeoPoint &b = route[(size_t(i) + 1) % route.size()];
    const double jitter = 0.00002; // about two metres
    // Straight-line interpolation between the segment's ends, plus independent per-second noise on
    // each axis (salts 11 and 12) of up to 0.00002 degrees.
    return {a.latitude + (b.latitude - a.latitude) * f + noise(11, t) * jitter,
            a.longitude + (b.longitude - a.longitude) * f + noise(12, t) * jitter};
}

double SignalSource::heading(qint64 t) const
{
    int i = 0;
    double f = 0;
    routeKm(distanceKm(t), &i, &f);
    const GeoPoint &a = route[size_t(i)];
    const GeoPoint &b = route[(size_t(i) + 1) % route.size()];
    const double lat = a.latitude * kPi / 180;
    const double dx = (b.longitude - a.longitude) * std::cos(lat);
    const double dy = b.latitude - a.latitude;
    // The bearing of the whole segment, so it stays constant along it; degrees run clockwise from
    // north. Longitude differences are scaled by cos(latitude) because meridians converge. Due
    // east gives atan2(+, 0) = 90; due west gives -90, which the wrap turns into 270.
    double deg = std::atan2(dx, dy) * 180 / kPi;
    if (deg < 0)
        deg += 360;
    return deg;
}

double SignalSource::noise(quint64 salt, qint64 t) const
{
    // A fresh value in [-1, 1) for each (seed, salt, second), with no link between neighbouring
    // seconds.
    return signedUnit(mix(seed, salt, quint64(t)));
}

double SignalSource::drift(quint64 salt, qint64 t) const
{
    // Random levels a few minutes apart, eased into each other, with a faster and
    // smaller ripple on top.
    auto octave = [this, salt, t](qint64 knots, quint64 tag) {
        const qint64 i = floorDiv(t, knots);
        const double f = smoothStep(double(t - i * knots) / double(knots));
        const double a = signedUnit(mix(seed ^ tag, salt, quint64(i)));
        const double b = signedUnit(mix(seed ^ tag, salt, quint64(i + 1)));
        return a + (b - a) * f;
    };
    // Knots every 240 s and every 53 s. Each octave lies in [-1, 1] and the weights add up to 1,
    // so the sum stays in [-1, 1], and easing between knots keeps it continuous from one second to
    // the next.
    return 0.7 * octave(240, 0xd71f7ULL) + 0.3 * octave(53, 0x53a1bULL);
}

double SignalSource::fuelLitres(qint64 t) const
{
    // The fuel rate of Shape::FuelRate summed second by second: 6 l/h plus 0.35 l/h per
    // km/h while driving (so 0.35 l per km), 2.5 l/h idling while parked.
    const auto driving = [this](qint64 p) {
        return 6.0 * double(p) / 3600 + 0.35 * distTable[size_t(p)];
    };
    const auto parked = [](qint64 p) { return 2.5 * double(p - kDrive) / 3600; };
    const qint64 since = t - kReferenceDate + cycleOffset;
    const qint64 cycles = floorDiv(since, kCycle);
    const qint64 p = since - cycles * kCycle;
    // A closed form of the per-second sum. For example, one hour at a steady 36 km/h uses 6 + 0.35
    // × 36 = 18.6 l, which equals (6 + 0.35 × 36) l/h over one hour. A full cycle adds
    // driving(kDrive) + parked(kCycle), so the total stays continuous across cycles.
    const double within = p < kDrive ? driving(p) : driving(kDrive) + parked(p);
    return double(cycles) * (driving(kDrive) + parked(kCycle)) + within;
}

double SignalSource::excursion(const SensorProfile &profile, quint64 salt, qint64 t) const
{
    // A size of 0 switches excursions off, and so does a slot shorter than 600 s. Time is split
    // into slots of `every` seconds, and 70 of every 100 hash outcomes put one excursion into a
    // slot.
    if (profile.excursion == 0 || profile.excursionEvery < 600)
        return 0;
    const qint64 every = profile.excursionEvery;
    const qint64 slot = floorDiv(t, every);
    const quint64 h = mix(seed ^ 0x5bd1e995ULL, salt, quint64(slot));
    if (h % 100 >= 70)
        return 0;
    // Lasts 120 to 1499 s, but always ends at least 60 s before its slot does.
    const qint64 duration = std::min<qint64>(120 + qint64((h >> 8) % 1380), every - 60);
    // Scaled, not reduced modulo: no division on this per-sample path.
    const qint64 offset = qint64(((h >> 32) * quint64(every - duration)) >> 32);
    const qint64 local = t - slot * every - offset;
    if (local < 0 || local >= duration)
        return 0;
    // Ramps take at most 60 s, or a third of the duration if that is shorter. A 600 s excursion
    // eases in over 60 s, holds full strength, then eases out over its last 60 s.
    const double edge = std::min<double>(60, double(duration) / 3);
    double envelope = 1;
    if (local < edge)
        envelope = smoothStep(local / edge);
    else if (local > duration - edge)
        envelope = smoothStep((duration - local) / edge);
    // A strength of 0.8 to 1.4 times the profile's size, drawn from the top byte of the hash.
    const double magnitude = 0.8 + double((h >> 48) & 0xff) / 255 * 0.6;
    return profile.excursion * magnitude * envelope;
}

double SignalSource::value(const SensorProfile &profile, quint64 salt, qint64 t) const
{
    const qint64 p = phase(t);
    const bool moving = p < kDrive;
    const double v = moving ? speedTable[size_t(p)] : 0.0;
    double x = 0;
    switch (profile.shape) {
    case Shape::Wave: {
        // Phases in floating point: integer modulo by a per-sensor period cost more than
        // everything else here.
        const double period = std::max(60, profile.period);
        const double w1 = double(t) / period + double(salt & 0xffff) / 65536;
        const double w2 = double(t) / (period * 0.37) + double((salt >> 16) & 0xffff) / 65536;
        x = profile.base + profile.amp * (0.65 * sinTurns(w1) + 0.35 * sinTurns(w2));
        break;
    }
    case Shape::Daily: {
        // Shifting by 15 h puts the daily peak at 15:00 local and the low at 03:00. On top sits a
        // 5400 s ripple at 0.3 of the amplitude, phased by the salt.
        const double day = (secondOfMoscowDay(t) - 15 * 3600) / 86400;
        const double w = double(floorMod(t + qint64(salt % 5400), 5400)) / 5400;
        x = profile.base + profile.amp * sinTurns(day + 0.25) + 0.3 * profile.amp * sinTurns(w);
        break;
    }
    case Shape::Speed:
        x = v;
        break;
    case Shape::Rpm:
        // Idle is 750, plus 30 per km/h, so 60 km/h gives 2550.
        x = 750 + v * 30;
        break;
    case Shape::EngineLoad:
        x = moving ? 18 + v * 0.9 : 8;
        break;
    case Shape::FuelRate:
        x = moving ? 6 + v * 0.35 : 2.5;
        break;
    case Shape::Torque:
        x = moving && v > 0.5 ? 320 + v * 14 : 90;
        break;
    case Shape::ShaftRpm:
        x = v * 35;
        break;
    case Shape::Gear:
        // Neutral below 0.5 km/h, otherwise one gear per 12 km/h, capped at 6. For example, 38
        // km/h gives 1 + 3 = gear 4.
        x = v < 0.5 ? 0 : std::min(6.0, 1 + std::floor(v / 12));
        break;
    case Shape::OilPressure:
        x = 150 + v * 3;
        break;
    case Shape::Warmup: {
        const double cold = profile.base - profile.amp;
        if (moving) {
            // A drive starts at base - 0.865 × amp and approaches base with a 500 s time constant;
            // a stop cools toward base - amp with a 900 s constant. For the coolant (base 88,
            // amplitude 60), a drive starts near 36.1 °C and the floor is 28 °C.
            const double start = profile.base - profile.amp * (1 - std::exp(-2.0));
            x = start + (profile.base - start) * (1 - std::exp(-double(p) / 500));
        } else {
            x = cold + profile.amp * std::exp(-double(p - kDrive) / 900);
        }
        break;
    }
    case Shape::Fuel: {
        // Each cycle's drive uses 7 % of the tank, starting from a seed-dependent 0 to 49. The
        // level refills by wrapping every 92 %, so it runs from 100 down to just above 8. For
        // example, used = 95 gives 100 - 3 = 97.
        const double used = distanceKm(t) / cycleKm * 7 + double(seed % 50);
        x = 100 - std::fmod(used, 92.0);
        break;
    }
    case Shape::Odometer:
        x = profile.base + distanceKm(t);
        break;
    case Shape::Hours:
        // Grows by `amp` per day counted from the reference second, so ENGINE_HOURS gains 14 h a
        // day on top of 8200.
        x = profile.base + profile.amp * double(t - kReferenceDate) / 86400;
        break;
    case Shape::Heading:
        x = heading(t);
        break;
    case Shape::Latitude:
        x = position(t).latitude;
        break;
    case Shape::Longitude:
        x = position(t).longitude;
        break;
    case Shape::Driving:
        x = moving ? 1 : 0;
        break;
    case Shape::Parked:
        x = moving ? 0 : 1;
        break;
    case Shape::DoorsClosed:
        // The doors count as open for the first 300 s of each stop and as closed at every other
        // time.
        x = moving || p - kDrive >= 300 ? 1 : 0;
        break;
    case Shape::Night: {
        const double s = secondOfMoscowDay(t);
        // On from 18:00 until 06:59:59 local.
        x = (s >= 18 * 3600 || s < 7 * 3600) ? 1 : 0;
        break;
    }
    case Shape::Steady:
        x = 1;
        break;
    case Shape::Vibration: {
        // A tone between the samples plus broadband noise: no two seconds alike.
        const double tone = sinTurns(double(t) * 0.4137 + double(salt & 0xffff) / 65536);
        // The tone advances 0.4137 turns per second, and the whole signal grows with speed: at 40
        // km/h it is twice the standstill strength.
        x = profile.base + profile.amp * (1 + v / 40) * (0.6 * tone + 0.4 * noise(salt, t));
        break;
    }
    case Shape::FuelCounter:
        // Wraps at `amp` litres, so FUEL_COUNTER runs from 0 up to 1 l and starts again. The 0.001
        // floor keeps fmod from dividing by zero.
        x = std::fmod(fuelLitres(t), std::max(profile.amp, 0.001));
        break;
    }
    // The excursion is added before the 0.5 threshold, so flags can switch off during one. Flags
    // return before noise is added and are never noisy.
    x += excursion(profile, salt, t);
    if (profile.isBool)
        return x > 0.5 ? 1.0 : 0.0;
    if (profile.noise > 0)
        x += profile.noise * (profile.noiseKind == Noise::Drift ? drift(salt, t) : noise(salt, t));
    return x;
}

double SignalSource::sample(const SensorProfile &profile, quint64 salt, qint64 t) const
{
    // Rounding makes 1 / step a whole count. A step of 0.001 gives 1000, so a measurement of
    // 12.3456 becomes 12346 / 1000 = 12.346, while a counter at 0.9999 floors to 999 / 1000 =
    // 0.999.
    const double v = value(profile, salt, t);
    // Dividing by the whole number of steps per unit (not multiplying by the step) gives
    // the double nearest the decimal value, which prints as that decimal.
    const double perUnit = std::round(1 / std::max(profile.step, 1e-9));
    // A counter shows the whole steps it has counted; a measurement the nearest step.
    const double steps =
        profile.shape == Shape::FuelCounter ? std::floor(v * perUnit) : std::round(v * perUnit);
    return steps / perUnit + 0.0; // no "-0" on the wire
}

} // namespace devicesim
