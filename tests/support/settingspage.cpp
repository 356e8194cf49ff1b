/*
 * Drives the main window's settings tab in tests by finding its widgets through object names, and
 * supplies the device document those tests load. fullDocument places vigilExtra's output inside
 * its SENSORS block. rows() calls flushDeletes() so that removed ServerWidget rows are gone before
 * being read, and keepPostedDocument makes later GETs return what was last posted. describe turns
 * recorded message boxes into pipe-joined lines, which matches() compares with patterns that may
 * hold one star.
 */
#include "tests/support/settingspage.h"

#include "tests/support/fakedevice.h"
#include "views/settings/serverwidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QWidget>

namespace settingspage {

QByteArray vigilExtra(const QString &ip, const QString &user, const QString &password,
                      const QString &serial)
{
    const QJsonObject extra{
        {"IP", ip}, {"DB_USER", user}, {"DB_PASSWORD", password}, {"SERIAL", serial}};
    // QJsonObject keeps its keys sorted, so the compact text lists DB_PASSWORD, DB_USER, IP,
    // SERIAL in that order, whatever order they are written in above.
    return QJsonDocument(extra).toJson(QJsonDocument::Compact);
}

QJsonObject fullDocument()
{
    const QJsonObject system{{"VIN", "XTA210990Y2765432"},
                             {"MANUFACTURER", "КАМАЗ"},
                             {"OPERATOR", "ООО «Тарн»"},
                             {"TP", "Парк №3"},
                             {"GOS_NUMBER", "А123ВС77"},
                             {"REG_NUMBER", "1024"},
                             {"GROUP", "Северная"},
                             {"FACTORTY_NUMBER", "ZN-0042"},
                             {"MODEL", "65115"}};
    // Starting from vigilExtra's own text and adding a key gives an EXTRA with exactly one member
    // beyond the four that function writes.
    QJsonObject vigilExtraObject =
        QJsonDocument::fromJson(vigilExtra("10.0.0.5", "tarn", "s3cret", "V-77")).object();
    vigilExtraObject.insert("TIMEOUT", 30); // dropped by the next save
    const QJsonObject vigil{
        {"NAME", "Вигил"},
        {"EXTRA",
         QString::fromUtf8(QJsonDocument(vigilExtraObject).toJson(QJsonDocument::Compact))},
        {"IS_ALARM_ENABLED", false}};
    // This EXTRA is already a string literal, the same form the Vigil entry takes after
    // serialization.
    const QJsonObject engine{
        {"RPM", QJsonObject{{"NAME", "Обороты"}, {"EXTRA", "{\"isHide\":false}"}}}};
    const QJsonObject sensors{{"*SYSTEM", QJsonObject{{"*VIGIL", vigil}}}, {"ENGINE", engine}};
    const QJsonArray hosts{QJsonObject{{"DOMAIN", "vigil.example.org"}, {"PORT", 8080}},
                           QJsonObject{{"DOMAIN", "10.1.2.3"}, {"PORT", 9090}},
                           QJsonObject{{"DOMAIN", "backup.example.org"}, {"PORT", 7070}}};
    return QJsonObject{
        {"SYSTEM", system}, {"SENSORS", sensors}, {"HOSTS", hosts}, {"VERSION", "2.4"}};
}

// The document is taken by value, so a caller can pass fullDocument() and get a copy without
// HOSTS; if the key is absent, nothing changes.
QJsonObject withoutHosts(QJsonObject document)
{
    document.remove("HOSTS");
    return document;
}

const QStringList &fieldNames()
{
    // fieldTexts follows this order, so a test's expected list must use it too.
    static const QStringList names{
        "serialLineEdit", "factoryLineEdit",   "exhuyantLineEdit",      "fleetLineEdit",
        "sideLineEdit",   "gosNumberLineEdit", "factoryNumberLineEdit", "groupLineEdit",
        "adresLineEdit",  "userNameLineEdit",  "userPasswordLineEdit",  "vigilSerialLineEdit"};
    return names;
}

QLineEdit *field(QWidget *window, const QString &name)
{
    return window->findChild<QLineEdit *>(name);
}

QStringList fieldTexts(QWidget *window)
{
    QStringList out;
    for (const QString &name : fieldNames()) {
        QLineEdit *edit = field(window, name);
        // A missing widget gives a marker instead of a null dereference, and the list keeps one
        // entry per name, so a comparison shows which field is absent.
        out.append(edit ? edit->text() : QStringLiteral("<missing %1>").arg(name));
    }
    return out;
}

QPushButton *button(QWidget *window, const QString &name)
{
    return window->findChild<QPushButton *>(name);
}

QList<ServerWidget *> rowWidgets(QWidget *window)
{
    QList<ServerWidget *> out;
    // Rows are read from the scroll area contents' layout; with no contents widget or no layout,
    // the result is empty.
    auto *contents = window->findChild<QWidget *>(QStringLiteral("scrollAreaWidgetContents"));
    if (!contents || !contents->layout())
        return out;
    QLayout *layout = contents->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto *row = qobject_cast<ServerWidget *>(layout->itemAt(i)->widget()))
            out.append(row);
    return out;
}

QStringList rows(QWidget *window)
{
    // Removed rows are deleted later, not at once; running the pending deletions first takes them
    // out of the layout so they are not listed.
    flushDeletes();
    QStringList out;
    for (const ServerWidget *row : rowWidgets(window))
        out.append(row->getDomain() + QLatin1Char('|') + row->getPort());
    return out;
}

void removeRow(ServerWidget *row)
{
    // The row must have a child button named removeButton; clicking it goes through the same path
    // an operator's click would.
    row->findChild<QPushButton *>(QStringLiteral("removeButton"))->click();
}

void flushDeletes()
{
    // This runs every pending deleteLater() now, for all objects, instead of leaving it to a later
    // event-loop pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void keepPostedDocument(FakeDevice &device)
{
    // The device is the context object, so the connection lasts only as long as the device.
    QObject::connect(&device, &FakeDevice::requestReceived, &device,
                     [&device](const FakeDevice::Request &request) {
                         // Only posts to the settings path are kept; the posted body becomes the
                         // GET reply for that path, so a reload after a save reads back what was
                         // saved.
                         if (request.method == "POST" && request.path == "/settings/deviceSettings")
                             device.setReply("GET", request.path,
                                             FakeDevice::Reply::json(request.body));
                     });
}

QString describe(const BoxRecorder::Box &box)
{
    QString icon;
    switch (box.icon) {
    case QMessageBox::Critical:
        icon = QStringLiteral("critical");
        break;
    case QMessageBox::Warning:
        icon = QStringLiteral("warning");
        break;
    case QMessageBox::Information:
        icon = QStringLiteral("information");
        break;
    // Any other icon, such as Question or NoIcon, is reported as "other".
    default:
        icon = QStringLiteral("other");
    }
    // For example, a warning titled "T" with text "X" shown with a parent gives
    // "warning|T|X|parent".
    return QStringList{icon, box.title, box.text,
                       box.hadParent ? QStringLiteral("parent") : QStringLiteral("noparent")}
        .join(QLatin1Char('|'));
}

QStringList describe(const QList<BoxRecorder::Box> &boxes)
{
    QStringList out;
    for (const BoxRecorder::Box &b : boxes)
        out.append(describe(b));
    return out;
}

bool matches(const QStringList &actual, const QStringList &expected)
{
    // Lists of different lengths never match, so an extra or a missing line fails the check.
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        const QString &line = actual.at(i);
        const QString &pattern = expected.at(i);
        // Only the first star is a wildcard; any later star is compared literally as part of the
        // tail.
        const qsizetype star = pattern.indexOf(QLatin1Char('*'));
        if (star < 0) {
            if (line != pattern)
                return false;
            continue;
        }
        const QString head = pattern.left(star);
        const QString tail = pattern.mid(star + 1);
        // The length check stops head and tail from overlapping: "aba" starts with "ab" and ends
        // with "ba", but its 3 characters are fewer than the 4 that pattern "ab*ba" needs, so it
        // fails.
        if (line.size() < head.size() + tail.size() || !line.startsWith(head) ||
            !line.endsWith(tail))
            return false;
    }
    return true;
}

QString refusedUrl()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port; closing at once leaves a port nothing listens on,
    // unless another process takes it in the meantime.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace settingspage
