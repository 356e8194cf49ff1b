#pragma once

#include "api/wire.h"

#include <QByteArray>
#include <QGeoCoordinate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QVariant>
#include <QVariantList>

// The series and track readers as the console had them on QJsonDocument: the reference
// that the byte readers must match bit for bit, and the path the history benchmark
// compares against.
namespace qjsonseries {

// The HTTP client's rule: the body's object, or false when the body is not a JSON object.
inline bool parse(const QByteArray &body, QJsonObject *reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *reply = document.object();
    return true;
}

struct Series
{
    QList<double> X;
    QList<double> Y;
};

// Without the placeholder point, which the service adds to an empty series either way.
inline Series readSeries(const QJsonObject &reply)
{
    namespace k = wire::series;
    QList<double> x;
    QList<double> y;
    const QJsonValue data = reply.value(k::kData);
    const QJsonValue timestamp = reply.value(k::kTimestamp);
    if (data.isArray() && timestamp.isArray()) {
        const QJsonArray values = data.toArray();
        const QJsonArray times = timestamp.toArray();
        const qsizetype n = values.size();
        if (times.size() == n) {
            x.reserve(n);
            y.reserve(n);
            auto time = times.constBegin();
            for (auto value = values.constBegin(); value != values.constEnd(); ++value, ++time) {
                x.append((*time).toDouble(0.0));
                y.append((*value).toDouble(0.0));
            }
        }
    }
    return Series{std::move(x), std::move(y)};
}

inline QVariantList readPoints(const QJsonObject &reply)
{
    namespace k = wire::geoPoints;
    QVariantList points;
    const QJsonValue time = reply.value(k::kTime);
    const QJsonValue latitude = reply.value(k::kLatitude);
    const QJsonValue longitude = reply.value(k::kLongitude);
    if (!time.isArray() || !latitude.isArray() || !longitude.isArray())
        return points;
    const QJsonArray latitudes = latitude.toArray();
    const QJsonArray longitudes = longitude.toArray();
    const qsizetype n = time.toArray().size();
    if (latitudes.size() != n || longitudes.size() != n)
        return points;
    points.reserve(n);
    auto lon = longitudes.constBegin();
    for (auto lat = latitudes.constBegin(); lat != latitudes.constEnd(); ++lat, ++lon)
        points.append(
            QVariant::fromValue(QGeoCoordinate((*lat).toDouble(0.0), (*lon).toDouble(0.0))));
    return points;
}

// Each point's time for readPoints' points: a number, or NaN for anything else; empty
// whenever the points are.
inline QList<double> readPointTimes(const QJsonObject &reply)
{
    QList<double> times;
    if (readPoints(reply).isEmpty())
        return times;
    for (const QJsonValue &t : reply.value(wire::geoPoints::kTime).toArray())
        times.append(t.isDouble() ? t.toDouble() : qQNaN());
    return times;
}

} // namespace qjsonseries
