#pragma once

// A main window built against the fake device, for the journal, incidents and filter-tree
// tests.

#include "app/mainwindow.h"
#include "app/utils.h"
#include "tests/support/boxrecorder.h"
#include "tests/support/fakedevice.h"
#include "views/journal/logwidget.h"
#include "views/journal/paginationbar.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace journalfixture {

inline const QString kTreePath = QStringLiteral("/data/getDeviceSensorsTree");
inline const QString kAmountPath = QStringLiteral("/logs/getLogsAmount");
inline const QString kPagePath = QStringLiteral("/logs/getLogs");

// Keys ordered unlike the display names; one named group without sensors, one group
// without a name, and the system group.
inline QByteArray sensorsTree()
{
    return R"({"groups": {
        "a_run": {"name": "Ходовая", "sensors": {"wheel": "Колесо", "axle": "Ось"}},
        "b_engine": {"name": "Двигатель", "sensors": {"temp": "Температура", "rpm": "Обороты"}},
        "c_battery": {"name": "Аккумулятор"},
        "d_noname": {"sensors": {"x": "Икс"}},
        "e_sys": {"name": "*SYSTEM", "sensors": {"vigil": "Вигил"}}
    }})";
}

// "group/sensor" of every sensor of sensorsTree(), in the order a query sends them.
inline QStringList allSensors()
{
    return {"a_run/axle", "a_run/wheel", "b_engine/rpm", "b_engine/temp"};
}

inline QJsonObject logEntry(int index, int level = 1, const QString &group = "b_engine",
                            const QString &sensor = "temp")
{
    return QJsonObject{{"mark", "m"},
                       {"message", QStringLiteral("Запись %1").arg(index)},
                       {"sensor_group", group},
                       {"sensor_id", sensor},
                       {"serial", "S1"},
                       {"threat_level", level},
                       {"time", 1710486000 + index * 60}};
}

inline FakeDevice::Reply logsPage(int entries)
{
    QJsonArray logs;
    for (int i = 0; i < entries; ++i)
        logs.append(logEntry(i));
    return FakeDevice::Reply::json(QJsonObject{{"logs", logs}});
}

inline FakeDevice::Reply amount(int count)
{
    return FakeDevice::Reply::json(QJsonObject{{"amount", count}});
}

// "group/sensor" texts of a query body's "sensors" object.
inline QStringList sensorsOf(const QJsonObject &body)
{
    QStringList out;
    const QJsonObject sensors = body.value("sensors").toObject();
    for (auto it = sensors.begin(); it != sensors.end(); ++it) {
        for (const QJsonValue &sensor : it.value().toArray())
            out << it.key() + QLatin1Char('/') + sensor.toString();
    }
    return out;
}

// A JSON value as compact text, e.g. [["date","-"]].
inline QByteArray compact(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// The texts of a row's labels, left to right.
inline QStringList labelTexts(const QWidget *row)
{
    QStringList texts;
    for (const QLabel *label : row->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// The device, answers to everything else of the construction, and the window.
struct Fixture
{
    FakeDevice device;
    BoxRecorder boxes;
    std::unique_ptr<MainWindow> window;

    Fixture(int amountAtStart = 3, int entriesAtStart = 3)
    {
        utils::API_URL = device.baseUrl();
        device.setFallback(FakeDevice::Reply::json("{}"));
        device.setReply("GET", kTreePath, FakeDevice::Reply::json(sensorsTree()));
        device.setReply("POST", kAmountPath, amount(amountAtStart));
        device.setReply("POST", kPagePath, logsPage(entriesAtStart));
    }

    // Builds the window and shows it on the tab of index `tab` (3: the journal).
    bool build(int tab = 3)
    {
        window = std::make_unique<MainWindow>();
        window->findChild<QTabWidget *>("tabWidget")->setCurrentIndex(tab);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Builds the window on tab `tab` and checks the start-up query of that tab: one count
    // and one page request, all time (start 1, end now), every sensor; the page request is
    // the count request plus page 1 of 24 in `order`. `count` receives the count request.
    void buildCheckingStartup(int tab, const QString &countPath, const QString &pagePath,
                              const QByteArray &order, QJsonObject *count)
    {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(build(tab));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        QCOMPARE(device.count(countPath), 1);
        QCOMPARE(device.count(pagePath), 1);
        *count = lastBody(countPath);
        QCOMPARE(count->value("start_time").toInteger(), 1);
        QVERIFY(count->value("end_time").toInteger() >= before);
        QVERIFY(count->value("end_time").toInteger() <= after);
        QCOMPARE(sensorsOf(*count), allSensors());

        QJsonObject page = lastBody(pagePath);
        QCOMPARE(compact(page.take("order")), order);
        QCOMPARE(page.take("page_number").toInt(), 1);
        QCOMPARE(page.take("page_size").toInt(), 24);
        QCOMPARE(page, *count);
    }

    template <class T> T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    // The bar under the list of the page `tab` (each paged tab has its own).
    PaginationBar *barOn(const char *tab) const
    {
        return child<QWidget>(tab)->findChild<PaginationBar *>();
    }
    PaginationBar *bar() const { return barOn("journalTab"); }

    // Page and ellipsis buttons of a bar, left to right.
    static QList<QPushButton *> buttonsOf(PaginationBar *bar)
    {
        QList<QPushButton *> buttons;
        QLayout *layout = static_cast<QWidget *>(bar)->layout();
        for (int i = 1; i < layout->count() - 1; ++i) {
            if (auto *button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget()))
                buttons << button;
        }
        return buttons;
    }
    QList<QPushButton *> barButtons() const { return buttonsOf(bar()); }

    static QStringList labelsOf(PaginationBar *bar)
    {
        QStringList labels;
        for (QPushButton *button : buttonsOf(bar))
            labels << button->text();
        return labels;
    }
    QStringList barLabels() const { return labelsOf(bar()); }

    // Rows now in the list held by `scrollWidget` (rows scheduled for deletion have left
    // the layout).
    template <class Row> QList<Row *> rowsIn(const char *scrollWidget) const
    {
        QList<Row *> out;
        QLayout *layout = child<QWidget>(scrollWidget)->layout();
        for (int i = 0; i < layout->count(); ++i) {
            if (auto *row = qobject_cast<Row *>(layout->itemAt(i)->widget()))
                out << row;
        }
        return out;
    }
    QList<LogWidget *> rows() const { return rowsIn<LogWidget>("scrollWidgetJournal"); }

    bool fillerBelow(const char *scrollWidget) const
    {
        QLayout *layout = child<QWidget>(scrollWidget)->layout();
        return layout->count() > 0 && layout->itemAt(layout->count() - 1)->spacerItem();
    }
    bool hasFillerSpacer() const { return fillerBelow("scrollWidgetJournal"); }

    QJsonObject lastBody(const QString &path) const
    {
        const QList<FakeDevice::Request> requests = device.requestsTo(path);
        return requests.isEmpty() ? QJsonObject() : requests.constLast().json();
    }
};

} // namespace journalfixture
