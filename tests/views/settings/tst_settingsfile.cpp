/*
 * Drives the settings tab's export and import buttons in a real MainWindow against a FakeDevice
 * that serves /settings/deviceSettings, while a BoxRecorder captures every message box and answers
 * file dialogs. For each test, init builds a fresh device, recorder and window, then clears the
 * device's request log, so a test sees only the requests its own clicks cause. answerFileDialog
 * answers file dialogs and logs how each one opened; tests then compare that log, the recorded
 * boxes, the device's requests and the files on disk. HOME points at one temporary directory for
 * the whole run, so a file from an earlier data row can still be there.
 */
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "tests/support/settingspage.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using Reply = FakeDevice::Reply;
namespace page = settingspage;

namespace {
// The one endpoint that both the export's read (GET) and the import's write (POST) use.
const QString kPath = QStringLiteral("/settings/deviceSettings");

// The expected form of both the export file and an import's POST body. Comparing against this
// shows that the parsed object is re-serialised indented, not that the file's bytes are passed
// through.
QByteArray indented(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // True only when the file opened and every byte was written; Truncate makes shorter content
    // replace an older, longer file rather than overlay it.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a later comparison fails instead of the test
    // stopping here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    // Value-initialised, so every field starts at zero.
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Keeps the permission bits, including setuid, setgid and sticky, and drops the file-type
    // bits: a regular rw-r--r-- file gives 0644 (420 decimal). When stat fails the result is -1,
    // which no expected mode matches.
    return int(st.st_mode & 07777);
}
} // namespace

// Export of the device's document to a file and import of a file into the device.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void import_data();
    void import();

    void exportWhenDeviceUnreachable();
    void exportToUnwritablePath();
    void exportWritesOwnerOnlyFile_data();
    void exportWritesOwnerOnlyFile();

private:
    // Answers the next file dialog with `path`, typed as an operator would.
    void answerFileDialog(const QString &path);

    // One directory for the whole run, also set as HOME, so file dialogs start in it.
    QTemporaryDir home;
    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
    QStringList dialogs; // "caption|directory|selected file" of each file dialog shown
};

void TestSettingsFile::initTestCase()
{
    // Every test writes its files here.
    QVERIFY(home.isValid());
    // Dialogs start in the home directory; keep them away from the real one.
    qputenv("HOME", QFile::encodeName(home.path()));
}

void TestSettingsFile::init()
{
    device = std::make_unique<FakeDevice>();
    // Any path without its own reply gets an empty object, so other tabs built with the window get
    // an answer.
    device->setFallback(Reply::json("{}"));
    // The settings read returns the full document, which fills the form while the window is built.
    device->setReply("GET", kPath, Reply::json(page::fullDocument()));
    // Must be set before the window exists, because the window's construction already sends
    // requests.
    utils::API_URL = device->baseUrl();
    boxes = std::make_unique<BoxRecorder>();
    window = std::make_unique<MainWindow>();
    // Drops the reads made while building the window, so request counts start at zero.
    device->clearRequests();
    dialogs.clear();
}

void TestSettingsFile::cleanup()
{
    // Torn down in reverse order of creation, the window first.
    window.reset();
    boxes.reset();
    device.reset();
}

void TestSettingsFile::answerFileDialog(const QString &path)
{
    // Declines, by returning false, any widget that is not a file dialog.
    boxes->setDialogHandler([this, path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog)
            return false;
        // Logged before the path is set, so the entry holds the dialog's caption, its starting
        // directory and the file it proposed on its own.
        dialogs.append(dialog->windowTitle() + '|' + dialog->directory().absolutePath() + '|' +
                       dialog->selectedFiles().value(0));
        // A non-native dialog has a file-name line edit, and typing there is what an operator
        // does; selectFile is used when that edit is absent.
        if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
            name->setText(path);
        else
            dialog->selectFile(path);
        // From a fresh event: accept() may ask about overwriting in a box of its own,
        // which the recorder must be free to answer.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        return true;
    });
}

void TestSettingsFile::import_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("postStatus");
    QTest::addColumn<QByteArray>("postReply");
    QTest::addColumn<QStringList>("expectedBoxes");

    const QByteArray object = QJsonDocument(page::fullDocument()).toJson(QJsonDocument::Compact);
    // A top-level array is valid JSON but not an object, so it is refused before any request is
    // sent.
    QTest::newRow("array") << QByteArray("[{\"SYSTEM\": {}}]\n") << 200 << QByteArray("{}")
                           << QStringList{"critical|Ошибка|Файл настроек должен содержать "
                                          "JSON-объект.|parent"};
    // Truncated JSON; the * leaves the parser's own message unchecked.
    QTest::newRow("syntax error")
        << QByteArray("{\"SYSTEM\": {\"VIN\": }") << 200 << QByteArray("{}")
        << QStringList{"critical|Ошибка|Файл содержит некорректный JSON: *|parent"};
    QTest::newRow("object accepted")
        << object << 200 << QByteArray("{\"message\":\"OK\"}")
        << QStringList{"information|Успех|Настройки успешно импортированы.|parent"};
    // A 500 gives two boxes: a parentless one for the failed request, then the import's own box
    // with a parent.
    QTest::newRow("device error")
        << object << 500 << QByteArray("{}")
        << QStringList{"critical|Ошибка|Ошибка при запросе: *|noparent",
                       "critical|Ошибка|Не удалось отправить настройки на сервер.|parent"};
    // A 200 whose body has no message still counts as a failed send; in the accepted row the reply
    // carries "message":"OK".
    QTest::newRow("empty reply")
        << object << 200 << QByteArray("{}")
        << QStringList{"critical|Ошибка|Не удалось отправить настройки на сервер.|parent"};
}

void TestSettingsFile::import()
{
    QFETCH(QByteArray, content);
    QFETCH(int, postStatus);
    QFETCH(QByteArray, postReply);
    QFETCH(QStringList, expectedBoxes);

    const QString file = home.filePath("import.json");
    QVERIFY(writeFile(file, content));
    device->setReply(
        "POST", kPath,
        Reply::json(postReply, postStatus, postStatus == 200 ? "OK" : "Internal Server Error"));
    // What the device holds once the import is through.
    QJsonObject after = page::fullDocument();
    after.insert("SYSTEM", QJsonObject{{"VIN", "AFTER IMPORT"}});
    // This reply now differs from the document that filled the form, so the serial field shows
    // AFTER IMPORT only if the import read the device again after writing.
    device->setReply("GET", kPath, Reply::json(after));
    answerFileDialog(file);

    page::button(window.get(), "importButtonSettings")->click();

    // One open dialog, starting in home; the file it proposed is not checked.
    QVERIFY2(page::matches(dialogs, {"Открыть файл настроек|" + home.path() + "|*"}),
             qPrintable(dialogs.join('\n')));
    const QStringList shown = page::describe(boxes->boxes());
    QVERIFY2(page::matches(shown, expectedBoxes), qPrintable(shown.join('\n')));

    const QList<FakeDevice::Request> sent = device->requests();
    const QJsonDocument parsed = QJsonDocument::fromJson(content);
    // In the array and syntax-error rows nothing reaches the device, and the form keeps the VIN it
    // was filled with.
    if (!parsed.isObject()) {
        QVERIFY(sent.isEmpty());
        QCOMPARE(page::field(window.get(), "serialLineEdit")->text(),
                 QStringLiteral("XTA210990Y2765432"));
        return;
    }
    // The file's object, unchanged, then the refresh.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).method, QByteArray("POST"));
    // The body is the file's object re-serialised indented; for the compact file in these rows the
    // bytes differ from the file, but the content is the same.
    QCOMPARE(sent.at(0).body, indented(parsed.object()));
    QCOMPARE(sent.at(1).method, QByteArray("GET"));
    // This also holds for the device-error and empty-reply rows: the refresh runs after a failed
    // POST too.
    QCOMPARE(page::field(window.get(), "serialLineEdit")->text(), QStringLiteral("AFTER IMPORT"));
}

void TestSettingsFile::exportWhenDeviceUnreachable()
{
    // Pointed at a refused address only after the window was built, so construction succeeded and
    // only the export's own read fails.
    utils::API_URL = page::refusedUrl();
    answerFileDialog(home.filePath("never.json"));

    page::button(window.get(), "exportButtonSettings")->click();

    const QStringList shown = page::describe(boxes->boxes());
    QVERIFY2(
        page::matches(shown, {"critical|Ошибка|Ошибка при запросе: *|noparent",
                              "warning|Ошибка|Не удалось получить настройки с сервера.|parent"}),
        qPrintable(shown.join('\n')));
    // The read comes before the dialog: with no settings to write, no dialog opens and no file is
    // created.
    QVERIFY(dialogs.isEmpty());
    QVERIFY(!QFile::exists(home.filePath("never.json")));
}

void TestSettingsFile::exportToUnwritablePath()
{
    // Not even root can create a file in a directory that does not exist.
    const QString target = home.filePath("missing/settings.json");
    answerFileDialog(target);

    page::button(window.get(), "exportButtonSettings")->click();

    // The dialog does open; the failure appears only when the file is written.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(page::describe(boxes->boxes()),
             QStringList{"critical|Ошибка|Не удалось сохранить настройки в файл.|parent"});
    QVERIFY(!QFile::exists(target));
}

void TestSettingsFile::exportWritesOwnerOnlyFile_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("over a readable file") << true;
}

void TestSettingsFile::exportWritesOwnerOnlyFile()
{
    QFETCH(bool, existing);
    const QString target = home.filePath("settings.json");
    // Left over from the other row, because home lasts the whole run.
    QFile::remove(target);
    if (existing) {
        // Longer than the export, so leftovers would show if the old file were not fully replaced.
        // It is made readable by group and others so the test can see the export narrow the mode.
        QVERIFY(writeFile(target, QByteArray(20000, ' ') + "{}"));
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(modeOf(target), 0644);
        boxes->setButtonToPress(QMessageBox::Yes); // "replace it?"
    }
    answerFileDialog(target);

    page::button(window.get(), "exportButtonSettings")->click();

    // The dialog opened in home with settings.json already proposed.
    QCOMPARE(dialogs, QStringList{"Сохранить файл настроек|" + home.path() + "|" +
                                  home.filePath("settings.json")});
    QVERIFY(!boxes->boxes().isEmpty());
    QCOMPARE(page::describe(boxes->boxes().last()),
             QStringLiteral("information|Успех|Настройки успешно сохранены в файл.|parent"));
    // Over an existing file, the overwrite question adds one box before the success message.
    QCOMPARE(boxes->boxes().size(), existing ? 2 : 1);
    const QByteArray written = readFile(target);
    QCOMPARE(written, indented(page::fullDocument()));
    // Read and write for the owner only, whatever mode the file had before.
    QCOMPARE(modeOf(target), 0600);
    // Nothing else left behind next to it.
    QCOMPARE(QDir(home.path()).entryList({"settings.json*"}, QDir::Files | QDir::Hidden),
             QStringList{"settings.json"});

    // And back again: the device receives the same document, byte for byte.
    boxes->clear();
    device->clearRequests();
    device->setReply("POST", kPath, Reply::json("{\"message\":\"OK\"}"));
    answerFileDialog(target);
    page::button(window.get(), "importButtonSettings")->click();
    QCOMPARE(page::describe(boxes->boxes()),
             QStringList{"information|Успех|Настройки успешно импортированы.|parent"});
    QCOMPARE(device->requests().value(0).method, QByteArray("POST"));
    // The device gets exactly the bytes that the export wrote.
    QCOMPARE(device->requests().value(0).body, written);
    QCOMPARE(device->requests().value(0).json(), page::fullDocument());
}

QTEST_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
