/*
 * Checks the journal tab's sensor filter tree, which is built from the fake device's sensor tree.
 * The first test checks the order of groups and sensors and which groups are offered. The second
 * shows that rebuilding after the device reports a new sensor checks every sensor again. It also
 * shows that the rebuild leaves the rows, the page loads and the query of the next page unchanged.
 * describe() flattens the whole tree into one string so each test compares it in a single
 * QCOMPARE.
 */
#include "tests/views/journal/journalfixture.h"

#include <QTreeWidget>

using namespace journalfixture;

namespace {
// "Group[key](Sensor[key]+,Sensor[key]-);..." with + for checked and - for unchecked.
QString describe(const QTreeWidget *tree)
{
    // Groups and sensors are read in the tree's own order, so the expected strings also check
    // ordering.
    QStringList groups;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem *group = tree->topLevelItem(g);
        QString text = group->text(0) + '[' + group->data(0, Qt::UserRole).toString() + ']';
        // Any check state on a group, even unchecked, marks it, so expected strings without the
        // mark assert that groups carry no check box of their own.
        if (group->data(0, Qt::CheckStateRole).isValid())
            text += QStringLiteral("<checkable>");
        QStringList sensors;
        for (int s = 0; s < group->childCount(); ++s) {
            const QTreeWidgetItem *sensor = group->child(s);
            sensors << sensor->text(0) + '[' + sensor->data(0, Qt::UserRole).toString() + ']' +
                           (sensor->checkState(0) == Qt::Checked ? '+' : '-');
        }
        // A group without sensors gets no parentheses, as with the battery group in both
        // expectations.
        if (!sensors.isEmpty())
            text += '(' + sensors.join(',') + ')';
        groups << text;
    }
    return groups.join(';');
}
} // namespace

class TestFilterTree : public QObject
{
    Q_OBJECT

private slots:
    void builtFromDeviceInKeyOrder();
    void rebuildRechecksEverythingAndLeavesRowsAndQuery();
};

void TestFilterTree::builtFromDeviceInKeyOrder()
{
    Fixture f;
    QVERIFY(f.build());

    // By key, not by display name; the nameless and the system group are not offered.
    QCOMPARE(describe(f.child<QTreeWidget>("treeJournal")),
             QStringLiteral("Ходовая[a_run](Ось[axle]+,Колесо[wheel]+);"
                            "Двигатель[b_engine](Обороты[rpm]+,Температура[temp]+);"
                            "Аккумулятор[c_battery]"));
    // Building must not have raised any box that the fixture records.
    QVERIFY(f.boxes.boxes().isEmpty());
}

void TestFilterTree::rebuildRechecksEverythingAndLeavesRowsAndQuery()
{
    Fixture f(30, 24);
    QVERIFY(f.build());
    auto *tree = f.child<QTreeWidget>("treeJournal");
    // Two sensors are unchecked first so the rebuild has something to check again.
    tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);
    tree->topLevelItem(1)->child(1)->setCheckState(0, Qt::Unchecked);
    // Rows and the page-load count are captured so the rebuild can be shown to leave both
    // untouched.
    const QList<LogWidget *> rowsBefore = f.rows();
    const int pageLoadsBefore = f.device.count(kPagePath);

    // The device has learnt a sensor since start-up.
    QByteArray grown = sensorsTree();
    // The new key sorts before rpm, so the expected tree lists it first within its group.
    grown.replace(R"("rpm": "Обороты")", R"("rpm": "Обороты", "oil": "Масло")");
    f.device.setReply("GET", kTreePath, FakeDevice::Reply::json(grown));
    QTest::mouseClick(f.child<QPushButton>("updateTreeButtonJournal"), Qt::LeftButton);

    QCOMPARE(describe(tree),
             QStringLiteral("Ходовая[a_run](Ось[axle]+,Колесо[wheel]+);"
                            "Двигатель[b_engine](Масло[oil]+,Обороты[rpm]+,Температура[temp]+);"
                            "Аккумулятор[c_battery]"));
    QVERIFY(tree->isVisible());
    QCOMPARE(f.rows(), rowsBefore);
    QCOMPARE(f.device.count(kPagePath), pageLoadsBefore);

    // The next page still uses the query of start-up.
    QTest::mouseClick(f.barButtons().at(1), Qt::LeftButton);
    const QJsonObject body = f.lastBody(kPagePath);
    QCOMPARE(body.value("page_number").toInt(), 2);
    // The unchecking before the rebuild was never searched with, so page 2 still asks for every
    // sensor.
    QCOMPARE(sensorsOf(body), allSensors());
}

QTEST_MAIN(TestFilterTree)
#include "tst_filtertree.moc"
