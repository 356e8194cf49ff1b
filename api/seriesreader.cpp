#include "api/seriesreader.h"

#include "api/httpclient.h"
#include "api/plotdata.h"
#include "api/wire.h"

#include <QByteArray>
#include <QGeoCoordinate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace seriesreader {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// QJsonDocument refuses documents nested deeper than 1024 levels; well before that depth the
// body is left to it.
constexpr int kMaxDepth = 1000;

// One parser per thread, reused. simdjson's buffers are several times the body's size, and
// on a fresh allocation the system's first touch of each page costs more than the parsing
// itself; kept, they stay warm for the small replies of every tick. After a large body they
// are given back (ParserUse). Reading never waits on events, so no other read can start
// while one is using the parser.
od::parser &parser()
{
    thread_local od::parser shared;
    return shared;
}

// The parser for a body: the shared one, or for a large body one of its own, whose
// buffers go when the read is over.
class ParserUse
{
public:
    explicit ParserUse(qsizetype bodyBytes)
        : large(bodyBytes > kKeepParserBytes)
    {}
    Q_DISABLE_COPY_MOVE(ParserUse)

    od::parser &get() { return large ? own : parser(); }

private:
    const bool large;
    od::parser own;
};

qint64 maxSeriesSamples = kMaxSeriesSamples;

// Thrown from inside a read that would hold more samples than `bound`.
struct TooManySamples
{
    qint64 samples = 0;
    qint64 bound = 0;
};

void checkSamples(qint64 samples, qint64 bound)
{
    if (samples > bound)
        throw TooManySamples{samples, bound};
}

// Before the parser sizes its buffers for the body: the values of the arrays are separated
// by commas, so the commas tell at least how many samples the longest array holds.
void checkCommas(const QByteArray &body, qint64 arrays, qint64 bound)
{
    const qint64 commas = std::count(body.cbegin(), body.cend(), ',');
    checkSamples((commas + arrays - 1) / arrays, bound);
}

QString tooManyText(const TooManySamples &refused)
{
    return QStringLiteral("Ответ устройства слишком велик: %1 точек при пределе %2")
        .arg(refused.samples)
        .arg(refused.bound);
}

const QString kNoMemoryText = QStringLiteral("Недостаточно памяти, чтобы прочитать ответ устройства");

std::string_view name(QLatin1String key)
{
    return {key.data(), size_t(key.size())};
}

// simdjson reads up to SIMDJSON_PADDING bytes past a document's end. They are zeroed inside
// the body's own buffer, so a long body is not copied when the buffer has the room (which
// the client reserves for it), and the body gets its size back afterwards.
static_assert(HttpClient::kBodyPaddingBytes >= qsizetype(simdjson::SIMDJSON_PADDING));
class PaddedBody
{
public:
    explicit PaddedBody(QByteArray &body)
        : body(body)
        , size(body.size())
    {
        body.resize(size + qsizetype(simdjson::SIMDJSON_PADDING));
        std::memset(body.data() + size, 0, simdjson::SIMDJSON_PADDING);
    }
    ~PaddedBody() { body.resize(size); }
    Q_DISABLE_COPY_MOVE(PaddedBody)

    simdjson::padded_string_view view() const
    {
        return simdjson::padded_string_view(body.constData(), size_t(size), size_t(body.size()));
    }

private:
    QByteArray &body;
    const qsizetype size;
};

// Whether the digits before any exponent hold more than zeros.
bool nonZeroMantissa(std::string_view token)
{
    for (const char c : token) {
        if (c == 'e' || c == 'E')
            return false;
        if (c >= '1' && c <= '9')
            return true;
    }
    return false;
}

// A fraction below 1 with more significant digits than 64 bits hold: simdjson 3.0 misreads
// these (its overflow check counts only the leading zeros).
bool longFraction(std::string_view token)
{
    size_t i = !token.empty() && token[0] == '-' ? 1 : 0;
    if (token.size() < i + 2 || token[i] != '0' || token[i + 1] != '.')
        return false;
    i += 2;
    while (i < token.size() && token[i] == '0')
        ++i;
    size_t digits = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
        ++digits;
    return digits > 19;
}

// A number as QJsonDocument reads it; INCORRECT_TYPE for anything else. Any other error means
// the two parsers might part on this number, and the body is left to QJsonDocument.
error_code readNumber(od::value &value, double *out)
{
    const std::string_view token = value.raw_json_token();
    if (longFraction(token))
        return simdjson::NUMBER_ERROR;
    double number = 0;
    SIMDJSON_TRY(value.get_double().get(number));
    if (number == 0) {
        // QJsonDocument refuses a number that underflows to zero, and reads -0 as 0.
        if (nonZeroMantissa(token))
            return simdjson::NUMBER_ERROR;
        number = 0;
    }
    *out = number;
    return SUCCESS;
}

// Walks a value that is not read, so that the body is refused wherever QJsonDocument would
// refuse it: On-Demand checks only what it is asked to read. `depth` counts the containers
// around the value, the reply object included.
error_code skipValue(od::value &value, int depth)
{
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    switch (type) {
    case od::json_type::array: {
        if (depth >= kMaxDepth)
            return simdjson::DEPTH_ERROR;
        od::array array;
        SIMDJSON_TRY(value.get_array().get(array));
        for (auto element : array) {
            od::value item;
            SIMDJSON_TRY(element.get(item));
            SIMDJSON_TRY(skipValue(item, depth + 1));
        }
        return SUCCESS;
    }
    case od::json_type::object: {
        if (depth >= kMaxDepth)
            return simdjson::DEPTH_ERROR;
        od::object object;
        SIMDJSON_TRY(value.get_object().get(object));
        for (auto member : object) {
            od::field field;
            SIMDJSON_TRY(std::move(member).get(field));
            std::string_view key;
            SIMDJSON_TRY(field.unescaped_key().get(key));
            SIMDJSON_TRY(skipValue(field.value(), depth + 1));
        }
        return SUCCESS;
    }
    case od::json_type::number: {
        double number = 0;
        return readNumber(value, &number);
    }
    case od::json_type::string: {
        std::string_view text;
        return value.get_string().get(text);
    }
    case od::json_type::boolean: {
        bool flag = false;
        return value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool null = false;
        SIMDJSON_TRY(value.is_null().get(null));
        return null ? SUCCESS : simdjson::N_ATOM_ERROR;
    }
    }
    return simdjson::INCORRECT_TYPE;
}

// An array element: a number as QJsonDocument reads it, anything else 0.
error_code readElement(od::value &item, double *out)
{
    const error_code error = readNumber(item, out);
    if (error != simdjson::INCORRECT_TYPE)
        return error;
    *out = 0;
    return skipValue(item, 2);
}

// QJsonDocument refuses anything but whitespace after the object.
error_code checkEnd(od::document &document)
{
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS
               ? SUCCESS
               : simdjson::TRAILING_CONTENT;
}

// Reads an array member into one column of `points`. The first column sizes the points by
// its length; a later one of another length (a reply that will not be used, or a repeated
// member) grows them as it goes. `count` becomes the array's length, or -1 when the member
// is not an array.
error_code readColumn(od::value &value, double QCPGraphData::*column, QVector<QCPGraphData> *points,
                      qsizetype *count)
{
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    if (type != od::json_type::array) {
        *count = -1;
        return skipValue(value, 1);
    }
    od::array array;
    SIMDJSON_TRY(value.get_array().get(array));
    if (points->isEmpty()) {
        size_t n = 0;
        SIMDJSON_TRY(array.count_elements().get(n));
        // Counted before a single point is allocated.
        checkSamples(qint64(n), maxSeriesSamples);
        // Exactly: a resize alone grows the capacity as for appending, up to twice the need.
        points->reserve(qsizetype(n));
        points->resize(qsizetype(n), QCPGraphData());
    }
    QCPGraphData *point = points->data();
    qsizetype size = points->size();
    qsizetype i = 0;
    for (auto element : array) {
        od::value item;
        SIMDJSON_TRY(element.get(item));
        double number = 0;
        SIMDJSON_TRY(readElement(item, &number));
        if (i == size) {
            checkSamples(qint64(size) + 1, maxSeriesSamples);
            points->append(QCPGraphData());
            point = points->data();
            size = points->size();
        }
        point[i++].*column = number;
    }
    *count = i;
    return SUCCESS;
}

error_code readSeriesFrom(od::parser &parser, simdjson::padded_string_view json,
                          QVector<QCPGraphData> *out)
{
    namespace k = wire::series;
    od::document document;
    SIMDJSON_TRY(parser.iterate(json).get(document));
    od::object object;
    SIMDJSON_TRY(document.get_object().get(object));

    // Values and keys meet in one vector: "data" fills the values, "timestamp" the keys.
    QVector<QCPGraphData> points;
    qsizetype values = -1;
    qsizetype keys = -1;
    for (auto member : object) {
        od::field field;
        SIMDJSON_TRY(std::move(member).get(field));
        std::string_view key;
        SIMDJSON_TRY(field.unescaped_key().get(key));
        error_code error = SUCCESS;
        if (key == name(k::kData))
            error = readColumn(field.value(), &QCPGraphData::value, &points, &values);
        else if (key == name(k::kTimestamp))
            error = readColumn(field.value(), &QCPGraphData::key, &points, &keys);
        else
            error = skipValue(field.value(), 1);
        SIMDJSON_TRY(error);
    }
    SIMDJSON_TRY(checkEnd(document));

    out->clear();
    if (values >= 0 && values == keys) {
        points.resize(values);
        *out = std::move(points);
    }
    return SUCCESS;
}

// Reads an array member of numbers; `read` becomes false when the member is not an array.
error_code readNumbers(od::value &value, QVector<double> *numbers, bool *read)
{
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    numbers->clear();
    *read = type == od::json_type::array;
    if (!*read)
        return skipValue(value, 1);
    od::array array;
    SIMDJSON_TRY(value.get_array().get(array));
    for (auto element : array) {
        od::value item;
        SIMDJSON_TRY(element.get(item));
        double number = 0;
        SIMDJSON_TRY(readElement(item, &number));
        checkSamples(qint64(numbers->size()) + 1, kMaxTrackPoints);
        numbers->append(number);
    }
    return SUCCESS;
}

// The length of an array member, or -1 when the member is not an array. With `times`, its
// elements too: a number as QJsonDocument reads it, NaN for anything else (a time that is not
// a number places its point at no moment).
error_code countElements(od::value &value, qsizetype *count, QList<double> *times)
{
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    *count = -1;
    if (times)
        times->clear();
    if (type != od::json_type::array)
        return skipValue(value, 1);
    od::array array;
    SIMDJSON_TRY(value.get_array().get(array));
    qsizetype n = 0;
    for (auto element : array) {
        od::value item;
        SIMDJSON_TRY(element.get(item));
        if (times) {
            double number = 0;
            const error_code error = readNumber(item, &number);
            if (error == simdjson::INCORRECT_TYPE) {
                number = qQNaN();
                SIMDJSON_TRY(skipValue(item, 2));
            } else {
                SIMDJSON_TRY(error);
            }
            times->append(number);
        } else {
            SIMDJSON_TRY(skipValue(item, 2));
        }
        ++n;
    }
    *count = n;
    return SUCCESS;
}

QVariantList coordinates(const QVector<double> &latitudes, const QVector<double> &longitudes)
{
    QVariantList points;
    points.reserve(latitudes.size());
    for (qsizetype i = 0; i < latitudes.size(); ++i)
        points.append(QVariant::fromValue(QGeoCoordinate(latitudes.at(i), longitudes.at(i))));
    return points;
}

error_code readPointsFrom(od::parser &parser, simdjson::padded_string_view json,
                          QVariantList *out, QList<double> *outTimes)
{
    namespace k = wire::geoPoints;
    od::document document;
    SIMDJSON_TRY(parser.iterate(json).get(document));
    od::object object;
    SIMDJSON_TRY(document.get_object().get(object));

    qsizetype times = -1;
    QList<double> timeValues;
    QVector<double> latitudes;
    QVector<double> longitudes;
    bool haveLatitudes = false;
    bool haveLongitudes = false;
    for (auto member : object) {
        od::field field;
        SIMDJSON_TRY(std::move(member).get(field));
        std::string_view key;
        SIMDJSON_TRY(field.unescaped_key().get(key));
        error_code error = SUCCESS;
        if (key == name(k::kTime))
            error = countElements(field.value(), &times, outTimes ? &timeValues : nullptr);
        else if (key == name(k::kLatitude))
            error = readNumbers(field.value(), &latitudes, &haveLatitudes);
        else if (key == name(k::kLongitude))
            error = readNumbers(field.value(), &longitudes, &haveLongitudes);
        else
            error = skipValue(field.value(), 1);
        SIMDJSON_TRY(error);
    }
    SIMDJSON_TRY(checkEnd(document));

    out->clear();
    if (outTimes)
        outTimes->clear();
    // A track whose arrays disagree is discarded whole rather than drawn half-wrong.
    if (times >= 0 && haveLatitudes && haveLongitudes && latitudes.size() == times &&
        longitudes.size() == times) {
        *out = coordinates(latitudes, longitudes);
        if (outTimes)
            *outTimes = std::move(timeValues);
    }
    return SUCCESS;
}

// The same rules on QJsonDocument's object, for the bodies simdjson leaves to it.
QVector<QCPGraphData> seriesOf(const QJsonObject &reply)
{
    namespace k = wire::series;
    QVector<QCPGraphData> points;
    const QJsonValue data = reply.value(k::kData);
    const QJsonValue timestamp = reply.value(k::kTimestamp);
    if (!data.isArray() || !timestamp.isArray())
        return points;
    const QJsonArray values = data.toArray();
    const QJsonArray times = timestamp.toArray();
    if (times.size() != values.size())
        return points;
    checkSamples(values.size(), maxSeriesSamples);
    points.reserve(values.size());
    auto time = times.constBegin();
    for (auto value = values.constBegin(); value != values.constEnd(); ++value, ++time)
        points.append(QCPGraphData((*time).toDouble(0.0), (*value).toDouble(0.0)));
    return points;
}

QVariantList pointsOf(const QJsonObject &reply, QList<double> *outTimes)
{
    namespace k = wire::geoPoints;
    const QJsonValue time = reply.value(k::kTime);
    const QJsonValue latitude = reply.value(k::kLatitude);
    const QJsonValue longitude = reply.value(k::kLongitude);
    if (!time.isArray() || !latitude.isArray() || !longitude.isArray())
        return {};
    const QJsonArray latitudes = latitude.toArray();
    const QJsonArray longitudes = longitude.toArray();
    const qsizetype n = time.toArray().size();
    if (latitudes.size() != n || longitudes.size() != n)
        return {};
    checkSamples(n, kMaxTrackPoints);
    QVector<double> lat;
    QVector<double> lon;
    lat.reserve(n);
    lon.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        lat.append(latitudes.at(i).toDouble(0.0));
        lon.append(longitudes.at(i).toDouble(0.0));
    }
    if (outTimes) {
        const QJsonArray times = time.toArray();
        outTimes->reserve(n);
        for (const QJsonValue &t : times)
            outTimes->append(t.isDouble() ? t.toDouble() : qQNaN());
    }
    return coordinates(lat, lon);
}

// QJsonDocument's verdict on a body simdjson left to it.
bool parseObject(const QByteArray &body, QJsonObject *object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

} // namespace

namespace {
// Runs `read`, turning a body beyond the bound and any allocation failure into a refusal:
// `clear` drops what was read so far, and the text goes to `refusal`.
template <class Read, class Clear>
bool refusing(const Read &read, const Clear &clear, QString *refusal)
{
    QString text;
    try {
        return read();
    } catch (const TooManySamples &refused) {
        text = tooManyText(refused);
    } catch (const std::bad_alloc &) {
        text = kNoMemoryText;
    }
    clear();
    if (refusal)
        *refusal = text;
    return false;
}
} // namespace

qint64 setMaxSamples(qint64 bound)
{
    return std::exchange(maxSeriesSamples, bound);
}

bool readSeriesDirect(QByteArray &body, PlotData *series)
{
    ParserUse use(body.size());
    return refusing(
        [&] {
            const PaddedBody padded(body);
            return readSeriesFrom(use.get(), padded.view(), &series->points) == SUCCESS;
        },
        [series] { series->points = QVector<QCPGraphData>(); }, nullptr);
}

bool readPointsDirect(QByteArray &body, QVariantList *points, QList<double> *times)
{
    ParserUse use(body.size());
    return refusing(
        [&] {
            const PaddedBody padded(body);
            return readPointsFrom(use.get(), padded.view(), points, times) == SUCCESS;
        },
        [points, times] {
            *points = QVariantList();
            if (times)
                times->clear();
        },
        nullptr);
}

bool readSeries(QByteArray &body, PlotData *series, QString *refusal)
{
    ParserUse use(body.size());
    return refusing(
        [&] {
            checkCommas(body, 2, maxSeriesSamples);
            error_code error = SUCCESS;
            {
                const PaddedBody padded(body);
                error = readSeriesFrom(use.get(), padded.view(), &series->points);
            }
            if (error == SUCCESS)
                return true;
            if (error == simdjson::MEMALLOC)
                throw std::bad_alloc();
            QJsonObject reply;
            if (!parseObject(body, &reply))
                return false;
            series->points = seriesOf(reply);
            return true;
        },
        [series] { series->points = QVector<QCPGraphData>(); }, refusal);
}

bool readPoints(QByteArray &body, QVariantList *points, QList<double> *times,
                QString *refusal)
{
    ParserUse use(body.size());
    return refusing(
        [&] {
            checkCommas(body, 3, kMaxTrackPoints);
            error_code error = SUCCESS;
            {
                const PaddedBody padded(body);
                error = readPointsFrom(use.get(), padded.view(), points, times);
            }
            if (error == SUCCESS)
                return true;
            if (error == simdjson::MEMALLOC)
                throw std::bad_alloc();
            QJsonObject reply;
            if (!parseObject(body, &reply))
                return false;
            if (times)
                times->clear();
            *points = pointsOf(reply, times);
            return true;
        },
        [points, times] {
            *points = QVariantList();
            if (times)
                times->clear();
        },
        refusal);
}

} // namespace seriesreader
