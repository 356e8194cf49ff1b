#pragma once

#include <QList>
#include <QVariantList>

class PlotData;
class QByteArray;
class QString;

// Readers of the two large replies, from the body's bytes straight into what the chart and
// the map keep, with simdjson's On-Demand API. They read exactly what a reader of the
// QJsonDocument of the same bytes would: the same numbers bit for bit (a number that is not
// a number reads as 0), the same usability rules, the same bodies refused.
//
// Each returns false when the body is not a JSON object. The body's buffer may grow by a few
// bytes of padding; its content is left as it was.
//
// Memory follows the samples, not the bytes: a reply of dense numbers takes many times its
// size once read. A body with more samples than memory may hold is refused before they are
// allocated, and so is one whose reading runs out of memory: the reader returns false with
// `refusal` set to the text for the operator, and nothing read is kept.
namespace seriesreader {

// A sensor's history: 10,000 hours at 1 Hz are 36 million samples, 550 MiB of points.
constexpr qint64 kMaxSeriesSamples = 40'000'000;
// A track: each point is a QVariant with a coordinate of its own, some 80 bytes.
constexpr qint64 kMaxTrackPoints = 5'000'000;
// The series bound in force; tests lower it. Returns the one it replaces.
qint64 setMaxSamples(qint64 bound);
// A parse of a body larger than this gives the parser's buffers back afterwards: they are
// several times the body's size.
constexpr qsizetype kKeepParserBytes = 4 * 1024 * 1024;

// "data" (values) and "timestamp" (keys), arrays of the same length; the last member of a
// name counts, as in a JSON object. Anything else leaves `series` empty.
bool readSeries(QByteArray &body, PlotData *series, QString *refusal = nullptr);
// "time", "latitude" and "longitude", arrays of the same length, as QGeoCoordinate values
// (latitude, longitude); anything else leaves `points` empty. With `times`, each point's time
// (seconds since the epoch; NaN where the element is not a number), index-aligned with
// `points` and empty whenever they are.
bool readPoints(QByteArray &body, QVariantList *points, QList<double> *times = nullptr,
                QString *refusal = nullptr);

// The same readers with simdjson alone: false where simdjson cannot settle the body the way
// QJsonDocument would (malformed or unusual JSON, such as a number that underflows or more
// digits than a double holds). The readers above then leave the body to QJsonDocument.
bool readSeriesDirect(QByteArray &body, PlotData *series);
bool readPointsDirect(QByteArray &body, QVariantList *points, QList<double> *times = nullptr);

} // namespace seriesreader
