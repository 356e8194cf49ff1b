#include "api/busypointer.h"
#include "api/httpclient.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QtTest>

using Reply = FakeDevice::Reply;

namespace {
// The shape of the application's override cursor; -1 when there is none.
int pointer()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

constexpr int kBusy = int(Qt::BusyCursor);
constexpr int kNormal = -1;
} // namespace

// The pointer while the device is slow: busy once a wait has lasted 300 ms, normal again
// when the last wait ends, and normal over a failure box.
class TestBusyPointer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowRequest();
    void nestedWaits_data();
    void nestedWaits();
    void failureBoxHasNormalPointer_data();
    void failureBoxHasNormalPointer();
    void dialogOpenedDuringWait_data();
    void dialogOpenedDuringWait();

private:
    Reply slow(int delayMs, int status = 200) const
    {
        Reply r = Reply::json("{}", status, status == 200 ? "OK" : "Internal Server Error");
        r.delayMs = delayMs;
        return r;
    }
    QString url(const char *path) const { return device->baseUrl() + QLatin1String(path); }
    // Samples the pointer `ms` from now into `samples` under `name`.
    void sampleAt(int ms, const QString &name)
    {
        QTimer::singleShot(ms, this, [this, name] { samples.insert(name, pointer()); });
    }

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<BoxRecorder> boxes;
    QMap<QString, int> samples;
};

void TestBusyPointer::init()
{
    device = std::make_unique<FakeDevice>();
    client = std::make_unique<HttpClient>();
    boxes = std::make_unique<BoxRecorder>();
    samples.clear();
    QCOMPARE(pointer(), kNormal);
}

void TestBusyPointer::cleanup()
{
    boxes.reset();
    client.reset();
    device.reset();
    // Never leave a busy pointer to the next test.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void TestBusyPointer::slowRequest()
{
    device->setReply("GET", "/slow", slow(1000));
    sampleAt(100, "early");
    sampleAt(700, "late");
    client->get(url("/slow"));
    samples.insert("after", pointer());

    QCOMPARE(samples.value("early"), kNormal); // a quick answer never flickers
    QCOMPARE(samples.value("late"), kBusy);
    QCOMPARE(samples.value("after"), kNormal);
    QVERIFY(boxes->boxes().isEmpty());
}

void TestBusyPointer::nestedWaits_data()
{
    QTest::addColumn<int>("outerMs");
    QTest::addColumn<int>("innerMs");
    // The inner request starts at 100 ms.
    QTest::newRow("inner ends first, outer still waits") << 1500 << 500;
    QTest::newRow("outer answered during the inner wait") << 600 << 1000;
}

void TestBusyPointer::nestedWaits()
{
    QFETCH(int, outerMs);
    QFETCH(int, innerMs);
    device->setReply("GET", "/outer", slow(outerMs));
    device->setReply("GET", "/inner", slow(innerMs));
    bool innerDone = false;
    QTimer::singleShot(100, this, [&] {
        sampleAt(innerMs - 100, "during inner");
        client->get(url("/inner"));
        innerDone = true;
        samples.insert("inner returned", pointer());
    });
    client->get(url("/outer"));
    samples.insert("after", pointer());

    QVERIFY(innerDone);
    QCOMPARE(samples.value("during inner"), kBusy);
    // Busy while the outer reply is still due; once it is in, nothing is overdue.
    QCOMPARE(samples.value("inner returned"), outerMs > innerMs + 100 ? kBusy : kNormal);
    QCOMPARE(samples.value("after"), kNormal);
}

void TestBusyPointer::failureBoxHasNormalPointer_data()
{
    QTest::addColumn<bool>("nested");
    QTest::newRow("alone") << false;
    QTest::newRow("inside a slow request") << true;
}

void TestBusyPointer::failureBoxHasNormalPointer()
{
    QFETCH(bool, nested);
    device->setReply("GET", "/fail", slow(1000, 500));
    device->setReply("GET", "/outer", slow(2500));
    QList<int> atBox;
    boxes->setOnBox([&](const BoxRecorder::Box &) { atBox.append(pointer()); });

    const auto failing = [&] {
        sampleAt(700, "before box");
        client->get(url("/fail"));
        samples.insert("box closed", pointer());
    };
    if (nested) {
        QTimer::singleShot(100, this, failing);
        client->get(url("/outer"));
    } else {
        failing();
    }
    samples.insert("after", pointer());

    QCOMPARE(boxes->boxes().size(), 1);
    QVERIFY(boxes->boxes().first().text.startsWith(QStringLiteral("Ошибка при запросе: ")));
    QCOMPARE(samples.value("before box"), kBusy);
    QCOMPARE(atBox, QList<int>{kNormal});
    // Back to busy while the outer request goes on waiting.
    QCOMPARE(samples.value("box closed"), nested ? kBusy : kNormal);
    QCOMPARE(samples.value("after"), kNormal);
}

void TestBusyPointer::dialogOpenedDuringWait_data()
{
    QTest::addColumn<int>("replyMs");
    QTest::addColumn<int>("busyStretches");
    // The dialog is open from 400 to 1200 ms.
    QTest::newRow("reply in while the dialog is open") << 800 << 1;
    QTest::newRow("reply still due when the dialog closes") << 1600 << 2;
}

// A dialog the operator opens during an overdue wait shows the normal pointer; once it
// closes, the pointer is busy again only if the reply is still due. Every busy pointer
// put up is taken down.
void TestBusyPointer::dialogOpenedDuringWait()
{
    QFETCH(int, replyMs);
    QFETCH(int, busyStretches);
    device->setReply("GET", "/slow", slow(replyMs));
    const busypointer::Counts before = busypointer::counts();
    QTimer::singleShot(400, this, [this] {
        QDialog dialog;
        sampleAt(300, "over the dialog");
        sampleAt(700, "over the dialog, later");
        QTimer::singleShot(800, &dialog, &QDialog::accept);
        dialog.exec();
    });
    sampleAt(350, "before the dialog");
    const bool dueAfterDialog = replyMs > 1350;
    if (dueAfterDialog)
        sampleAt(1350, "dialog closed");
    client->get(url("/slow"));
    samples.insert("after", pointer());

    QCOMPARE(samples.value("before the dialog"), kBusy);
    QCOMPARE(samples.value("over the dialog"), kNormal);
    QCOMPARE(samples.value("over the dialog, later"), kNormal);
    if (dueAfterDialog)
        QCOMPARE(samples.value("dialog closed"), kBusy);
    QCOMPARE(samples.value("after"), kNormal);
    const busypointer::Counts after = busypointer::counts();
    QCOMPARE(after.shown - before.shown, busyStretches);
    QCOMPARE(after.hidden - before.hidden, busyStretches);
}

QTEST_MAIN(TestBusyPointer)
#include "tst_busypointer.moc"
