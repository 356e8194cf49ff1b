/*
 * Builds the main window against a fake device that answers every request with an empty JSON
 * object, then checks its fixed frame: the title, a size that cannot shrink, the five tabs in
 * order with their titles and background images, an empty status bar message, and that no box was
 * shown.
 */
#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"

#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

using Reply = FakeDevice::Reply;

class TestMainWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void frame();
};

void TestMainWindowFrame::frame()
{
    FakeDevice device;
    // Every path without its own reply gets {}, so whatever the window asks while it is being
    // built is answered.
    device.setFallback(Reply::json("{}"));
    utils::API_URL = device.baseUrl();
    BoxRecorder boxes;

    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("TarnLocal"));
    QCOMPARE(window.minimumSize(), QSize(1580, 750));
    QCOMPARE(window.size(), QSize(1580, 750));
    // Qt keeps a widget at or above its minimum size, so asking for 800x400 leaves it at 1580x750.
    window.resize(800, 400);
    QCOMPARE(window.size(), QSize(1580, 750));

    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    QVERIFY(tabs);
    // Index 4 is the settings tab in the names below, so the window opens on settings.
    QCOMPARE(tabs->currentIndex(), 4);
    const QStringList names{"sensorsTab", "incidentsTab", "statisticsTab", "journalTab",
                            "settingsTab"};
    const QStringList titles{"Датчики", "Инциденты", "Статистика", "Журнал", "Настройки"};
    QCOMPARE(tabs->count(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), names.at(i));
        QCOMPARE(tabs->tabText(i), titles.at(i));
        const QString style = tabs->widget(i)->styleSheet();
        // A #objectName selector in Qt style sheets applies only to that widget, not to the
        // widgets inside the tab.
        QVERIFY(style.contains("#" + names.at(i)));
        QVERIFY(style.contains("url(:/visual/res/svg/tarn-wing.svg)"));
        QVERIFY(style.contains("image-position: bottom right"));
    }
    QVERIFY(window.statusBar());
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    QVERIFY(boxes.boxes().isEmpty());
}

QTEST_MAIN(TestMainWindowFrame)
#include "tst_mainwindowframe.moc"
