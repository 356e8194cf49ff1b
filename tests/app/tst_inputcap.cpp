#include "api/httpclient.h"
#include "api/nesting.h"
#include "app/inputcap.h"
#include "app/mainwindow.h"
#include "tests/support/apitest.h"
#include "tests/support/nestedsteps.h"
#include "tests/support/sensorfixtures.h"
#include "views/sensors/sensorwidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using Reply = FakeDevice::Reply;

// A quick operator on a slow device: typing into the sensors search sends one request per
// key, each waiting inside the one before. At the cap, what the operator does next is
// ignored before it reaches the window, and once the waits end the next input works.
class TestInputCap : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputAtCapChangesNothing_data();
    void inputAtCapChangesNothing();
    void dialogOnTopStaysUsable();
    void answeredBoxesUnderWaitsCount();

private:
    template <class T> T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QTabWidget *tabs() const { return child<QTabWidget>("tabWidget"); }
    // What the operator sees of the window, enough to tell that an input changed it.
    QString screen() const;

    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<MainWindow> window;
};

namespace {
const QString kSensorsPath = QStringLiteral("/data/getDeviceSensors");

QByteArray sensors()
{
    sensorfixtures::SensorSpec a;
    a.id = QStringLiteral("s1");
    a.name = QStringLiteral("Температура");
    sensorfixtures::SensorSpec b;
    b.id = QStringLiteral("s2");
    b.name = QStringLiteral("Давление");
    return sensorfixtures::sensorsReply({a, b});
}

void wheelDown(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}
} // namespace

void TestInputCap::init()
{
    device = std::make_unique<FakeDevice>();
    boxes = std::make_unique<BoxRecorder>();
    utils::API_URL = device->baseUrl();
    sensorfixtures::scriptDevice(*device, sensorfixtures::treeReply({{"g1", "Группа"}}), sensors());
    window = std::make_unique<MainWindow>();
    sensorfixtures::stopSensorTimers(window.get());
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    tabs()->setCurrentIndex(0);
    device->clearRequests();
}

void TestInputCap::cleanup()
{
    window.reset();
    boxes.reset();
    device.reset();
}

QString TestInputCap::screen() const
{
    int cards = 0;
    for (const SensorWidget *card : child<QWidget>("sensorsTab")->findChildren<SensorWidget *>())
        cards += card->isVisible();
    const QWidget *modal = QApplication::activeModalWidget();
    return QStringList{QString::number(tabs()->currentIndex()),
                       child<QLineEdit>("search")->text(),
                       child<QComboBox>("showHiddenSelect")->currentText(),
                       child<QComboBox>("groupSelect")->currentText(),
                       QString::number(cards),
                       modal ? QString::fromLatin1(modal->metaObject()->className()) : QString()}
        .join(QLatin1Char('|'));
}

void TestInputCap::inputAtCapChangesNothing_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("a key in the search field") << "key";
    QTest::newRow("the wheel on a selector") << "wheel";
    QTest::newRow("an arrow key on a selector") << "arrow";
    QTest::newRow("a card pressed and released") << "card";
    QTest::newRow("another tab clicked") << "tab";
    QTest::newRow("Ctrl+4") << "ctrl4";
    QTest::newRow("F5") << "f5";
}

void TestInputCap::inputAtCapChangesNothing()
{
    QFETCH(QString, input);
    auto *search = child<QLineEdit>("search");
    Reply held = Reply::json(sensors());
    held.held = true;
    device->setReply("POST", kSensorsPath, held);

    struct AtCap
    {
        int waits = 0;
        QString before;
        QString after;
        int requestsBefore = 0;
        int requestsAfter = 0;
        QString note;
    } atCap;
    QList<std::function<void()>> steps;
    for (int i = 0; i < nesting::kInputCap; ++i)
        steps.append([search, i] { QTest::keyClick(search, char('a' + i)); });
    steps.append([&] {
        atCap.waits = nesting::openWaits();
        QTest::qWait(50); // the device reads what reached it
        atCap.before = screen();
        atCap.requestsBefore = int(device->requests().size());
        if (input == QLatin1String("key")) {
            QTest::keyClick(search, 'z');
        } else if (input == QLatin1String("wheel")) {
            wheelDown(child<QComboBox>("showHiddenSelect"));
        } else if (input == QLatin1String("arrow")) {
            QTest::keyClick(child<QComboBox>("showHiddenSelect"), Qt::Key_Down);
        } else if (input == QLatin1String("card")) {
            auto *card = child<QWidget>("sensorsTab")->findChild<SensorWidget *>();
            QTest::mouseClick(card, Qt::LeftButton);
        } else if (input == QLatin1String("tab")) {
            QTabBar *bar = tabs()->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
        } else if (input == QLatin1String("ctrl4")) {
            QTest::keyClick(search, Qt::Key_4, Qt::ControlModifier);
        } else {
            QTest::keyClick(search, Qt::Key_F5);
        }
        QTest::qWait(50); // anything the input set off has its chance to show
        atCap.after = screen();
        atCap.requestsAfter = int(device->requests().size());
        atCap.note = window->statusBar()->currentMessage();
        device->setReply("POST", kSensorsPath, Reply::json(sensors()));
        device->releaseHeld();
    });
    const std::shared_ptr<int> ran = startNested(steps);
    QTRY_VERIFY_WITH_TIMEOUT(*ran == steps.size() && nesting::openWaits() == 0, 20000);

    QCOMPARE(atCap.waits, nesting::kInputCap);
    QCOMPARE(atCap.after, atCap.before);
    QCOMPARE(atCap.requestsAfter, atCap.requestsBefore);
    QCOMPARE(atCap.note, InputCap::kSkippedText);
    QVERIFY(boxes->boxes().isEmpty());

    // Eight keys sent eight requests (Qt holds some of them back until a connection to
    // the device is free); the ninth input sent none.
    QCOMPARE(device->count(kSensorsPath), nesting::kInputCap);

    // Unwound: the next key goes through again.
    QCOMPARE(search->text(), QStringLiteral("abcdefgh"));
    QTest::keyClick(search, 'z');
    QCOMPARE(search->text(), QStringLiteral("abcdefghz"));
    QCOMPARE(device->count(kSensorsPath), nesting::kInputCap + 1);
    QVERIFY(boxes->boxes().isEmpty());
}

// The waits under a modal dialog end only after it closes: at the cap, the dialog on top
// still takes the operator's Escape.
void TestInputCap::dialogOnTopStaysUsable()
{
    auto *search = child<QLineEdit>("search");
    Reply held = Reply::json(sensors());
    held.held = true;
    device->setReply("POST", kSensorsPath, held);

    int waits = 0;
    int result = -1;
    QList<std::function<void()>> steps;
    for (int i = 0; i < nesting::kInputCap; ++i)
        steps.append([search, i] { QTest::keyClick(search, char('a' + i)); });
    steps.append([&] {
        waits = nesting::openWaits();
        QDialog dialog(window.get());
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        // Ends the dialog should the Escape be dropped.
        QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(42); });
        result = dialog.exec();
        device->setReply("POST", kSensorsPath, Reply::json(sensors()));
        device->releaseHeld();
    });
    const std::shared_ptr<int> ran = startNested(steps);
    QTRY_VERIFY_WITH_TIMEOUT(*ran == steps.size() && nesting::openWaits() == 0, 20000);

    QCOMPARE(waits, nesting::kInputCap);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(boxes->boxes().isEmpty());
}

// Boxes the operator answered while the program's own requests waited above them: each
// box's loop stays on the stack until those waits end, pinning what a wait pins. Four such
// boxes under four waits are eight nested loops, and the operator's input is dropped there
// as at eight waits.
void TestInputCap::answeredBoxesUnderWaitsCount()
{
    // The boxes here are the test's to answer.
    boxes.reset();
    auto *search = child<QLineEdit>("search");
    auto *client = window->findChild<HttpClient *>();
    Reply held = Reply::json(sensors());
    held.held = true;
    device->setReply("POST", kSensorsPath, held);

    constexpr int kRounds = nesting::kInputCap / 2;
    QList<QPointer<QMessageBox>> open;
    QList<std::function<void()>> steps;
    for (int i = 0; i < kRounds; ++i) {
        steps.append([&] {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Успех"),
                            QStringLiteral("Готово"), QMessageBox::Ok, window.get());
            open.append(&box);
            box.exec();
        });
        // A periodic request of the program, waiting above the box.
        steps.append([&] { client->post(utils::API_URL + kSensorsPath, QJsonObject()); });
        // The operator answers the box: it closes, its loop stays under the wait.
        steps.append([&] { QTest::mouseClick(open.last()->button(QMessageBox::Ok), Qt::LeftButton); });
    }
    struct
    {
        int waits = -1;
        int visibleBoxes = -1;
        QString text;
        int requests = -1;
    } atCap;
    steps.append([&] {
        atCap.waits = nesting::openWaits();
        atCap.visibleBoxes = 0;
        for (const QPointer<QMessageBox> &box : std::as_const(open))
            atCap.visibleBoxes += box && box->isVisible();
        QTest::qWait(50); // the device reads what reached it
        const int before = device->count(kSensorsPath);
        // Whatever the key set off has its chance to show before everything unwinds.
        QTimer::singleShot(100, [&, before] {
            atCap.text = search->text();
            atCap.requests = device->count(kSensorsPath) - before;
            device->setReply("POST", kSensorsPath, Reply::json(sensors()));
            device->releaseHeld();
        });
        QTest::keyClick(search, 'z');
    });
    const std::shared_ptr<int> ran = startNested(steps);
    QTRY_VERIFY_WITH_TIMEOUT(*ran == steps.size() && nesting::openWaits() == 0, 20000);

    QCOMPARE(atCap.waits, kRounds);
    QCOMPARE(atCap.visibleBoxes, 0);
    QCOMPARE(atCap.text, QString());
    QCOMPARE(atCap.requests, 0);
    QCOMPARE(window->findChild<InputCap *>()->ignoredCount(), 1);

    // Unwound: the key goes through again.
    QTRY_VERIFY(open.isEmpty() || !open.last());
    QTest::keyClick(search, 'z');
    QCOMPARE(search->text(), QStringLiteral("z"));
}

QTEST_MAIN(TestInputCap)
#include "tst_inputcap.moc"
