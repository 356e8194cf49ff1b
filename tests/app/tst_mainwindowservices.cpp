/*
 * Builds the main window and checks that each device service exists once as a direct child of the
 * window and that the device's first request is the GET of the sensor tree.
 */
#include "api/alarmsservice.h"
#include "api/journalservice.h"
#include "api/sensorservice.h"
#include "app/mainwindow.h"
#include "tests/support/apitest.h"

#include <QtTest>

// The window creates its device services as children and reads the translation map
// before any tab talks to the device.
class TestMainWindowServices : public QObject
{
    Q_OBJECT

private slots:
    void servicesAndTranslationAtConstruction();
};

void TestMainWindowServices::servicesAndTranslationAtConstruction()
{
    apitest::DeviceFixture f;
    f.device.setFallback(FakeDevice::Reply::json("{}"));
    // The tree holds one group, engine, with one sensor, t; the {} fallback answers everything
    // else.
    f.device.setReply("GET", QStringLiteral("/data/getDeviceSensorsTree"),
                      FakeDevice::Reply::json(
                          "{\"groups\":{\"engine\":{\"name\":\"E\",\"sensors\":{\"t\":\"T\"}}}}"));

    MainWindow window;
    // Direct children only: a service created by a tab and parented there does not count.
    QCOMPARE(window.findChildren<SensorService *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(window.findChildren<AlarmsService *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(window.findChildren<JournalService *>(QString(), Qt::FindDirectChildrenOnly).size(),
             1);

    QVERIFY(!f.device.requests().isEmpty());
    // The earliest request recorded is expected to be the tree, before any tab's query.
    const FakeDevice::Request first = f.device.requests().first();
    QCOMPARE(first.method, QByteArray("GET"));
    QCOMPARE(first.path, QStringLiteral("/data/getDeviceSensorsTree"));
}

QTEST_MAIN(TestMainWindowServices)
#include "tst_mainwindowservices.moc"
