#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace devicesim {

// How a sensor's value follows the clock. Most shapes read the simulated trip, so that
// engine, transmission, body and navigation values tell the same story as the track.
enum class Shape {
    Wave,  // base + amp * two slow waves
    Daily, // base + amp * a day curve peaking at 15:00 Moscow time
    Speed, // km/h of the trip
    Rpm,
    EngineLoad,
    FuelRate,
    Torque,
    ShaftRpm,
    Gear,
    OilPressure,
    Warmup,   // warms towards base while driving, cools by amp while parked
    Fuel,     // falls with distance, refuelled near empty
    Odometer, // base + km driven since the reference date
    Hours,    // base + amp per day since the reference date
    Heading,
    Latitude,
    Longitude,
    Driving,     // yes while moving
    Parked,      // yes while parked
    DoorsClosed, // no for the first minutes of every stop
    Night,       // yes between 18:00 and 07:00 Moscow time
    Steady,      // yes unless an excursion pulls it down
    Vibration,   // a vibration sampled far below its frequency: anywhere in its range
                 // every second, wider while driving (amp at rest, plus noise per km/h)
    FuelCounter, // litres through the fuel flow meter, wrapping to 0 at amp
};

// What a sensor adds to its shape, `noise` wide on either side.
enum class Noise {
    Jitter, // independent every second, like an electrical measurement
    Drift,  // wanders smoothly over minutes, like anything with thermal mass
};

// One sensor of the simulated vehicle: its behaviour and its factory configuration.
struct SensorProfile
{
    const char *group = "";
    const char *id = "";
    const char *name = "";
    const char *unit = "";
    Shape shape = Shape::Wave;
    double base = 50;
    double amp = 10;
    int period = 3600; // seconds, for Wave
    double noise = 0.5;
    Noise noiseKind = Noise::Jitter;
    double step = 0.01; // resolution of the values the device reports
    bool isBool = false;
    bool hidden = false;
    bool alarm = false;
    double lower = 0;
    double upper = 0;
    int cooldown = 0;
    int slippage = 0;
    double excursion = 0;   // value added at the height of an excursion (0: none)
    int excursionEvery = 0; // one chance of an excursion per this many seconds
    const char *logError = "";
    const char *logManual = "";
    const char *logHugeError = "";
};

struct GroupProfile
{
    const char *key;
    const char *name;
};

// The vehicle as it leaves the factory.
const std::vector<GroupProfile> &catalogGroups();
const std::vector<SensorProfile> &catalogSensors();
// The catalog entry for group/id, or a plausible generic one for sensors a settings
// document adds (a yes/no one when `isBool`).
SensorProfile profileFor(const QString &group, const QString &id, bool isBool);

// Stable across runs and platforms (qHash is seeded per process).
quint64 stableHash(const QString &text);

struct GeoPoint
{
    double latitude = 0;
    double longitude = 0;
};

// Deterministic values from a seed and the time in whole seconds since the epoch.
class SignalSource
{
public:
    explicit SignalSource(quint64 seed);

    // Raw value of `profile` at `t`; `salt` tells sensors with equal profiles apart.
    double value(const SensorProfile &profile, quint64 salt, qint64 t) const;
    // The value as the device reports it, rounded to the sensor's resolution.
    double sample(const SensorProfile &profile, quint64 salt, qint64 t) const;

    bool driving(qint64 t) const;
    double speed(qint64 t) const;      // km/h
    double distanceKm(qint64 t) const; // since the reference date
    GeoPoint position(qint64 t) const; // with a few metres of receiver jitter
    double heading(qint64 t) const;    // degrees, 0 = north
    // Start of the trip (driving phase) that contains or precedes `t`.
    qint64 tripStart(qint64 t) const;

    static constexpr int kCycle = 5400; // one trip and one stop
    static constexpr int kDrive = 3600; // of which driving

private:
    double noise(quint64 salt, qint64 t) const; // -1 to 1, independent every second
    double drift(quint64 salt, qint64 t) const; // -1 to 1, smooth over minutes
    double fuelLitres(qint64 t) const;          // through the engine since the reference date
    double excursion(const SensorProfile &profile, quint64 salt, qint64 t) const;
    qint64 phase(qint64 t) const; // seconds into the current cycle
    double routeKm(double km, int *segment, double *fraction) const;

    quint64 seed;
    qint64 cycleOffset;
    std::vector<double> speedTable; // km/h at each second of the driving phase
    std::vector<double> distTable;  // km driven at the start of each second
    double cycleKm = 0;
    std::vector<GeoPoint> route;
    std::vector<double> routeCum; // km from the first waypoint to each waypoint
    double routeLength = 0;
};

} // namespace devicesim
