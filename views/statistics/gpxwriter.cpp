/*
 * Writes a track as GPX: segmentStarts, using gapThreshold, decides where each segment begins, and
 * write walks the points again with the same validity test, opening a new trkseg at each start.
 * Names pass through xmlText so stray characters cannot fail the document, and times are formatted
 * in UTC by utcTime. Invalid coordinates are dropped in both passes, which keeps the start indices
 * in line with the points written.
 */
#include "views/statistics/gpxwriter.h"

#include <QDateTime>
#include <QGeoCoordinate>
#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gpxwriter {

namespace {

// A point is valid when it holds a coordinate that QGeoCoordinate reports valid; out is written
// only then.
bool validPoint(const QVariant &point, QGeoCoordinate *out)
{
    const QGeoCoordinate c = point.value<QGeoCoordinate>();
    if (!c.isValid())
        return false;
    *out = c;
    return true;
}

QString coordinate(double degrees)
{
    return QString::number(degrees, 'f', 7);
}

} // namespace

double gapThreshold(const QList<double> &times)
{
    std::vector<double> spacings;
    double previous = qQNaN();
    // Non-finite times are skipped; a time not after the previous one adds no spacing but still
    // becomes the new previous.
    for (double t : times) {
        if (!std::isfinite(t))
            continue;
        if (std::isfinite(previous) && t > previous)
            spacings.push_back(t - previous);
        previous = t;
    }
    if (spacings.empty())
        return kMinGapSecs;
    // The middle element after nth_element is the median, the upper one for an even count.
    // Example: times 0, 10, 20, 30, 1000 give spacings 10, 10, 10, 970; index 2 holds 10, times 10
    // is 100, above the 60 floor, so the threshold is 100.
    const auto middle = spacings.begin() + qsizetype(spacings.size() / 2);
    std::nth_element(spacings.begin(), middle, spacings.end());
    return std::max(kMinGapSecs, *middle * kSpacingFactor);
}

QList<int> segmentStarts(const QVariantList &points, const QList<double> &times)
{
    // Untimed tracks get threshold 0, but all their times are NaN, so only the first valid point
    // starts a segment.
    const bool timed = times.size() == points.size();
    const double threshold = timed ? gapThreshold(times) : 0.0;
    QList<int> starts;
    double lastTime = qQNaN();
    for (int i = 0; i < points.size(); ++i) {
        QGeoCoordinate c;
        if (!validPoint(points.at(i), &c))
            continue;
        // With the threshold of 100 from the example above, times 30 and 1000 lie 970 apart, so
        // the point at 1000 opens a second segment.
        const double t = timed ? times.at(i) : qQNaN();
        // A clock that steps back is no gap: the vehicle did not stand still meanwhile.
        if (starts.isEmpty() ||
            (std::isfinite(t) && std::isfinite(lastTime) && t - lastTime > threshold))
            starts.append(i);
        if (std::isfinite(t))
            lastTime = t;
    }
    return starts;
}

// The characters XML 1.0 allows; a device's name may hold others, and Qt's writer then
// fails the whole file instead of leaving them out.
static QString xmlText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is kept whole; a surrogate without its partner fails the range test
        // below and is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept += c;
            kept += text.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the only control characters kept.
        if ((u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) || u == 0x9 || u == 0xA ||
            u == 0xD)
            kept += c;
    }
    return kept;
}

QString utcTime(double secs)
{
    // An empty result makes write leave a point's time element out.
    if (!std::isfinite(secs) || secs < -62135596800.0 || secs >= 253402300800.0)
        return {};
    // Rounded to whole milliseconds: 12.5 seconds becomes 12500 ms, and the remainder 500 selects
    // the format with .zzz; 12.0 gives the plain form.
    const qint64 ms = qint64(std::llround(secs * 1000.0));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return time.toString(ms % 1000 == 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")
                                        : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

bool write(QIODevice &out, const QString &trackName, const QVariantList &points,
           const QList<double> &times, const QString &creator)
{
    const bool timed = times.size() == points.size();
    const QList<int> starts = segmentStarts(points, times);

    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("gpx"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    xml.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                       QStringLiteral("xsi"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), creator);
    xml.writeAttribute(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                       QStringLiteral("schemaLocation"),
                       QStringLiteral("http://www.topografix.com/GPX/1/1 "
                                      "http://www.topografix.com/GPX/1/1/gpx.xsd"));
    xml.writeStartElement(QStringLiteral("metadata"));
    xml.writeTextElement(QStringLiteral("name"), xmlText(trackName));
    xml.writeTextElement(QStringLiteral("time"),
                         utcTime(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("trk"));
    xml.writeTextElement(QStringLiteral("name"), xmlText(trackName));
    qsizetype next = 0; // index into starts
    bool open = false;
    for (int i = 0; i < points.size(); ++i) {
        QGeoCoordinate c;
        if (!validPoint(points.at(i), &c))
            continue;
        // starts is ascending and each entry is the index of a valid point, so next advances at
        // most once per point and the first valid point always opens a segment before any trkpt is
        // written.
        if (next < starts.size() && starts.at(next) == i) {
            if (open)
                xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("trkseg"));
            open = true;
            ++next;
        }
        xml.writeStartElement(QStringLiteral("trkpt"));
        xml.writeAttribute(QStringLiteral("lat"), coordinate(c.latitude()));
        xml.writeAttribute(QStringLiteral("lon"), coordinate(c.longitude()));
        const QString time = timed ? utcTime(times.at(i)) : QString();
        if (!time.isEmpty())
            xml.writeTextElement(QStringLiteral("time"), time);
        xml.writeEndElement();
    }
    if (open)
        xml.writeEndElement();
    xml.writeEndElement(); // trk
    xml.writeEndElement(); // gpx
    xml.writeEndDocument();
    // Reports errors from the stream writer, including a device that refused writes.
    return !xml.hasError();
}

} // namespace gpxwriter
