/*
 * Exercises the settings tab of a real MainWindow against a FakeDevice. It covers how the form is
 * filled from /settings/deviceSettings, what a save posts, and how cancel, tab switches and the
 * other buttons behave, including while a save waits on a slow read. Each test calls construct,
 * which sets the GET reply and only then builds the window, because building it reads the
 * settings. construct then clears the request log, so posts and gets count only what the test
 * itself causes. The checks show that a save reads the document first, merges the tab's fields and
 * server rows into it, posts it, then reads again to refill the form.
 */
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/settingspage.h"
#include "tests/support/testpaths.h"
#include "views/settings/serverwidget.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Reply = FakeDevice::Reply;
namespace page = settingspage;

namespace {
// The endpoint for both reads and writes of the settings document.
const QString kPath = QStringLiteral("/settings/deviceSettings");

// Turns a document into compact bytes for data rows and delayed replies.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Keeps the requests in the order the device received them.
QList<FakeDevice::Request> posts(const FakeDevice &device)
{
    QList<FakeDevice::Request> out;
    for (const FakeDevice::Request &r : device.requestsTo(kPath))
        if (r.method == "POST")
            out.append(r);
    return out;
}

int gets(const FakeDevice &device)
{
    // Every request to kPath that is not a POST counts as a read: 3 requests with 1 POST give 2.
    return int(device.requestsTo(kPath).size() - posts(device).size());
}
} // namespace

// The settings tab against a fake device: what the form shows, and what a save, a cancel
// and a tab switch send.
class TestSettingsTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fillsFormFromDevice_data();
    void fillsFormFromDevice();
    void tabSwitchRereadsWithoutRefilling();

    void saveWritesOnlyTheTabsParts();
    void saveWithoutHostsSendsNoServers();
    void saveAfterFailedReadWritesNothing();
    void saveSurvivesClicksWhileWaiting();
    void actionsIgnoredWhileSaveWaits_data();
    void actionsIgnoredWhileSaveWaits();

    void cancelRestoresForm();

private:
    void construct(const QJsonObject &document);

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

void TestSettingsTab::init()
{
    device = std::make_unique<FakeDevice>();
    // Other tabs ask for their own data while the window is built.
    device->setFallback(Reply::json("{}"));
    // Set before any window exists; each test builds its window later through construct, once the
    // settings reply is chosen.
    utils::API_URL = device->baseUrl();
    boxes = std::make_unique<BoxRecorder>();
}

void TestSettingsTab::cleanup()
{
    window.reset();
    boxes.reset();
    device.reset();
}

void TestSettingsTab::construct(const QJsonObject &document)
{
    // Must come before the window, which reads the settings while it is built.
    device->setReply("GET", kPath, Reply::json(document));
    window = std::make_unique<MainWindow>();
    // Counts start at zero after construction's own reads.
    device->clearRequests();
}

void TestSettingsTab::fillsFormFromDevice_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("rows");

    // The twelve form texts in page::fieldTexts order: eight SYSTEM values, then the four values
    // that a save writes into the *VIGIL EXTRA string.
    const QStringList full{
        "XTA210990Y2765432", "КАМАЗ",    "ООО «Тарн»", "Парк №3", "1024",   "А123ВС77",
        "ZN-0042",           "Северная", "10.0.0.5",   "tarn",    "s3cret", "V-77"};
    QTest::newRow("full document")
        << compact(page::fullDocument()) << full
        << QStringList{"vigil.example.org|8080", "10.1.2.3|9090", "backup.example.org|7070"};
    QTest::newRow("no hosts") << compact(page::withoutHosts(page::fullDocument())) << full
                              << QStringList{};

    QJsonObject stringPort = page::fullDocument();
    // A port given as a string and a port that is missing both show 0, which is what
    // QJsonValue::toInt returns for a value that is not a number.
    stringPort.insert("HOSTS", QJsonArray{QJsonObject{{"DOMAIN", "a.example"}, {"PORT", "8080"}},
                                          QJsonObject{{"DOMAIN", "b.example"}}});
    QTest::newRow("port sent as a string")
        << compact(stringPort) << full << QStringList{"a.example|0", "b.example|0"};
}

void TestSettingsTab::fillsFormFromDevice()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, rows);

    construct(QJsonDocument::fromJson(document).object());
    QCOMPARE(page::fieldTexts(window.get()), fields);
    QCOMPARE(page::rows(window.get()), rows);
    // Only the password field is masked; the serial field shows plain text.
    QCOMPARE(page::field(window.get(), "userPasswordLineEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(page::field(window.get(), "serialLineEdit")->echoMode(), QLineEdit::Normal);
    // Filling the form raises no message box.
    QVERIFY(boxes->boxes().isEmpty());

    // Only one row takes the screenshot, so the picture is written once per run.
    if (QByteArray(QTest::currentDataTag()) == "full document") {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Deferred deletions and pending events are handled before the grab, so the picture shows
        // the settled form.
        page::flushDeletes();
        QCoreApplication::processEvents();
        const QString dir = testpaths::binaryDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        QVERIFY(window->grab().save(dir + "/settings-tab.png"));
    }
}

void TestSettingsTab::tabSwitchRereadsWithoutRefilling()
{
    construct(page::fullDocument());
    QLineEdit *serial = page::field(window.get(), "serialLineEdit");
    serial->setText("typed, not saved");
    QJsonObject changed = page::fullDocument();
    changed.insert("SYSTEM", QJsonObject{{"VIN", "ON THE DEVICE"}});
    device->setReply("GET", kPath, Reply::json(changed));

    auto *tabs = window->findChild<QTabWidget *>("tabWidget");
    // Moving to another tab reads nothing.
    tabs->setCurrentIndex(0);
    QCOMPARE(gets(*device), 0);
    // Coming back to tab 4 reads once. The device now holds a different VIN, yet the typed text
    // stays: the re-read does not refill the form.
    tabs->setCurrentIndex(4);
    QCOMPARE(gets(*device), 1);
    QCOMPARE(serial->text(), QStringLiteral("typed, not saved"));
}

// Edits every field and the rows, with a removed row still waiting for deletion.
void TestSettingsTab::saveWritesOnlyTheTabsParts()
{
    const QJsonObject original = page::fullDocument();
    construct(original);
    // Later reads return the posted document, which is how the refreshed form is checked below.
    page::keepPostedDocument(*device);

    const QStringList typed{"VIN-2", "ГАЗ",   "Оператор 2", "Парк 2", "77",       "В777ОР99",
                            "FN-2",  "Южная", "10.9.9.9",   "admin",  "n3w-pass", "V-2"};
    for (int i = 0; i < typed.size(); ++i)
        page::field(window.get(), page::fieldNames().at(i))->setText(typed.at(i));

    QList<ServerWidget *> rows = page::rowWidgets(window.get());
    QCOMPARE(rows.size(), 3);
    // Not a number, so it is sent as port 0.
    rows.at(2)->findChild<QLineEdit *>("portLineEdit")->setText("abc");
    // Two blank rows are added.
    page::button(window.get(), "serverButtonSettings")->click();
    page::button(window.get(), "serverButtonSettings")->click();
    page::removeRow(rows.at(1)); // not deleted until the event loop runs
    QVERIFY(rows.at(1)->deleted);
    // 3 rows plus 2 added make 5; the removed row is still listed until it is deleted.
    QCOMPARE(page::rowWidgets(window.get()).size(), 5);
    page::button(window.get(), "saveButtonSettings")->click();

    QCOMPARE(posts(*device).size(), 1);
    const QJsonObject sent = posts(*device).first().json();

    // Everything outside the tab's parts must be sent exactly as it was read.
    QJsonObject expected = original;
    QJsonObject system = expected.value("SYSTEM").toObject();
    const QStringList keys{"VIN",        "MANUFACTURER", "OPERATOR",        "TP",
                           "REG_NUMBER", "GOS_NUMBER",   "FACTORTY_NUMBER", "GROUP"};
    // The first eight typed values go into SYSTEM under these keys, in this order; the last four
    // make up the *VIGIL EXTRA string.
    for (int i = 0; i < keys.size(); ++i)
        system.insert(keys.at(i), typed.at(i));
    expected.insert("SYSTEM", system);
    QJsonObject sensors = expected.value("SENSORS").toObject();
    QJsonObject systemGroup = sensors.value("*SYSTEM").toObject();
    QJsonObject vigil = systemGroup.value("*VIGIL").toObject();
    vigil.insert("EXTRA",
                 QString::fromUtf8(page::vigilExtra("10.9.9.9", "admin", "n3w-pass", "V-2")));
    systemGroup.insert("*VIGIL", vigil);
    sensors.insert("*SYSTEM", systemGroup);
    expected.insert("SENSORS", sensors);
    // The removed row is gone, the "abc" port became 0, and the two blank rows are kept as empty
    // entries.
    expected.insert("HOSTS",
                    QJsonArray{QJsonObject{{"DOMAIN", "vigil.example.org"}, {"PORT", 8080}},
                               QJsonObject{{"DOMAIN", "backup.example.org"}, {"PORT", 0}},
                               QJsonObject{{"DOMAIN", ""}, {"PORT", 0}},
                               QJsonObject{{"DOMAIN", ""}, {"PORT", 0}}});
    QCOMPARE(sent, expected);

    // The form now shows the device's document, not what was typed.
    QCOMPARE(gets(*device), 2);
    QCOMPARE(page::fieldTexts(window.get()), typed);
    QCOMPARE(page::rows(window.get()),
             (QStringList{"vigil.example.org|8080", "backup.example.org|0", "|0", "|0"}));
    QVERIFY(boxes->boxes().isEmpty());
}

void TestSettingsTab::saveWithoutHostsSendsNoServers()
{
    const QJsonObject original = page::withoutHosts(page::fullDocument());
    construct(original);
    // Adds one blank row to a form that had no servers.
    page::button(window.get(), "serverButtonSettings")->click();
    QCOMPARE(page::rows(window.get()), QStringList{"|0"});
    page::button(window.get(), "saveButtonSettings")->click();

    QCOMPARE(posts(*device).size(), 1);
    const QJsonObject sent = posts(*device).first().json();
    // The document that was read had no HOSTS, and the blank row is not written; in
    // saveWritesOnlyTheTabsParts the document had servers and blank rows were sent.
    QVERIFY(!sent.contains("HOSTS"));
    QCOMPARE(sent.value("SYSTEM"), original.value("SYSTEM"));
    // After the refresh, the list is empty again.
    QVERIFY(page::rows(window.get()).isEmpty());
}

void TestSettingsTab::saveAfterFailedReadWritesNothing()
{
    construct(page::fullDocument());
    // Every read from here on fails, the save's and the refresh's alike.
    device->setReply("GET", kPath, Reply::json("{}", 500, "Internal Server Error"));
    page::field(window.get(), "serialLineEdit")->setText("never sent");
    page::button(window.get(), "saveButtonSettings")->click();

    // With no document to merge into, the save posts nothing.
    QVERIFY(posts(*device).isEmpty());
    // One box for the save's read, one for the refresh after it; the form then shows the
    // nothing the device gave.
    QVERIFY2(page::matches(page::describe(boxes->boxes()),
                           {"critical|Ошибка|Ошибка при запросе: *|noparent",
                            "critical|Ошибка|Ошибка при запросе: *|noparent"}),
             qPrintable(page::describe(boxes->boxes()).join('\n')));
    // Twelve empty strings: the failed refresh cleared the fields, so the typed VIN is dropped as
    // well.
    QCOMPARE(page::fieldTexts(window.get()), QStringList(QVector<QString>(12)));
    QVERIFY(page::rows(window.get()).isEmpty());
}

// While the save's read waits, the operator removes and adds rows, types and switches
// tabs (which re-reads the settings): the write carries the form as it was when
// "Сохранить" was pressed.
void TestSettingsTab::saveSurvivesClicksWhileWaiting()
{
    const QJsonObject original = page::fullDocument();
    construct(original);
    page::field(window.get(), "serialLineEdit")->setText("pressed with this");

    // The save's read is held back 400 ms, long enough for the 100 ms timer below to act during
    // the wait.
    Reply slow = Reply::json(compact(original));
    slow.delayMs = 400;
    device->setReply("GET", kPath, slow);                          // the save's read
    device->enqueue("GET", kPath, Reply::json(compact(original))); // every read after it

    bool clicked = false;
    // Fires while click() has not yet returned, as the check on clicked right after the click
    // confirms.
    QTimer::singleShot(100, window.get(), [&] {
        page::removeRow(page::rowWidgets(window.get()).first());
        page::button(window.get(), "serverButtonSettings")->click();
        page::field(window.get(), "serialLineEdit")->setText("typed while waiting");
        auto *tabs = window->findChild<QTabWidget *>("tabWidget");
        tabs->setCurrentIndex(0);
        tabs->setCurrentIndex(4);
        clicked = true;
    });
    page::button(window.get(), "saveButtonSettings")->click();

    QVERIFY(clicked);
    QCOMPARE(gets(*device), 3); // the save's read, the tab switch, the refresh
    QCOMPARE(posts(*device).size(), 1);
    const QJsonObject sent = posts(*device).first().json();
    // The VIN typed before the press, not the one typed during the wait.
    QCOMPARE(sent.value("SYSTEM").toObject().value("VIN").toString(),
             QStringLiteral("pressed with this"));
    // Neither the row removed nor the row added during the wait changes the servers that are sent.
    QCOMPARE(sent.value("HOSTS"), original.value("HOSTS"));
    // After the refresh, the form shows the three rows from the device.
    QCOMPARE(page::rows(window.get()),
             (QStringList{"vigil.example.org|8080", "10.1.2.3|9090", "backup.example.org|7070"}));
    QVERIFY(boxes->boxes().isEmpty());
}

void TestSettingsTab::actionsIgnoredWhileSaveWaits_data()
{
    QTest::addColumn<QString>("pressed");   // during the save's wait, then again once it is done
    QTest::addColumn<int>("writesAfter");   // writes in all once the second press has run
    QTest::addColumn<QString>("deviceVin"); // what the device holds at the end
    QTest::addColumn<QString>("formVin");   // what the form shows at the end

    // Pressed again, save posts a second time, now with the new text.
    QTest::newRow("Сохранить") << "saveButtonSettings" << 2 << "typed later"
                               << "typed later";
    // The second press imports the file, and its VIN reaches both the device and the form.
    QTest::newRow("Импорт") << "importButtonSettings" << 2 << "FROM FILE"
                            << "FROM FILE";
    // Cancel posts nothing more and refills the form from the device, dropping "typed later".
    QTest::newRow("Отмена") << "cancelButtonSettings" << 1 << "pressed first"
                            << "pressed first";
    // Export writes a file rather than the device, and leaves the form as typed.
    QTest::newRow("Экспорт") << "exportButtonSettings" << 1 << "pressed first"
                             << "typed later";
}

// A slow device: while the save's read waits, the operator types and presses another of
// the four buttons. That press does nothing, so the save is not undone by an older read;
// pressed again once the save is done, the button works as usual.
void TestSettingsTab::actionsIgnoredWhileSaveWaits()
{
    QFETCH(QString, pressed);
    QFETCH(int, writesAfter);
    QFETCH(QString, deviceVin);
    QFETCH(QString, formVin);

    // This test gets a HOME of its own for import and export files; the guard restores the old
    // value even when a check fails and returns early.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const auto restoreHome = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });
    QJsonObject fromFile = page::fullDocument();
    fromFile.insert("SYSTEM", QJsonObject{{"VIN", "FROM FILE"}});
    const QString importFile = home.filePath("import.json");
    {
        QFile file(importFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(fromFile).toJson());
    }
    int fileDialogs = 0;
    // Counts file dialogs, answering open dialogs with the import file and save dialogs with
    // export.json.
    boxes->setDialogHandler([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog)
            return false;
        ++fileDialogs;
        dialog->selectFile(dialog->acceptMode() == QFileDialog::AcceptOpen
                               ? importFile
                               : home.filePath("export.json"));
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });

    construct(page::fullDocument());
    // Later reads return whatever was posted.
    page::keepPostedDocument(*device);
    QLineEdit *serial = page::field(window.get(), "serialLineEdit");
    serial->setText("pressed first");
    Reply slow = Reply::json(compact(page::fullDocument()));
    slow.delayMs = 400;
    device->setReply("GET", kPath, slow); // the save's read; later reads see the writes

    // Fires 100 ms into the 400 ms wait.
    QTimer::singleShot(100, window.get(), [&] {
        serial->setText("typed meanwhile");
        page::button(window.get(), pressed)->click();
    });
    page::button(window.get(), "saveButtonSettings")->click();

    // Neither import nor export opened its dialog while the save waited.
    QCOMPARE(fileDialogs, 0);
    QCOMPARE(gets(*device), 2); // the save's read and the refresh after its write
    QCOMPARE(posts(*device).size(), 1);
    QCOMPARE(posts(*device).first().json().value("SYSTEM").toObject().value("VIN").toString(),
             QStringLiteral("pressed first"));
    // The refresh after the write replaced "typed meanwhile" with the posted value.
    QCOMPARE(serial->text(), QStringLiteral("pressed first"));
    // No box is raised for the ignored press either.
    QVERIFY2(boxes->boxes().isEmpty(), qPrintable(page::describe(boxes->boxes()).join('\n')));

    serial->setText("typed later");
    page::button(window.get(), pressed)->click();
    // The expected count per row is explained in the data rows.
    QCOMPARE(posts(*device).size(), writesAfter);
    QCOMPARE(posts(*device).last().json().value("SYSTEM").toObject().value("VIN").toString(),
             deviceVin);
    QCOMPARE(serial->text(), formVin);
}

void TestSettingsTab::cancelRestoresForm()
{
    construct(page::fullDocument());
    const QStringList shown = page::fieldTexts(window.get());
    const QStringList rows = page::rows(window.get());

    for (const QString &name : page::fieldNames())
        page::field(window.get(), name)->setText("edited");
    page::button(window.get(), "serverButtonSettings")->click();
    page::button(window.get(), "serverButtonSettings")->click();
    page::removeRow(page::rowWidgets(window.get()).first());
    // 3 rows, plus 2 added, minus 1 removed, make 4.
    QCOMPARE(page::rows(window.get()).size(), 4);

    page::button(window.get(), "cancelButtonSettings")->click();
    // Cancel reads once and writes nothing.
    QCOMPARE(gets(*device), 1);
    QVERIFY(posts(*device).isEmpty());
    QCOMPARE(page::fieldTexts(window.get()), shown);
    // The removed row is back and the added ones are gone.
    QCOMPARE(page::rows(window.get()), rows);
}

QTEST_MAIN(TestSettingsTab)
#include "tst_settingstab.moc"
