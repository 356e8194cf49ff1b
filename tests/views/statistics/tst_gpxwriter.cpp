/*
 * Writes short tracks with gpxwriter into temporary files and checks each one by having the
 * external gpsbabel tool convert it back to GPX, then parsing that output, so the result reflects
 * what a separate reader accepted. Data-driven rows supply coordinates, per-point times (NaN, or
 * an empty list, meaning no time) and expected segment sizes. readBack compares segments,
 * coordinates and time strings point by point. Other slots test UTC text, the gap threshold that
 * splits segments, and a name holding characters XML cannot carry. If gpsbabel is missing or
 * fails, ok stays false and those tests fail.
 */
#include "views/statistics/gpxwriter.h"

#include <QGeoCoordinate>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>

// GPX read back by an independent reader, gpsbabel: its own GPX output, one trkpt per point
// it understood, one trkseg per segment it saw.
class TestGpxWriter : public QObject
{
    Q_OBJECT

private slots:
    void readBack_data();
    void readBack();
    void utcTimes_data();
    void utcTimes();
    void gapThreshold();
    void controlCharactersInName();
};

namespace {

struct Point
{
    double lat = 0;
    double lon = 0;
    QString time; // empty: none
};

struct Track
{
    QString name;
    QList<QList<Point>> segments;
};

// Runs gpsbabel in track mode, reading the file as GPX and writing GPX to standard output, then
// walks that XML: each trkseg opens a new segment, each trkpt inside one appends a point, and a
// time element fills the latest point. ok ends false if the process takes over 20 s, exits
// non-zero or yields malformed XML.
Track readWithGpsbabel(const QString &file, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("gpsbabel"),
                  {"-t", "-i", "gpx", "-f", file, "-o", "gpx", "-F", "-"});
    *ok = process.waitForFinished(20000) && process.exitCode() == 0;
    Track track;
    QXmlStreamReader xml(process.readAllStandardOutput());
    QList<Point> *segment = nullptr;
    Point *point = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("trkseg")) {
            track.segments.append(QList<Point>());
            // The pointer is taken right after the append, so it always refers to the segment just
            // opened.
            segment = &track.segments.last();
        } else if (xml.name() == QLatin1String("trkpt") && segment) {
            segment->append({xml.attributes().value("lat").toDouble(),
                             xml.attributes().value("lon").toDouble(), QString()});
            point = &segment->last();
        } else if (xml.name() == QLatin1String("time") && point) {
            point->time = xml.readElementText();
        } else if (xml.name() == QLatin1String("name") && track.name.isEmpty()) {
            track.name = xml.readElementText();
        }
    }
    *ok = *ok && !xml.hasError();
    return track;
}

} // namespace

void TestGpxWriter::readBack_data()
{
    QTest::addColumn<QVariantList>("points");
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QList<int>>("segmentSizes");
    QTest::addColumn<QStringList>("expectedTimes"); // per written point

    const double t0 = 1709644020; // 2024-03-05T13:07:00Z
    QVariantList five;
    QList<double> fiveTimes;
    for (int i = 0; i < 5; ++i) {
        five.append(QVariant::fromValue(
            QGeoCoordinate(55.1234567 + i * 0.0000001, -37.7654321 - i * 0.0001234)));
        fiveTimes.append(t0 + i * 10);
    }
    QTest::newRow("one stretch") << five << fiveTimes << QList<int>{5}
                                 << QStringList{"2024-03-05T13:07:00Z", "2024-03-05T13:07:10Z",
                                                "2024-03-05T13:07:20Z", "2024-03-05T13:07:30Z",
                                                "2024-03-05T13:07:40Z"};

    // Points 3 and 4 move an hour later, so the spacings become 10, 10, 3610 and 10 s. The writer
    // is expected to split after the third point, giving segments of 3 and 2.
    QList<double> gap = fiveTimes;
    gap[3] += 3600;
    gap[4] += 3600;
    QTest::newRow("an hour's gap: two segments")
        << five << gap << QList<int>{3, 2}
        << QStringList{"2024-03-05T13:07:00Z", "2024-03-05T13:07:10Z", "2024-03-05T13:07:20Z",
                       "2024-03-05T14:07:30Z", "2024-03-05T14:07:40Z"};

    QList<double> someUntimed = fiveTimes;
    // A NaN time still writes the point in the same segment, only without a time element.
    someUntimed[1] = qQNaN();
    someUntimed[2] = qQNaN();
    QTest::newRow("points without a time")
        << five << someUntimed << QList<int>{5}
        << QStringList{"2024-03-05T13:07:00Z", "", "", "2024-03-05T13:07:30Z",
                       "2024-03-05T13:07:40Z"};

    QTest::newRow("no times at all")
        << five << QList<double>{} << QList<int>{5} << QStringList{"", "", "", "", ""};

    QVariantList withInvalid = five;
    // An invalid coordinate at index 2, with its own time t0 + 15, must be dropped along with that
    // time. Five points then remain with the original five times.
    withInvalid.insert(2, QVariant::fromValue(QGeoCoordinate()));
    QList<double> invalidTimes = fiveTimes;
    invalidTimes.insert(2, t0 + 15);
    QTest::newRow("an invalid point is left out")
        << withInvalid << invalidTimes << QList<int>{5}
        << QStringList{"2024-03-05T13:07:00Z", "2024-03-05T13:07:10Z", "2024-03-05T13:07:20Z",
                       "2024-03-05T13:07:30Z", "2024-03-05T13:07:40Z"};
}

void TestGpxWriter::readBack()
{
    QFETCH(QVariantList, points);
    QFETCH(QList<double>, times);
    QFETCH(QList<int>, segmentSizes);
    QFETCH(QStringList, expectedTimes);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track.gpx"));
    {
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(gpxwriter::write(file, QStringLiteral("Инцидент <тест> & «кавычки»"), points, times,
                                 QStringLiteral("TarnLocal test")));
        QVERIFY(file.commit());
    }
    bool ok = false;
    const Track track = readWithGpsbabel(path, &ok);
    QVERIFY(ok);
    QCOMPARE(track.name, QStringLiteral("Инцидент <тест> & «кавычки»"));
    QList<int> sizes;
    QList<Point> all;
    for (const QList<Point> &s : track.segments) {
        sizes.append(int(s.size()));
        all += s;
    }
    QCOMPARE(sizes, segmentSizes);
    QCOMPARE(all.size(), expectedTimes.size());
    // written counts only valid input points, which matches each point's index in the flattened
    // read-back list.
    int written = 0;
    for (const QVariant &v : points) {
        const QGeoCoordinate c = v.value<QGeoCoordinate>();
        if (!c.isValid())
            continue;
        const Point &p = all.at(written);
        // The tolerance is just over half of 1e-7, so rounding to seven decimals passes while six
        // would not.
        QVERIFY2(std::abs(p.lat - c.latitude()) < 0.6e-7,
                 qPrintable(QString::number(p.lat, 'f', 9)));
        QVERIFY2(std::abs(p.lon - c.longitude()) < 0.6e-7,
                 qPrintable(QString::number(p.lon, 'f', 9)));
        QCOMPARE(p.time, expectedTimes.at(written));
        ++written;
    }
}

void TestGpxWriter::utcTimes_data()
{
    QTest::addColumn<double>("secs");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole second") << 1709644020.0 << QStringLiteral("2024-03-05T13:07:00Z");
    QTest::newRow("milliseconds") << 1709644020.25 << QStringLiteral("2024-03-05T13:07:00.250Z");
    QTest::newRow("epoch") << 0.0 << QStringLiteral("1970-01-01T00:00:00Z");
    QTest::newRow("not a number") << qQNaN() << QString();
    QTest::newRow("beyond year 9999") << 253402300800.0 << QString();
}

void TestGpxWriter::utcTimes()
{
    QFETCH(double, secs);
    QFETCH(QString, text);
    QCOMPARE(gpxwriter::utcTime(secs), text);
}

void TestGpxWriter::gapThreshold()
{
    // Median spacing 10 s: ten times that, but never below a minute.
    QCOMPARE(gpxwriter::gapThreshold({0, 10, 20, 30, 4000}), 100.0);
    // A 1 s spacing gives 10 s, below the minimum, so kMinGapSecs is returned; an empty list falls
    // back to it too.
    QCOMPARE(gpxwriter::gapThreshold({0, 1, 2, 3}), gpxwriter::kMinGapSecs);
    QCOMPARE(gpxwriter::gapThreshold({}), gpxwriter::kMinGapSecs);
}

void TestGpxWriter::controlCharactersInName()
{
    // A name from the device with characters XML cannot hold: the track is still written.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track.gpx"));
    const QVariantList points{QVariant::fromValue(QGeoCoordinate(55.75, 37.61))};
    {
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split after \x01 so the following A is not read as another hex digit.
        // \x01 and form feed are not allowed in XML 1.0, and the expected name shows them removed
        // rather than replaced.
        QVERIFY(gpxwriter::write(file, QString::fromUtf8("Датчик\x01" "A\fB"), points, {1709644020},
                                 QStringLiteral("TarnLocal test")));
        QVERIFY(file.commit());
    }
    bool ok = false;
    const Track track = readWithGpsbabel(path, &ok);
    QVERIFY(ok);
    QCOMPARE(track.name, QStringLiteral("ДатчикAB"));
}

QTEST_MAIN(TestGpxWriter)
#include "tst_gpxwriter.moc"
