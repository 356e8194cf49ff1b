#include "api/httpclient.h"

#include "api/busypointer.h"
#include "api/nesting.h"
#include "app/fatal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
const QString kErrorKey = QStringLiteral("error");
const QString kInvalidJson = QStringLiteral("Invalid JSON response.");
const QString kTimeoutText = QStringLiteral("Истекло время ожидания ответа устройства");
QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("Ответ устройства больше %1 МиБ").arg(maxBytes / (1024 * 1024));
}
const QString kTooDeepText =
    QStringLiteral("Запрос не отправлен: слишком много запросов ждут ответа устройства");
const QString kNotRepeatedText =
    QStringLiteral("Связь с устройством прервалась до ответа; запись не отправлена повторно");
// The part of a device's text that the box shows: a device can send megabytes, which
// would block the window while the box lays them out.
constexpr int kBoxTextChars = 300;
// How much of a reply Qt's HTTP layer reads ahead of the client.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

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

// A write's body that goes out once. Qt's HTTP layer silently sends a request again when
// the connection breaks before the answer or the answer's status line is unreadable; for
// a write that means the device may apply it twice. Qt rewinds the body before such a
// retry and writes the request head together with the first piece of the body, so a body
// that refuses to be read twice stops the retry before anything reaches the device. An
// empty body has no piece to refuse: it refuses the rewind instead (Qt also rewinds when
// it only considers a retry, so an empty write may then fail although the device answered).
class OnceBody : public QIODevice
{
public:
    OnceBody(QByteArray bytes, QObject *parent)
        : QIODevice(parent)
        , bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    qint64 size() const override { return bytes.size(); }
    bool reset() override
    {
        if (bytes.isEmpty()) {
            repeatRefused = true;
            return false;
        }
        return QIODevice::reset();
    }

    bool repeatRefused = false;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (pos() < handedOut) {
            repeatRefused = true;
            return -1;
        }
        const qint64 n = std::min(maxSize, bytes.size() - pos());
        if (n <= 0)
            return 0;
        std::memcpy(data, bytes.constData() + pos(), size_t(n));
        handedOut = pos() + n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    qint64 handedOut = 0; // end of what the network layer has already taken
};

// One error box at a time. Periodic work keeps failing while the device is away or
// garbled, and every box waits in its own nested loop, where the next tick fails again,
// often with another text: a failure while an error box is on screen (ours, or one the
// window opened itself) is reported to its caller only, not stacked as one more box.
int openErrorBoxes = 0;

bool errorBoxOnScreen()
{
    if (openErrorBoxes > 0)
        return true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        const auto *box = qobject_cast<const QMessageBox *>(window);
        return box && box->isVisible() &&
               (box->icon() == QMessageBox::Critical || box->icon() == QMessageBox::Warning);
    });
}

void showError(const QString &text)
{
    if (errorBoxOnScreen())
        return;
    ++openErrorBoxes;
    const busypointer::Pause normalPointer;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
    box.exec();
    --openErrorBoxes;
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

QString shortenedForBox(const QString &text)
{
    if (text.size() <= kBoxTextChars)
        return text;
    qsizetype cut = kBoxTextChars;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString networkErrorText(QNetworkReply *reply)
{
    // OnceBody has no meta-object of its own: findChild would take any QIODevice for it,
    // such as the buffer Qt makes for a read's body.
    for (const QObject *child : reply->children()) {
        const auto *body = dynamic_cast<const OnceBody *>(child);
        if (body && body->repeatRefused)
            return kNotRepeatedText;
    }
    return reply->errorString();
}

HttpClient::Outcome outcomeOf(QNetworkReply *reply, bool timedOut)
{
    if (reply->error() == QNetworkReply::NoError)
        return HttpClient::Outcome::Success;
    if (timedOut)
        return HttpClient::Outcome::TimedOut;
    if (reply->error() == QNetworkReply::ConnectionRefusedError)
        return HttpClient::Outcome::Refused;
    return HttpClient::Outcome::Failure;
}

// Only the device's own reason phrase counts: Qt's error text also holds the URL, which
// after a redirect can be anything.
bool declaresItselfUnavailable(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return status >= 400 && reason.contains(QLatin1String("Service Unavailable"));
}
// A request that would wait above every wait the program needs fails unsent, like a
// refused connection, and without a box: the operator already sees why in the status bar.
bool refusedTooDeep(QJsonObject *failure)
{
    if (nesting::requestAllowed())
        return false;
    *failure = QJsonObject{{kErrorKey, kTooDeepText}};
    return true;
}
} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
{}

QJsonObject HttpClient::get(const QString &url)
{
    if (QJsonObject refused; refusedTooDeep(&refused))
        return refused;
    return processReply(networkManager->get(makeRequest(url)));
}

QJsonObject HttpClient::post(const QString &url, const QJsonObject &json)
{
    if (QJsonObject refused; refusedTooDeep(&refused))
        return refused;
    return processReply(networkManager->post(makeRequest(url), body(json)));
}

QJsonObject HttpClient::postWrite(const QString &url, const QJsonObject &json)
{
    if (QJsonObject refused; refusedTooDeep(&refused))
        return refused;
    return processReply(sendOnce(QNetworkAccessManager::PostOperation, url, body(json)));
}

QJsonObject HttpClient::post(const QString &url)
{
    if (QJsonObject refused; refusedTooDeep(&refused))
        return refused;
    return processReply(sendOnce(QNetworkAccessManager::PostOperation, url, QByteArray()));
}

QJsonObject HttpClient::put(const QString &url, const QJsonObject &json)
{
    if (QJsonObject refused; refusedTooDeep(&refused))
        return refused;
    return processReply(sendOnce(QNetworkAccessManager::PutOperation, url, body(json)));
}

QNetworkReply *HttpClient::sendOnce(int operation, const QString &url, QByteArray data)
{
    auto *once = new OnceBody(std::move(data), nullptr);
    QNetworkReply *reply = operation == QNetworkAccessManager::PutOperation
                               ? networkManager->put(makeRequest(url), once)
                               : networkManager->post(makeRequest(url), once);
    once->setParent(reply);
    return reply;
}

bool HttpClient::postWithReader(const QString &url, const QJsonObject &json, const BodyReader &read)
{
    return postWithReader(url, json, RefusingReader([&read](QByteArray &body, QString *) {
                              return read(body);
                          }));
}

bool HttpClient::postWithReader(const QString &url, const QJsonObject &json,
                                const RefusingReader &read)
{
    QJsonObject failure;
    if (refusedTooDeep(&failure))
        return false;
    QNetworkReply *reply = networkManager->post(makeRequest(url), body(json));
    QByteArray bytes;
    if (!awaitBody(reply, &bytes, &failure, kMaxSeriesReplyBytes))
        return false;
    // The reader pads the body in place; a buffer that grew in steps may lack the room.
    if (bytes.capacity() - bytes.size() < kBodyPaddingBytes)
        bytes.reserve(bytes.size() + kBodyPaddingBytes);
    QString refusal;
    const bool usable = read(bytes, &refusal);
    // Consumed: not held across the box below, a wait of its own.
    nesting::bodyReleased(std::exchange(bytes, QByteArray()).size());
    if (usable)
        return true;
    if (!refusal.isEmpty()) {
        showError(QStringLiteral("Ошибка при запросе: ") + shortenedForBox(refusal));
        return false;
    }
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
    nesting::bodyReleased(std::exchange(bytes, QByteArray()).size());
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    return invalidReply();
}

bool HttpClient::awaitBody(QNetworkReply *reply, QByteArray *body, QJsonObject *failure,
                           qint64 maxBytes)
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

    // The body is taken as it arrives, so Qt's HTTP layer keeps only a small buffer and
    // an oversize body is refused as soon as it passes the limit, whatever its framing.
    QByteArray received;
    qint64 announced = -1;
    bool tooLarge = false;
    const auto refuseOversize = [reply, &tooLarge, maxBytes](qint64 bytes) {
        if (bytes > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    const auto takeLength = [reply, &announced, refuseOversize, maxBytes] {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        refuseOversize(length);
        // Set only now: Qt 6.4 drops a size set before the request has started.
        reply->setReadBufferSize(kReadBufferBytes);
        if (length > 0 && length <= maxBytes)
            announced = length;
    };
    connect(reply, &QNetworkReply::metaDataChanged, &loop, takeLength);
    // The buffer grows with what has arrived, never to the announced length up front: a
    // peer that announces a gigabyte and sends a trickle holds about twice what it sent.
    // The steps stop at the announced length with the padding behind it, so a body that
    // arrives whole is not moved to make room for a reader's padding.
    connect(reply, &QNetworkReply::readyRead, &loop, [reply, &received, &announced,
                                                      refuseOversize] {
        const QByteArray chunk = reply->readAll();
        const qsizetype needed = received.size() + chunk.size() + kBodyPaddingBytes;
        if (needed > received.capacity()) {
            qsizetype room = std::max(needed, 2 * received.capacity());
            if (announced > 0 && announced + kBodyPaddingBytes >= needed)
                room = std::min<qsizetype>(room, announced + kBodyPaddingBytes);
            received.reserve(room);
        }
        received += chunk;
        refuseOversize(received.size());
    });

    // From the first sign of an answer, the average rate over the window; checked as data
    // arrives and once when the window ends, so a trickle ends within it.
    QElapsedTimer answering;
    QTimer trickleCheck;
    trickleCheck.setSingleShot(true);
    bool windowOver = false;
    const auto checkRate = [this, reply, &answering, &received, &timedOut, &windowOver] {
        if (timedOut || trickleWindowMs <= 0 || !answering.isValid() || reply->isFinished())
            return;
        const qint64 elapsed = std::max<qint64>(answering.elapsed(), 1);
        if ((windowOver || elapsed >= trickleWindowMs) &&
            received.size() * 1000 < qint64(trickleMinBytesPerSec) * elapsed) {
            timedOut = true;
            reply->abort();
        }
    };
    const auto answered = [this, &answering, &trickleCheck, checkRate] {
        if (!answering.isValid()) {
            answering.start();
            if (trickleWindowMs > 0)
                trickleCheck.start(trickleWindowMs);
        }
        checkRate();
    };
    connect(&trickleCheck, &QTimer::timeout, reply, [&windowOver, checkRate] {
        windowOver = true;
        checkRate();
    });
    connect(reply, &QNetworkReply::metaDataChanged, &loop, answered);
    connect(reply, &QNetworkReply::readyRead, &loop, answered);

    // The link state learns of the reply when it arrives, with that moment's time, not
    // when this wait returns: a wait held under a dialog may return long after.
    bool reported = false;
    const auto report = [this, reply, &timedOut, &reported] {
        if (std::exchange(reported, true))
            return;
        emit replied(outcomeOf(reply, timedOut));
    };
    const QMetaObject::Connection arrival =
        connect(reply, &QNetworkReply::finished, &loop, report);
    emit requestSent();

    if (!reply->isFinished()) {
        busypointer::Wait waiting;
        // A dialog opened meanwhile keeps this frame waiting after the reply is in.
        const QMetaObject::Connection in =
            connect(reply, &QNetworkReply::finished, &loop, [&waiting] { waiting.answered(); });
        const nesting::Wait counted;
        loop.exec();
        disconnect(in);
    }
    inactivity.stop();
    trickleCheck.stop();
    if (!reply->isFinished()) {
        disconnect(arrival);
        *failure = abandon(reply);
        return false;
    }
    report();

    if (reply->error() != QNetworkReply::NoError) {
        const QString errorText = timedOut   ? kTimeoutText
                                  : tooLarge ? tooLargeText(maxBytes)
                                             : networkErrorText(reply);
        failure->insert(kErrorKey, errorText);
        const bool fatal = !timedOut && !tooLarge && declaresItselfUnavailable(reply);
        reply->deleteLater();
        if (fatal) {
            tarn::fatalFailure(tarn::kServerUnavailable);
            return false;
        }
        // A refused oversize body may be most of the limit: not held across the box.
        received = QByteArray();
        showError(QStringLiteral("Ошибка при запросе: ") + shortenedForBox(errorText));
        return false;
    }

    received += reply->readAll();
    *body = std::move(received);
    reply->deleteLater();
    return true;
}

QJsonObject HttpClient::invalidReply()
{
    showError(QStringLiteral("Получен неверный формат ответа от сервера."));
    return QJsonObject{{kErrorKey, kInvalidJson}};
}
