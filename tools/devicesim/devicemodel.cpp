/*
 * A simulated vehicle device. It holds a settings document, builds a flat sensor table from it,
 * and produces readings, alarms and journal entries on demand from a seeded SignalSource and a
 * clock that can be replaced. setSettings rebuilds the table and the "group/id" index that the
 * readers use. incidents() scans each alarm-enabled sensor's history for runs outside its bounds,
 * and runsFor keeps those runs in runCaches so later calls only scan the new seconds. journal()
 * turns incidents into alarm, repeat and back-to-normal entries, then adds routine hourly events
 * and trip start and stop events. The history always covers the last hours hours, ending at now().
 */
#include "tools/devicesim/devicemodel.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace devicesim {
namespace {

// Keys for a group's name entry, the system group and its Vigil entry. setSettings treats a kName
// entry, and every entry in kSystem, as a marker with no signal.
const QString kName = QStringLiteral("*NAME");
const QString kSystem = QStringLiteral("*SYSTEM");
const QString kVigil = QStringLiteral("*VIGIL");

// Turns the UTF-8 literals in this file, the Cyrillic texts included, into QString.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// EXTRA values hold a JSON object stored as a string; setSettings parses it back to read isBool.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Builds one sensor's settings entry in the shape that setSettings and sensorList read. isBool and
// isHide go only into the EXTRA string.
QJsonObject sensorEntry(const QString &name, const QString &unit, bool isBool, bool isHide,
                        bool alarm, double lower, double upper, int cooldown, int slippage,
                        const QString &logError, const QString &logManual,
                        const QString &logHugeError)
{
    QJsonObject e;
    e.insert(QStringLiteral("NAME"), name);
    e.insert(QStringLiteral("UNIT_NAME"), unit);
    e.insert(QStringLiteral("EXTRA"),
             compact({{QStringLiteral("isBool"), isBool}, {QStringLiteral("isHide"), isHide}}));
    e.insert(QStringLiteral("IS_ALARM_ENABLED"), alarm);
    e.insert(QStringLiteral("ALARM_UPPERBOUND"), upper);
    e.insert(QStringLiteral("ALARM_LOWERBOUND"), lower);
    e.insert(QStringLiteral("ALARM_COOLDOWN"), cooldown);
    e.insert(QStringLiteral("LOG_ERROR"), logError);
    e.insert(QStringLiteral("LOG_MANUAL"), logManual);
    e.insert(QStringLiteral("ALARM_SLIPPAGE"), slippage);
    e.insert(QStringLiteral("LOG_HUGE_ERROR"), logHugeError);
    return e;
}

// A hidden entry with alarms off that carries only a display name; it is used as each group's
// kName entry.
QJsonObject nameEntry(const QString &groupName)
{
    return sensorEntry(groupName, QString(), false, true, false, 0, 0, 0, 0, QString(), QString(),
                       QString());
}

void appendInt(QByteArray &out, qint64 v)
{
    // 24 bytes hold any signed 64-bit value in decimal, which needs at most 20 characters.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, int(r.ptr - buf));
}

void appendFixed6(QByteArray &out, double v)
{
    char buf[48];
    // Always six decimals, so every coordinate has the same precision after the point.
    const int n = std::snprintf(buf, sizeof buf, "%.6f", v);
    out.append(buf, n);
}

// Template for a routine journal event. It is dropped unless its group and sensor exist in the
// current settings.
struct BackgroundEvent
{
    int level;
    const char *group;
    const char *sensor;
    const char *message;
};

const BackgroundEvent kBackground[] = {
    {0, "ELECTRICS", "CAN_ERRORS", "Самодиагностика блоков на шине CAN выполнена"},
    {0, "BODY", "TIRE_FL", "Датчики давления в шинах откалиброваны"},
    {0, "NAVIGATION", "GPS_FIX", "Бортовые часы сверены по ГЛОНАСС/GPS"},
    {1, "NAVIGATION", "GPS_FIX", "Накопленные данные переданы на сервер"},
    {1, "ELECTRICS", "VOLTAGE", "Проверка бортовой сети: напряжение в норме"},
    {1, "BODY", "CABIN_TEMP", "Климат-контроль переключён в автоматический режим"},
    {2, "NAVIGATION", "SATELLITES", "Кратковременная потеря сигнала спутников"},
    {2, "ELECTRICS", "BATTERY_CURRENT", "Повышенный ток разряда АКБ"},
    {2, "BODY", "DOORS_CLOSED", "Дверь открыта дольше пяти минут"},
    {2, "ENGINE", "FUEL_LEVEL", "Расход топлива выше нормы на участке"},
};

// Hashes the seed, the hour slot and the sub-index k into 64 bits, so an hour's routine events
// come out the same on every call with the same seed. journal uses k = 0 for the event count and k
// ≥ 1 for each event.
quint64 mixSlot(quint64 seed, qint64 slot, quint64 k)
{
    quint64 x = seed * 0x9e3779b97f4a7c15ULL ^ quint64(slot) * 0xbf58476d1ce4e5b9ULL ^ (k + 1);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

// A historyHours below 1 is raised to 1. The clock starts as the wall clock, and the default
// settings are loaded at once so sensors exist from the start.
DeviceModel::DeviceModel(quint64 seed, int historyHours)
    : source(seed)
    , seed(seed)
    , hours(std::max(1, historyHours))
    , clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    setSettings(defaultSettings());
}

void DeviceModel::setClock(std::function<qint64()> c)
{
    // Cached runs were scanned against the old clock's timeline. Clearing them makes the next
    // runsFor rescan instead of reusing them.
    clock = std::move(c);
    runCaches.clear();
}

qint64 DeviceModel::now() const
{
    return clock();
}

qint64 DeviceModel::historyStart() const
{
    // Example: with hours = 24 and now = 1000000, the window starts at 1000000 - 86400 = 913600.
    return now() - qint64(hours) * 3600;
}

// Builds SYSTEM identity fields, a SENSORS block and a HOSTS list. Each catalog group gets its
// name entry plus every catalog sensor whose group string matches its key. The *SYSTEM group holds
// only its name entry and *VIGIL.
QJsonObject DeviceModel::defaultSettings()
{
    QJsonObject system;
    system.insert(QStringLiteral("VIN"), QStringLiteral("X9T54901RN0001842"));
    system.insert(QStringLiteral("MANUFACTURER"), u("АО «Тарн-Авто»"));
    system.insert(QStringLiteral("OPERATOR"), u("ООО «Северный транспорт»"));
    system.insert(QStringLiteral("TP"), u("Автоколонна № 3"));
    system.insert(QStringLiteral("GOS_NUMBER"), u("А 123 ВС 77"));
    system.insert(QStringLiteral("REG_NUMBER"), QStringLiteral("1042"));
    system.insert(QStringLiteral("GROUP"), u("Междугородные перевозки"));
    system.insert(QStringLiteral("FACTORTY_NUMBER"), u("ТА-2024-0815"));

    QJsonObject sensorsBlock;
    for (const GroupProfile &g : catalogGroups()) {
        QJsonObject group;
        group.insert(kName, nameEntry(u(g.name)));
        for (const SensorProfile &s : catalogSensors()) {
            if (qstrcmp(s.group, g.key) != 0)
                continue;
            group.insert(QLatin1String(s.id),
                         sensorEntry(u(s.name), u(s.unit), s.isBool, s.hidden, s.alarm, s.lower,
                                     s.upper, s.cooldown, s.slippage, u(s.logError), u(s.logManual),
                                     u(s.logHugeError)));
        }
        sensorsBlock.insert(QLatin1String(g.key), group);
    }
    // The Vigil entry's EXTRA holds connection fields instead of isBool and isHide. It never
    // produces values because it sits in the system group.
    QJsonObject vigil = nameEntry(u("Вигил"));
    vigil.insert(QStringLiteral("EXTRA"),
                 compact({{QStringLiteral("IP"), QStringLiteral("192.168.10.20")},
                          {QStringLiteral("DB_USER"), QStringLiteral("vigil")},
                          {QStringLiteral("DB_PASSWORD"), QStringLiteral("demo-only")},
                          {QStringLiteral("SERIAL"), QStringLiteral("VG-000451")}}));
    QJsonObject systemGroup;
    systemGroup.insert(kName, nameEntry(kSystem));
    systemGroup.insert(kVigil, vigil);
    sensorsBlock.insert(kSystem, systemGroup);

    QJsonArray hosts;
    hosts.append(QJsonObject{{QStringLiteral("DOMAIN"), QStringLiteral("telemetry.example.org")},
                             {QStringLiteral("PORT"), 8443}});
    hosts.append(QJsonObject{{QStringLiteral("DOMAIN"), QStringLiteral("10.20.0.15")},
                             {QStringLiteral("PORT"), 9000}});

    QJsonObject doc;
    doc.insert(QStringLiteral("SYSTEM"), system);
    doc.insert(QStringLiteral("SENSORS"), sensorsBlock);
    doc.insert(QStringLiteral("HOSTS"), hosts);
    return doc;
}

// Replaces the document and rebuilds every derived table from it; any value that is not an object
// is skipped. QJsonObject iterates keys in sorted order, so groups and sensors end up in key
// order. runCaches is kept; runsFor notices changed bounds by comparing them.
void DeviceModel::setSettings(const QJsonObject &doc)
{
    document = doc;
    sensors.clear();
    sensorIndex.clear();
    groups.clear();
    groupNames.clear();

    const QJsonObject block = doc.value(QStringLiteral("SENSORS")).toObject();
    for (auto g = block.begin(); g != block.end(); ++g) {
        if (!g.value().isObject())
            continue;
        const QString groupKey = g.key();
        const QJsonObject group = g.value().toObject();
        groups.append(groupKey);
        // A group with no string NAME in its name entry is displayed under its key.
        const QJsonValue nameValue = group.value(kName).toObject().value(QStringLiteral("NAME"));
        groupNames.insert(groupKey, nameValue.isString() ? nameValue.toString() : groupKey);

        for (auto e = group.begin(); e != group.end(); ++e) {
            if (!e.value().isObject())
                continue;
            Sensor s;
            s.group = groupKey;
            s.id = e.key();
            s.entry = e.value().toObject();
            s.marker = s.id == kName || groupKey == kSystem;
            // An EXTRA that is missing or does not parse gives an empty object, so isBool reads as
            // false.
            const QJsonObject extra =
                QJsonDocument::fromJson(s.entry.value(QStringLiteral("EXTRA")).toString().toUtf8())
                    .object();
            s.profile = profileFor(groupKey, s.id, extra.value(QStringLiteral("isBool")).toBool());
            // The salt depends only on "group/id", so a sensor keeps the same signal across
            // settings reloads.
            s.salt = stableHash(groupKey + QLatin1Char('/') + s.id);
            const QJsonValue name = s.entry.value(QStringLiteral("NAME"));
            s.name = name.isString() ? name.toString() : s.id;
            s.unit = s.entry.value(QStringLiteral("UNIT_NAME")).toString();
            s.alarm = !s.marker && s.entry.value(QStringLiteral("IS_ALARM_ENABLED")).toBool();
            const QJsonValue lower = s.entry.value(QStringLiteral("ALARM_LOWERBOUND"));
            const QJsonValue upper = s.entry.value(QStringLiteral("ALARM_UPPERBOUND"));
            // A missing bound becomes an infinity, so that side never raises an alarm. With both
            // bounds missing, an enabled alarm never fires.
            s.lower =
                lower.isDouble() ? lower.toDouble() : -std::numeric_limits<double>::infinity();
            s.upper = upper.isDouble() ? upper.toDouble() : std::numeric_limits<double>::infinity();
            s.cooldown = s.entry.value(QStringLiteral("ALARM_COOLDOWN")).toInt();
            s.slippage = s.entry.value(QStringLiteral("ALARM_SLIPPAGE")).toInt();
            // The index maps "group/id" to a position in sensors; find builds its key the same
            // way.
            sensorIndex.insert(groupKey + QLatin1Char('/') + s.id, int(sensors.size()));
            sensors.push_back(std::move(s));
        }
    }
}

QStringList DeviceModel::groupKeys() const
{
    return groups;
}

const DeviceModel::Sensor *DeviceModel::find(const QString &group, const QString &sensor) const
{
    const auto it = sensorIndex.constFind(group + QLatin1Char('/') + sensor);
    // The pointer stays valid only until the next setSettings rebuilds sensors.
    return it == sensorIndex.constEnd() ? nullptr : &sensors[size_t(*it)];
}

double DeviceModel::liveValue(const Sensor &s) const
{
    // The newest history sample: a card and the chart show the same number.
    return s.marker ? 0 : source.sample(s.profile, s.salt, now());
}

// Copies a fixed set of settings fields, and a field absent from the entry stays absent.
// IS_ENABLED defaults to true, and LAST_VALUE is the sample at now(). An unknown group gives an
// empty list.
QJsonObject DeviceModel::sensorList(const QString &group) const
{
    static const char *const copied[] = {"ALARM_COOLDOWN", "ALARM_LOWERBOUND", "ALARM_UPPERBOUND",
                                         "EXTRA",          "IS_ALARM_ENABLED", "NAME",
                                         "UNIT_NAME"};
    QJsonArray list;
    for (const Sensor &s : sensors) {
        if (s.group != group)
            continue;
        QJsonObject o;
        for (const char *key : copied) {
            const QJsonValue v = s.entry.value(QLatin1String(key));
            if (!v.isUndefined())
                o.insert(QLatin1String(key), v);
        }
        o.insert(QStringLiteral("GROUP"), s.group);
        o.insert(QStringLiteral("ID"), s.id);
        const QJsonValue enabled = s.entry.value(QStringLiteral("IS_ENABLED"));
        o.insert(QStringLiteral("IS_ENABLED"), enabled.isBool() ? enabled.toBool() : true);
        o.insert(QStringLiteral("LAST_VALUE"), liveValue(s));
        list.append(o);
    }
    return {{QStringLiteral("sensors"), list}};
}

// Lists every group, even one holding only its name entry, which gets an empty sensors object. Of
// the markers, only kName entries are left out.
QJsonObject DeviceModel::sensorsTree() const
{
    QJsonObject out;
    for (const QString &g : groups) {
        QJsonObject names;
        for (const Sensor &s : sensors) {
            if (s.group == g && s.id != kName)
                names.insert(s.id, s.name);
        }
        out.insert(g, QJsonObject{{QStringLiteral("name"), groupNames.value(g)},
                                  {QStringLiteral("sensors"), names}});
    }
    return {{QStringLiteral("groups"), out}};
}

QByteArray DeviceModel::seriesJson(const QString &group, const QString &sensor, qint64 start,
                                   qint64 end) const
{
    // The request is clamped to the history window and the present. An unknown or marker sensor,
    // or a range that ends up empty, gives two empty arrays.
    const qint64 from = std::max(start, historyStart());
    const qint64 to = std::min(end, now());
    const Sensor *s = find(group, sensor);
    if (!s || s->marker || from > to)
        return QByteArrayLiteral("{\"data\":[],\"timestamp\":[]}");

    // A long history is a few million numbers: write them straight into one buffer
    // instead of building a QJsonArray, which costs several times as much.
    const qint64 n = to - from + 1;
    QByteArray out;
    // The longest shortest form of a double is 24 characters, of a time 20.
    out.resize(qsizetype(n * (25 + 21) + 64));
    char *p = out.data();
    auto put = [&p](const char *text) {
        while (*text)
            *p++ = *text++;
    };
    put("{\"data\":[");
    for (qint64 i = 0; i < n; ++i) {
        if (i)
            *p++ = ',';
        // to_chars with no format writes the shortest text that reads back as the same double.
        p = std::to_chars(p, p + 25, source.sample(s->profile, s->salt, from + i)).ptr;
    }
    put("],\"timestamp\":[");
    for (qint64 i = 0; i < n; ++i) {
        if (i)
            *p++ = ',';
        p = std::to_chars(p, p + 21, from + i).ptr;
    }
    put("]}");
    out.truncate(qsizetype(p - out.constData()));
    return out;
}

// Gives positions every 10 seconds inside the history window, as parallel time, latitude and
// longitude arrays.
QByteArray DeviceModel::pointsJson(qint64 start, qint64 end) const
{
    const qint64 from = std::max(start, historyStart());
    const qint64 to = std::min(end, now());
    std::vector<qint64> times;
    if (from <= to) {
        // On the 10-second grid of the epoch, so overlapping requests share their points.
        const qint64 first = from % 10 == 0 ? from : from + (10 - ((from % 10) + 10) % 10);
        for (qint64 t = first; t <= to; t += 10)
            times.push_back(t);
    }
    std::vector<GeoPoint> points;
    points.reserve(times.size());
    for (qint64 t : times)
        points.push_back(source.position(t));

    QByteArray out;
    // Reserves about 36 bytes per point; append still grows the buffer if that is too little.
    out.reserve(qsizetype(times.size() * 36 + 48));
    out.append("{\"time\":[");
    for (size_t i = 0; i < times.size(); ++i) {
        if (i)
            out.append(',');
        appendInt(out, times[i]);
    }
    out.append("],\"latitude\":[");
    for (size_t i = 0; i < points.size(); ++i) {
        if (i)
            out.append(',');
        appendFixed6(out, points[i].latitude);
    }
    out.append("],\"longitude\":[");
    for (size_t i = 0; i < points.size(); ++i) {
        if (i)
            out.append(',');
        appendFixed6(out, points[i].longitude);
    }
    out.append("]}");
    return out;
}

bool DeviceModel::sample(const QString &group, const QString &sensor, qint64 t, double *value) const
{
    const Sensor *s = find(group, sensor);
    // Returns false for an unknown or marker sensor or a time outside the window, and *value is
    // left untouched.
    if (!s || s->marker || t < historyStart() || t > now())
        return false;
    *value = source.sample(s->profile, s->salt, t);
    return true;
}

// Adds every second whose value lies outside the bounds to cache.runs. A second extends the last
// run only when that run ended the second before. Example: seconds 10, 11 and 12 out, 13 in, 14
// out give {10,12} and {14,14}.
void DeviceModel::scan(const Sensor &s, RunCache &cache, qint64 from, qint64 to) const
{
    for (qint64 t = from; t <= to; ++t) {
        const double v = source.sample(s.profile, s.salt, t);
        const bool high = v > s.upper;
        if (!high && !(v < s.lower))
            continue;
        if (!cache.runs.empty() && cache.runs.back().last == t - 1)
            cache.runs.back().last = t;
        else
            cache.runs.push_back({t, t, high});
    }
    // until records the last second scanned even when nothing was out of range, so the next scan
    // resumes at until + 1.
    cache.until = std::max(cache.until, to);
}

DeviceModel::RunCache &DeviceModel::runsFor(const Sensor &s)
{
    // Scanning is the only costly step (one sample per second of history per sensor), so
    // the out-of-range runs are kept per sensor and thresholds and only extended as the
    // clock moves on.
    const QString key = s.group + QLatin1Char('/') + s.id;
    RunCache &cache = runCaches[key];
    const qint64 start = historyStart();
    const qint64 current = now();
    // Rescan from scratch if the bounds changed, if the clock jumped past the window so the cached
    // seconds no longer reach it, or if the clock moved backwards.
    const bool stale = !cache.valid || cache.lower != s.lower || cache.upper != s.upper ||
                       cache.until < start - 1 || cache.until > current;
    if (stale) {
        cache = RunCache();
        cache.valid = true;
        cache.lower = s.lower;
        cache.upper = s.upper;
        scan(s, cache, start, current);
        return cache;
    }
    if (cache.until < current)
        scan(s, cache, cache.until + 1, current);
    // Forget what has slid out of the window.
    const auto keep = std::find_if(cache.runs.begin(), cache.runs.end(),
                                   [&](const Run &r) { return r.last >= start - kMergeGap; });
    cache.runs.erase(cache.runs.begin(), keep);
    return cache;
}

// For each alarm-enabled sensor, merges cached runs separated by at most kMergeGap seconds and
// drops incidents shorter than max(1, cooldown) seconds. Results are sorted by start time, then by
// "group/sensor".
std::vector<Incident> DeviceModel::incidents()
{
    std::vector<Incident> out;
    const qint64 start = historyStart();
    const qint64 current = now();
    for (const Sensor &s : sensors) {
        if (!s.alarm)
            continue;
        const RunCache &cache = runsFor(s);
        const qint64 minimum = std::max(1, s.cooldown);
        bool have = false;
        Run merged{0, 0, true};
        auto flush = [&] {
            if (!have || merged.last - merged.first + 1 < minimum)
                return;
            Incident i;
            i.start = merged.first;
            // end is the first second back in range, or -1 while still out at now(). Example:
            // merged {100,130} with now = 200 gives end 131.
            i.end = merged.last == current ? -1 : merged.last + 1;
            i.group = s.group;
            i.sensor = s.id;
            i.high = merged.high;
            out.push_back(i);
        };
        for (const Run &r : cache.runs) {
            // A run that began before the window is skipped whole, so no incident starts before
            // the history does.
            if (r.first < start)
                continue; // began before the history does
            // Example: runs {100,110} and {113,120} are 3 seconds apart; if that is within
            // kMergeGap they become {100,120}, and the high flag of the first run stays.
            if (have && r.first - merged.last <= kMergeGap) {
                merged.last = r.last;
                continue;
            }
            flush();
            merged = r;
            have = true;
        }
        flush();
    }
    std::sort(out.begin(), out.end(), [](const Incident &a, const Incident &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.group + QLatin1Char('/') + a.sensor < b.group + QLatin1Char('/') + b.sensor;
    });
    return out;
}

QString DeviceModel::formatValue(double v) const
{
    // Up to 10 significant digits, so thresholds and readings print without trailing noise.
    return QString::number(v, 'g', 10);
}

// Each incident gives an ALARM entry at level 3, ALARM_REPEAT entries at level 4 every slippage
// seconds up to kMaxRepeats, and a NORMAL entry at level 1 once it has ended. Routine and trip
// events are added after them. The stable sort keeps same-second entries in the order they were
// added.
std::vector<LogEntry> DeviceModel::journal()
{
    std::vector<LogEntry> out;
    const qint64 start = historyStart();
    const qint64 current = now();

    for (const Incident &i : incidents()) {
        const Sensor *s = find(i.group, i.sensor);
        const QString subject = s->name;
        const QString unit = s->unit.isEmpty() ? QString() : QLatin1Char(' ') + s->unit;
        const double v = source.sample(s->profile, s->salt, i.start);
        const QString text = s->entry.value(QStringLiteral("LOG_ERROR")).toString();
        const QString bound = i.high ? u("выше порога %1").arg(formatValue(s->upper))
                                     : u("ниже порога %1").arg(formatValue(s->lower));
        LogEntry e;
        e.group = i.group;
        e.sensor = i.sensor;
        e.time = i.start;
        e.level = 3;
        e.mark = QStringLiteral("ALARM");
        e.message = (text.isEmpty() ? u("Значение вне допустимых пределов") : text) +
                    u(": %1 %2%3, %4").arg(subject, formatValue(v), unit, bound);
        out.push_back(e);

        // last is the final out-of-range second. Example: start 1000, slippage 60 and end 1200
        // give last 1199 and repeats at 1060, 1120 and 1180, when kMaxRepeats allows three.
        const qint64 last = i.end < 0 ? current : i.end - 1;
        if (s->slippage > 0) {
            const QString huge = s->entry.value(QStringLiteral("LOG_HUGE_ERROR")).toString();
            for (int k = 1; k <= kMaxRepeats && i.start + qint64(k) * s->slippage <= last; ++k) {
                const qint64 t = i.start + qint64(k) * s->slippage;
                e.time = t;
                e.level = 4;
                e.mark = QStringLiteral("ALARM_REPEAT");
                e.message =
                    (huge.isEmpty() ? u("Значение длительно вне допустимых пределов") : huge) +
                    u(": %1, %2 с подряд").arg(subject).arg(t - i.start);
                out.push_back(e);
            }
        }
        if (i.end >= 0) {
            e.time = i.end;
            e.level = 1;
            e.mark = QStringLiteral("NORMAL");
            e.message = u("%1: значение вернулось в норму (%2%3)")
                            .arg(subject)
                            .arg(formatValue(source.sample(s->profile, s->salt, i.end)))
                            .arg(unit);
            out.push_back(e);
        }
    }

    // Routine events, a few an hour.
    for (qint64 slot = start / 3600; slot * 3600 <= current; ++slot) {
        const quint64 h = mixSlot(seed, slot, 0);
        // Each hour gets zero to three routine events.
        const int count = int(h % 4);
        for (int k = 0; k < count; ++k) {
            const quint64 hk = mixSlot(seed, slot, quint64(k) + 1);
            // The event falls at a hashed offset inside its hour; bits above 16 of the same hash
            // pick the template.
            const qint64 t = slot * 3600 + qint64(hk % 3600);
            const BackgroundEvent &ev = kBackground[(hk >> 16) % std::size(kBackground)];
            if (t < start || t > current || !find(u(ev.group), u(ev.sensor)))
                continue;
            out.push_back(
                {t, ev.level, u(ev.group), u(ev.sensor), u(ev.message), QStringLiteral("EVENT")});
        }
    }

    // Departures and stops, tied to the speed sensor.
    const QString nav = QStringLiteral("NAVIGATION");
    const QString speed = QStringLiteral("SPEED");
    const Sensor *odometer = find(nav, QStringLiteral("ODOMETER"));
    if (find(nav, speed)) {
        // Each cycle starts a trip at trip and stops it kDrive seconds later. A trip that began
        // before the window is not logged, but its stop still is when it falls inside.
        for (qint64 trip = source.tripStart(start); trip <= current; trip += SignalSource::kCycle) {
            const qint64 stop = trip + SignalSource::kDrive;
            // The mileage is the odometer sensor's value when that sensor exists, otherwise the
            // source's distance, rounded to whole kilometres.
            const auto km = [&](qint64 t) {
                return odometer ? QString::number(
                                      qRound64(source.value(odometer->profile, odometer->salt, t)))
                                : QString::number(qRound64(source.distanceKm(t)));
            };
            if (trip >= start)
                out.push_back({trip, 1, nav, speed,
                               u("Начало движения, пробег %1 км").arg(km(trip)),
                               QStringLiteral("TRIP")});
            if (stop >= start && stop <= current)
                out.push_back({stop, 1, nav, speed,
                               u("Остановка, стоянка. Пробег %1 км").arg(km(stop)),
                               QStringLiteral("TRIP")});
        }
    }

    std::stable_sort(out.begin(), out.end(),
                     [](const LogEntry &a, const LogEntry &b) { return a.time < b.time; });
    return out;
}

// Incidents carry an end but no level; journal entries carry a level but no end. The unused field
// keeps Record's default.
Record DeviceModel::toRecord(const Incident &i)
{
    Record r;
    r.time = i.start;
    r.end = i.end;
    r.group = i.group;
    r.sensor = i.sensor;
    return r;
}

Record DeviceModel::toRecord(const LogEntry &e)
{
    Record r;
    r.time = e.time;
    r.level = e.level;
    r.group = e.group;
    r.sensor = e.sensor;
    return r;
}

QString DeviceModel::serial() const
{
    // The VIN from the SYSTEM block, or an empty string when it is missing.
    return document.value(QStringLiteral("SYSTEM"))
        .toObject()
        .value(QStringLiteral("VIN"))
        .toString();
}

QJsonObject DeviceModel::toJson(const Incident &i) const
{
    QJsonObject o;
    o.insert(QStringLiteral("start_time"), i.start);
    // end_time is omitted while the incident is still open.
    if (i.end >= 0)
        o.insert(QStringLiteral("end_time"), i.end);
    o.insert(QStringLiteral("mark"), i.high ? QStringLiteral("HIGH") : QStringLiteral("LOW"));
    o.insert(QStringLiteral("sensor_group"), i.group);
    o.insert(QStringLiteral("sensor_id"), i.sensor);
    o.insert(QStringLiteral("serial"), serial());
    return o;
}

QJsonObject DeviceModel::toJson(const LogEntry &e) const
{
    QJsonObject o;
    o.insert(QStringLiteral("mark"), e.mark);
    o.insert(QStringLiteral("message"), e.message);
    o.insert(QStringLiteral("sensor_group"), e.group);
    o.insert(QStringLiteral("sensor_id"), e.sensor);
    o.insert(QStringLiteral("serial"), serial());
    o.insert(QStringLiteral("threat_level"), e.level);
    o.insert(QStringLiteral("time"), e.time);
    return o;
}

// Fills the run cache of every alarm-enabled sensor, so the first alarm or journal request does
// not pay for a full history scan.
void DeviceModel::warmUp()
{
    for (const Sensor &s : sensors) {
        if (s.alarm)
            runsFor(s);
    }
}

} // namespace devicesim
