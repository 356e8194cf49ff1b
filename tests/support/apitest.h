#pragma once

#include "api/httpclient.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <ctime>

namespace apitest {

// A fake device, the client pointed at it, and a recorder answering the client's boxes.
struct DeviceFixture
{
    FakeDevice device;
    HttpClient client;
    BoxRecorder boxes;

    DeviceFixture() { utils::API_URL = device.baseUrl(); }
};

// The object that a JSON text holds; an empty object for anything else.
inline QJsonObject object(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Switches the process's local time zone, e.g. "UTC" or "Europe/Moscow".
inline void setLocalTimeZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// A value-series reply as the device sends it: "data" values over "timestamp" seconds.
inline QByteArray seriesReply(const QList<qint64> &keys, const QList<int> &values)
{
    QJsonArray data;
    QJsonArray timestamp;
    for (int v : values)
        data.append(v);
    for (qint64 k : keys)
        timestamp.append(k);
    return compact(QJsonObject{{"data", data}, {"timestamp", timestamp}});
}

} // namespace apitest
