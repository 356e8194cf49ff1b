/*
 * Checks how FlowLayout places fixed 250 by 200 cards in rows with 10 px gaps, wrapping to a new
 * row when a card would pass the right edge. Spacer items serve as cards in the geometry,
 * height-for-width, size and index tests. The container test uses real widgets to check that
 * clear() hides widgets without deleting them.
 */
#include "views/sensors/flowlayout.h"

#include <QSpacerItem>
#include <QTest>
#include <QWidget>

namespace {
constexpr int kCardW = 250;
constexpr int kCardH = 200;

QSpacerItem *card()
{
    return new QSpacerItem(kCardW, kCardH, QSizePolicy::Fixed, QSizePolicy::Fixed);
}
} // namespace

class TestFlowLayout : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void heightForWidth_data();
    void heightForWidth();
    void emptyMinimumSize();
    void outOfRange();
    void clearHidesAndKeepsWidgets();
};

// clang-format off
void TestFlowLayout::geometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QPoint>>("topLefts");

    // Third card ends at 770: inside the right edge (779, 799) or past it (769).
    const QList<QPoint> threePerRow{{0, 0}, {260, 0}, {520, 0}, {0, 210}, {260, 210}};
    QTest::newRow("800") << 800 << threePerRow;
    QTest::newRow("780") << 780 << threePerRow;
    QTest::newRow("770") << 770
                         << QList<QPoint>{{0, 0}, {260, 0}, {0, 210}, {260, 210}, {0, 420}};
    // At zero width no card fits, yet each card still gets a row of its own rather than being
    // dropped or stacked.
    QTest::newRow("0") << 0 << QList<QPoint>{{0, 0}, {0, 210}, {0, 420}, {0, 630}, {0, 840}};
}
// clang-format on

void TestFlowLayout::geometry()
{
    QFETCH(int, width);
    QFETCH(QList<QPoint>, topLefts);

    FlowLayout layout(nullptr, 10, 10, 10);
    QList<QSpacerItem *> items;
    for (int i = 0; i < topLefts.size(); ++i) {
        items.append(card());
        layout.addItem(items.last());
    }
    // The 2000 px height leaves room for the five rows of the zero-width case, whose last card
    // ends at 1040.
    layout.setGeometry(QRect(0, 0, width, 2000));

    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(items.at(i)->geometry(), QRect(topLefts.at(i), QSize(kCardW, kCardH)));
}

// clang-format off
void TestFlowLayout::heightForWidth_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Height is the rows at 200 px each plus 10 px between rows, with no margins added: ten cards
    // at three per row need four rows, which is 830 px.
    QTest::newRow("ten at three per row") << 10 << 800 << 4 * kCardH + 3 * 10;
    QTest::newRow("ten at two per row") << 10 << 770 << 5 * kCardH + 4 * 10;
    QTest::newRow("ten at zero width") << 10 << 0 << 10 * kCardH + 9 * 10;
    QTest::newRow("empty") << 0 << 800 << 0;
}
// clang-format on

void TestFlowLayout::heightForWidth()
{
    QFETCH(int, items);
    QFETCH(int, width);
    QFETCH(int, height);

    FlowLayout layout(nullptr, 10, 10, 10);
    for (int i = 0; i < items; ++i)
        layout.addItem(card());
    QVERIFY(layout.hasHeightForWidth());
    QCOMPARE(layout.heightForWidth(width), height);
}

void TestFlowLayout::emptyMinimumSize()
{
    FlowLayout layout(nullptr, 10, 10, 10);
    // The invalid start size (-1 x -1) plus the margins.
    QCOMPARE(layout.minimumSize(), QSize(19, 19));
    QCOMPARE(layout.sizeHint(), QSize(19, 19));

    layout.addItem(card());
    // One card gives its 250 by 200 plus 10 px of margin on each side.
    QCOMPARE(layout.minimumSize(), QSize(kCardW + 20, kCardH + 20));
}

void TestFlowLayout::outOfRange()
{
    FlowLayout layout(nullptr, 10, 10, 10);
    QSpacerItem *item = card();
    layout.addItem(item);

    // Indexes outside 0..count-1 give null and remove nothing, so the count stays at 1.
    QCOMPARE(layout.takeAt(-1), nullptr);
    QCOMPARE(layout.takeAt(layout.count()), nullptr);
    QCOMPARE(layout.count(), 1);
    QCOMPARE(layout.itemAt(-1), nullptr);
    QCOMPARE(layout.itemAt(1), nullptr);
    QCOMPARE(layout.itemAt(0), item);
}

void TestFlowLayout::clearHidesAndKeepsWidgets()
{
    QWidget container;
    auto *layout = new FlowLayout(&container, 10, 10, 10);
    QList<QWidget *> widgets;
    for (int i = 0; i < 3; ++i) {
        auto *w = new QWidget;
        w->setFixedSize(kCardW, kCardH);
        layout->addWidget(w);
        widgets.append(w);
    }
    container.resize(800, 600);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    for (QWidget *w : widgets)
        QVERIFY(w->isVisible());

    // clear() empties the layout but hides each widget and leaves it parented to the container, so
    // the widgets can still be used below.
    layout->clear();
    QCOMPARE(layout->count(), 0);
    for (QWidget *w : widgets) {
        QVERIFY(w->isHidden());
        QCOMPARE(w->parentWidget(), &container);
    }

    layout->addWidget(widgets.at(2));
    // clear() hid the widget, so it is shown again; activate() lays it out at once, at the top
    // left.
    widgets.at(2)->show();
    layout->activate();
    QCOMPARE(layout->count(), 1);
    QVERIFY(widgets.at(2)->isVisible());
    QCOMPARE(widgets.at(2)->geometry(), QRect(0, 0, kCardW, kCardH));
}

QTEST_MAIN(TestFlowLayout)
#include "tst_flowlayout.moc"
