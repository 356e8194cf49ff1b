/*
 * Tests SensorWidget on its own, with no window or device. Most tests build one card straight from
 * a Sensor and another from numberSensor that is then passed to setSensor, so both the constructor
 * and the update path are checked. Label texts and style sheets, found by object name, are
 * compared verbatim with literal strings. Event filters count StyleChange events to show that an
 * unchanged look is not re-applied. Static helpers yesNoText and numberText give the expected
 * value text in the bound-mark test.
 */
#include "views/sensors/sensorwidget.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {
// Compared character for character with the card's style sheet, so any change in spacing or
// punctuation on either side fails looks.
const QString kAlertFrame =
    QStringLiteral("QFrame { border: 2px solid #FF453A; border-radius: 10px; "
                   "background: rgba(255, 69, 58, 0.25);}");
const QString kNormalFrame =
    QStringLiteral("QFrame { border: 2px solid rgba(229, 231, 235, 0.70);; border-radius: 10px; "
                   "background: rgba(255, 255, 255, 0.70)}");

// Every card label shares this style; only the colour differs between title, value and range, and
// between alert, normal and stale looks.
QString labelStyle(const QString &colour)
{
    return QStringLiteral("font-family: Inter;font-size: 24px;font-weight: 400;"
                          "line-height: 29.05px;text-align: left;color: %1;border: 0;"
                          "background: transparent;")
        .arg(colour);
}

// A number sensor with bounds 0 and 100 and the value 12.5, which lies inside them; tests change
// single fields from this base.
Sensor numberSensor()
{
    Sensor s;
    s.id = QStringLiteral("t1");
    s.name = QStringLiteral("Температура");
    s.unitName = QStringLiteral("°C");
    s.lastValue = 12.5;
    s.alarmLowerBound = 0;
    s.alarmUpperBound = 100;
    return s;
}

// Returns nullptr when the card has no label of that name.
QLabel *label(SensorWidget &card, const char *name)
{
    return card.findChild<QLabel *>(QString::fromLatin1(name));
}

// Counts style changes, which is what a re-set style sheet costs on every refresh.
class StyleChangeCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Each StyleChange event adds one; the filter returns false so the event is still
        // delivered.
        if (event->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};
} // namespace

class TestSensorWidget : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void rangeLineAfterSetSensor();
    void looks_data();
    void looks();
    void clickedOnAnyPress_data();
    void clickedOnAnyPress();
    void boundMarks_data();
    void boundMarks();
    void staleLook();
};

// clang-format off
void TestSensorWidget::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("booled");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("up");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("valueText");
    QTest::addColumn<QString>("range");

    // Forty characters is the longest title shown whole. Forty-one becomes its first 37 characters
    // plus three dots, which is 40 again.
    const QString forty = QStringLiteral("Д").repeated(40);
    const QString fortyOne = QStringLiteral("abcdefghij").repeated(4) + QStringLiteral("k");
    QTest::newRow("title of 40 shown whole")
        << forty << false << 1.0 << "В" << 0.0 << 100.0 << forty << "1 В" << "0-100";
    QTest::newRow("title of 41 cut to 37 and dots")
        << fortyOne << false << 1.0 << "В" << 0.0 << 100.0 << fortyOne.left(37) + "..."
        << "1 В" << "0-100";
    // For a yes/no sensor any non-zero value, NaN included, reads as yes; 0 and -0.0 compare equal
    // to zero and read as no.
    QTest::newRow("yes for 0.5") << "Дверь" << true << 0.5 << "" << 0.0 << 1.0 << "Дверь"
                                 << "Да" << "";
    QTest::newRow("no for 0") << "Дверь" << true << 0.0 << "" << 0.0 << 1.0 << "Дверь"
                              << "Нет" << "";
    QTest::newRow("no for -0.0") << "Дверь" << true << -0.0 << "" << 0.0 << 1.0 << "Дверь"
                                 << "Нет" << "";
    QTest::newRow("yes for nan") << "Дверь" << true << std::nan("") << "" << 0.0 << 1.0
                                 << "Дверь" << "Да" << "";
    // Numbers keep six significant digits: 23.456789 becomes 23.4568 and 1234567 becomes
    // 1.23457e+06, while 100 is written without a fraction.
    QTest::newRow("six significant digits") << "T" << false << 23.456789 << "°C" << 0.0
                                            << 100.0 << "T" << "23.4568 °C" << "0-100";
    QTest::newRow("exponent") << "T" << false << 1234567.0 << "°C" << 0.0 << 100.0 << "T"
                              << "1.23457e+06 °C" << "0-100";
    QTest::newRow("whole value without fraction")
        << "T" << false << 100.0 << "%" << 0.0 << 100.0 << "T" << "100 %" << "0-100";
    // The value and unit are joined by a space even when the unit is empty.
    QTest::newRow("empty unit keeps the space")
        << "T" << false << 5.0 << "" << 0.0 << 100.0 << "T" << "5 " << "0-100";
    // The range line joins the bounds with a hyphen, so -5 and -1 give "-5--1".
    QTest::newRow("negative range") << "T" << false << -3.0 << "В" << -5.0 << -1.0 << "T"
                                    << "-3 В" << "-5--1";
}
// clang-format on

void TestSensorWidget::texts()
{
    QFETCH(QString, name);
    QFETCH(bool, booled);
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(double, low);
    QFETCH(double, up);
    QFETCH(QString, title);
    QFETCH(QString, valueText);
    QFETCH(QString, range);

    Sensor s = numberSensor();
    s.name = name;
    s.isBooled = booled;
    s.lastValue = value;
    s.unitName = unit;
    s.alarmLowerBound = low;
    s.alarmUpperBound = up;

    // Built for a number sensor first, so setSensor has to change every text.
    SensorWidget card(nullptr, numberSensor());
    SensorWidget built(nullptr, s);
    card.setSensor(s);
    for (SensorWidget *c : {&built, &card}) {
        QCOMPARE(label(*c, "titleLabel")->text(), title);
        QCOMPARE(label(*c, "valueLabel")->text(), valueText);
        // Yes/no sensors have no range text to compare.
        if (!booled)
            QCOMPARE(label(*c, "incidentLabel")->text(), range);
    }
    // The card has a fixed 250 by 200 size, and its title label wraps.
    QCOMPARE(built.size(), QSize(250, 200));
    QVERIFY(label(built, "titleLabel")->wordWrap());
}

void TestSensorWidget::rangeLineAfterSetSensor()
{
    Sensor booled = numberSensor();
    booled.isBooled = true;
    SensorWidget card(nullptr, booled);
    QLabel *range = label(card, "incidentLabel");
    // The constructor leaves the range line empty but not hidden for a yes/no sensor; only
    // setSensor hides it.
    QVERIFY(range->text().isEmpty());
    QVERIFY(!range->isHidden());

    card.setSensor(booled);
    QVERIFY(range->isHidden());

    // Switching back to a number sensor shows the line again, and getSensor returns the record
    // last passed in.
    card.setSensor(numberSensor());
    QVERIFY(!range->isHidden());
    QCOMPARE(range->text(), QStringLiteral("0-100"));
    QCOMPARE(card.getSensor().lastValue, 12.5);
}

// clang-format off
void TestSensorWidget::looks_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("valueColour");
    QTest::addColumn<QString>("rangeColour");

    QTest::newRow("alert") << true << kAlertFrame << "#FF453A" << "#13385F";
    QTest::newRow("normal") << false << kNormalFrame << "#13385F" << "rgba(19, 56, 95, 0.5)";
}
// clang-format on

void TestSensorWidget::looks()
{
    QFETCH(bool, alarm);
    QFETCH(QString, frame);
    QFETCH(QString, valueColour);
    QFETCH(QString, rangeColour);

    Sensor s = numberSensor();
    // The card starts with the opposite alarm flag, so setSensor has to switch the frame and
    // colours.
    s.isAlarmEnabled = !alarm;
    SensorWidget card(nullptr, s);
    QVERIFY(card.styleSheet() != frame);

    s.isAlarmEnabled = alarm;
    card.setSensor(s);
    QCOMPARE(card.styleSheet(), frame);
    QCOMPARE(label(card, "titleLabel")->styleSheet(), labelStyle("#13385F"));
    QCOMPARE(label(card, "valueLabel")->styleSheet(), labelStyle(valueColour));
    QCOMPARE(label(card, "incidentLabel")->styleSheet(), labelStyle(rangeColour));
    QCOMPARE(card.frameShape(), QFrame::Box);

    // A refresh with an unchanged record must not re-polish the card.
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    StyleChangeCounter counter;
    card.installEventFilter(&counter);
    for (QLabel *l : card.findChildren<QLabel *>())
        l->installEventFilter(&counter);
    // Changing only the value must update the text without any StyleChange event on the card or
    // its labels.
    s.lastValue = 13.0;
    card.setSensor(s);
    QCOMPARE(counter.count, 0);
    QCOMPARE(label(card, "valueLabel")->text(), QStringLiteral("13 °C"));
}

// clang-format off
void TestSensorWidget::clickedOnAnyPress_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}
// clang-format on

void TestSensorWidget::clickedOnAnyPress()
{
    QFETCH(Qt::MouseButton, button);
    SensorWidget card(nullptr, numberSensor());
    QSignalSpy spy(&card, &SensorWidget::clicked);
    // A press of any button emits clicked once, carrying the card itself; the release adds no
    // second emission.
    QTest::mousePress(&card, button);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<SensorWidget *>(), &card);
    QTest::mouseRelease(&card, button);
    QCOMPARE(spy.count(), 1);
}

// clang-format off
void TestSensorWidget::boundMarks_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<bool>("booled");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("description");

    // Bounds 0 and 100.
    const QString above = QStringLiteral("Значение выше порога");
    const QString below = QStringLiteral("Значение ниже порога");
    // Only values strictly above 100 get the up mark and only values strictly below 0 get the down
    // mark. NaN fails both comparisons and gets none, while infinity counts as above.
    QTest::newRow("above") << true << false << 130.0 << "▲" << above;
    QTest::newRow("just above") << true << false << 100.001 << "▲" << above;
    QTest::newRow("below") << true << false << -0.5 << "▼" << below;
    QTest::newRow("inside") << true << false << 50.0 << "" << "";
    QTest::newRow("equal to the upper bound") << true << false << 100.0 << "" << "";
    QTest::newRow("equal to the lower bound") << true << false << 0.0 << "" << "";
    QTest::newRow("nan") << true << false << std::nan("") << "" << "";
    QTest::newRow("infinity") << true << false << HUGE_VAL << "▲" << above;
    // With alarms off, or for a yes/no sensor, there is no mark whatever the value.
    QTest::newRow("alarms disabled") << false << false << 130.0 << "" << "";
    QTest::newRow("yes/no sensor") << true << true << 130.0 << "" << "";
    QTest::newRow("yes/no sensor below") << true << true << -1.0 << "" << "";
}
// clang-format on

// The mark is added on top: the card keeps its texts, size and styles.
void TestSensorWidget::boundMarks()
{
    QFETCH(bool, alarm);
    QFETCH(bool, booled);
    QFETCH(double, value);
    QFETCH(QString, mark);
    QFETCH(QString, description);

    Sensor s = numberSensor();
    s.isAlarmEnabled = alarm;
    s.isBooled = booled;
    s.lastValue = value;
    SensorWidget built(nullptr, s);
    SensorWidget updated(nullptr, numberSensor());
    // The same sensor moved inside the bounds; its styles are the reference the marked cards must
    // match.
    SensorWidget plain(nullptr, [&] {
        Sensor inside = s;
        inside.lastValue = 50.0;
        return inside;
    }());
    updated.setSensor(s);
    for (SensorWidget *card : {&built, &updated}) {
        QLabel *markLabel = label(*card, "boundMark");
        // A hidden mark label counts as no mark, whatever text it still holds.
        QCOMPARE(markLabel->isHidden() ? QString() : markLabel->text(), mark);
        QCOMPARE(card->accessibleDescription(), description);
        QCOMPARE(card->size(), QSize(250, 200));
        QCOMPARE(card->styleSheet(), plain.styleSheet());
        for (const char *name : {"titleLabel", "valueLabel", "incidentLabel"})
            QCOMPARE(label(*card, name)->styleSheet(), label(plain, name)->styleSheet());
        QCOMPARE(label(*card, "valueLabel")->text(),
                 booled ? SensorWidget::yesNoText(value)
                        : SensorWidget::numberText(value, s.unitName));
    }

    // Back inside the bounds, the mark goes.
    updated.setSensor(plain.getSensor());
    QVERIFY(label(updated, "boundMark")->isHidden());
    QVERIFY(updated.accessibleDescription().isEmpty());
}

void TestSensorWidget::staleLook()
{
    Sensor s = numberSensor();
    s.isAlarmEnabled = true;
    s.lastValue = 130.0;
    SensorWidget card(nullptr, s);
    const QString frame = card.styleSheet();
    const QString value = label(card, "valueLabel")->styleSheet();

    // A valid time puts the card in the stale look. The tooltip shows the time of day, and every
    // text label turns grey while the frame and value text stay.
    card.setStale(QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7)));
    QCOMPARE(card.toolTip(), QStringLiteral("Нет данных с 09:05:07"));
    QCOMPARE(card.styleSheet(), frame);
    for (const char *name : {"titleLabel", "valueLabel", "incidentLabel"})
        QCOMPARE(label(card, name)->styleSheet(), labelStyle("#a6a6a6"));
    QCOMPARE(label(card, "valueLabel")->text(), QStringLiteral("130 °C"));
    QVERIFY(label(card, "boundMark")->styleSheet().contains("#a6a6a6"));

    // A refresh while stale keeps the grey; a live time restores the card's own look.
    card.setSensor(s);
    QCOMPARE(label(card, "valueLabel")->styleSheet(), labelStyle("#a6a6a6"));
    // An invalid QDateTime ends the stale look: the tooltip clears, and the labels and the
    // alert-coloured mark get their own styles back.
    card.setStale(QDateTime());
    QVERIFY(card.toolTip().isEmpty());
    QCOMPARE(label(card, "valueLabel")->styleSheet(), value);
    QVERIFY(label(card, "boundMark")->styleSheet().contains("#FF453A"));
}

QTEST_MAIN(TestSensorWidget)
#include "tst_sensorwidget.moc"
