#include "api/httpclient.h"

#include "api/busypointer.h"
#include "app/fatal.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {
const QString kErrorKey = QStringLiteral("error");
const QString kInvalidJson = QStringLiteral("Invalid JSON response.");
const QString kTimeoutText = QStringLiteral("Истекло время ожидания ответа устройства");

QNetworkRequest makeRequest(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

QByteArray body(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

// Texts of the error boxes on screen now. Periodic work keeps failing the same way while
// the device is away and every box waits in its own nested loop: a failure whose box is
// still open is reported to its caller only, not stacked as one more box.
QSet<QString> &openBoxTexts()
{
    static QSet<QString> texts;
    return texts;
}

void showError(const QString &text)
{
    if (openBoxTexts().contains(text))
        return;
    openBoxTexts().insert(text);
    const busypointer::Pause normalPointer;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
    box.exec();
    openBoxTexts().remove(text);
}

// The wait ended without an answer: only quitting the application ends every event loop
// so. The request is cancelled and reported to its caller alone; there is nobody left to
// tell, and an unfinished body is no malformed answer.
QJsonObject abandon(QNetworkReply *reply)
{
    reply->abort();
    QJsonObject result{{kErrorKey, reply->errorString()}};
    reply->deleteLater();
    return result;
}
} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
{
}

QJsonObject HttpClient::get(const QString &url)
{
    return processReply(networkManager->get(makeRequest(url)));
}

QJsonObject HttpClient::post(const QString &url, const QJsonObject &json)
{
    return processReply(networkManager->post(makeRequest(url), body(json)));
}

QJsonObject HttpClient::post(const QString &url)
{
    return processReply(networkManager->post(makeRequest(url), QByteArray()));
}

QJsonObject HttpClient::put(const QString &url, const QJsonObject &json)
{
    return processReply(networkManager->put(makeRequest(url), body(json)));
}

bool HttpClient::postWithReader(const QString &url, const QJsonObject &json, const BodyReader &read)
{
    QNetworkReply *reply = networkManager->post(makeRequest(url), body(json));
    QByteArray bytes;
    QJsonObject failure;
    if (!awaitBody(reply, &bytes, &failure))
        return false;
    if (read(bytes))
        return true;
    invalidReply();
    return false;
}

QJsonObject HttpClient::processReply(QNetworkReply *reply)
{
    QByteArray bytes;
    QJsonObject failure;
    if (!awaitBody(reply, &bytes, &failure))
        return failure;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    return invalidReply();
}

bool HttpClient::awaitBody(QNetworkReply *reply, QByteArray *body, QJsonObject *failure)
{
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // Restarted by every sign of life, so a long download is never cut short.
    QTimer inactivity;
    inactivity.setSingleShot(true);
    bool timedOut = false;
    connect(&inactivity, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    const auto alive = [&inactivity] {
        if (inactivity.isActive())
            inactivity.start();
    };
    connect(reply, &QNetworkReply::downloadProgress, &inactivity, alive);
    connect(reply, &QNetworkReply::uploadProgress, &inactivity, alive);
    connect(reply, &QNetworkReply::metaDataChanged, &inactivity, alive);
    connect(reply, &QNetworkReply::finished, &inactivity, &QTimer::stop);
    if (inactivityTimeoutMs > 0)
        inactivity.start(inactivityTimeoutMs);

    if (!reply->isFinished()) {
        const busypointer::Wait waiting;
        loop.exec();
    }
    inactivity.stop();
    if (!reply->isFinished()) {
        *failure = abandon(reply);
        return false;
    }

    if (reply->error() != QNetworkReply::NoError) {
        const QString errorText = timedOut ? kTimeoutText : reply->errorString();
        failure->insert(kErrorKey, errorText);
        reply->deleteLater();
        if (errorText.contains(QLatin1String("Service Unavailable"))) {
            tarn::fatalFailure(tarn::kServerUnavailable);
            return false;
        }
        showError(QStringLiteral("Ошибка при запросе: ") + errorText);
        return false;
    }

    *body = reply->readAll();
    reply->deleteLater();
    return true;
}

QJsonObject HttpClient::invalidReply()
{
    showError(QStringLiteral("Получен неверный формат ответа от сервера."));
    return QJsonObject{{kErrorKey, kInvalidJson}};
}
