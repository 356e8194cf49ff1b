#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QJsonObject;

namespace devicesim {

class DeviceModel;

struct ApiReply
{
    int status = 200;
    QByteArray body;  // JSON
    QByteArray allow; // the methods a path takes, for 405 answers
};

// The device's resources on top of the model, independent of any socket: one request in,
// one JSON answer out.
class DeviceApi
{
public:
    explicit DeviceApi(DeviceModel &model);

    ApiReply handle(const QByteArray &method, const QString &path, const QByteArray &body);

    // Called with a new settings document before the model takes it; returning false
    // (with a reason) rejects the write and leaves everything as it was.
    std::function<bool(const QJsonObject &document, QString *error)> persist;

    static ApiReply error(int status, const QString &text);

private:
    ApiReply sensorList(const QJsonObject &body);
    ApiReply records(const QJsonObject &body, bool journal, bool paged);
    ApiReply series(const QJsonObject &body);
    ApiReply points(const QJsonObject &body);
    ApiReply saveSettings(const QJsonObject &body);

    DeviceModel &model;
};

} // namespace devicesim
