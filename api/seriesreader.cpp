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
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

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

// The points' pages. A fresh block gets each 4 KiB page by a fault on its first touch, and
// under a hypervisor a long series spent more time in those faults than in reading its
// numbers. So the points ask for large pages where the system has them, and for their pages
// ahead of the samples, one large page's span at a time: memory still follows the samples
// read, not the reservation.
constexpr quintptr kPageSpan = 2 * 1024 * 1024;

void preferLargePages(const QVector<QCPGraphData> &points)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const auto first = quintptr(points.constData());
    const quintptr begin = (first + kPageSpan - 1) & ~(kPageSpan - 1);
    const quintptr end =
        (first + quintptr(points.capacity()) * sizeof(QCPGraphData)) & ~(kPageSpan - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(points);
#endif
}

// Has the pages of points `from` to `to` (within the capacity) mapped in one call.
void pagesFor(const QVector<QCPGraphData> &points, qsizetype from, qsizetype to)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    const auto first = quintptr(points.constData());
    const quintptr begin = (first + quintptr(from) * sizeof(QCPGraphData)) & ~quintptr(4095);
    const quintptr end = first + quintptr(to) * sizeof(QCPGraphData);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(points);
    Q_UNUSED(from);
    Q_UNUSED(to);
#endif
}

// Pages for the points from `from` up to the next large page's border; returns the point
// before which they are had.
qsizetype pagesAhead(const QVector<QCPGraphData> &points, qsizetype from)
{
    if (from >= points.capacity())
        return from + 1;
    const auto first = quintptr(points.constData());
    const quintptr at = first + quintptr(from) * sizeof(QCPGraphData);
    const qsizetype border =
        qsizetype(((at & ~(kPageSpan - 1)) + kPageSpan - first) / sizeof(QCPGraphData));
    const qsizetype to = std::clamp(border, from + 1, points.capacity());
    pagesFor(points, from, to);
    return to;
}

// The commas of a body that may be a gigabyte: sixteen bytes at a time where the processor
// has them, so that the count costs about what reading the body from memory costs.
qint64 countCommas(const QByteArray &body)
{
    const char *p = body.constData();
    const char *const end = p + body.size();
    qint64 commas = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i comma = _mm_set1_epi8(',');
    while (end - p >= 16) {
        // A counter a byte, summed before any of them can pass 255.
        __m128i counts = _mm_setzero_si128();
        const char *const stop = p + std::min<qsizetype>((end - p) / 16, 255) * 16;
        for (; p < stop; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, comma));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        commas += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    return commas + std::count(p, end, ',');
}

// Before the parser sizes its buffers for the body: the values of the arrays are separated
// by commas, so the commas tell at least how many samples the longest array holds. Returns
// that many.
qint64 checkCommas(const QByteArray &body, qint64 arrays, qint64 bound)
{
    const qint64 samples = (countCommas(body) + arrays - 1) / arrays;
    checkSamples(samples, bound);
    return samples;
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
    const char *begin() const { return body.constData(); }
    const char *end() const { return body.constData() + size; }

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
        preferLargePages(*points);
        // All at once: the resize touches them all.
        pagesFor(*points, 0, qsizetype(n));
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

// A history reply as devices write it, read in one pass over its bytes: an object whose
// "data" and "timestamp" are arrays of plain numbers, with maybe a few plain members besides.
// It needs no index of the body: simdjson's takes four bytes for each byte of the body,
// touched once for every number and comma and fresh for every large body, which costs
// more than the reading. Whatever is not plain is left to the full reader, which settles
// every body: the answer is then Unsure, and nothing read is kept.
namespace plain {

enum class Outcome { Read, Unsure };

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Up to here every mantissa is a double exactly.
constexpr quint64 kExactMantissa = quint64(1) << 53;
// Nineteen digits always fit in 64 bits.
constexpr int kMaxDigits = 19;

inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The body lies in front of zeroed padding, and a zero byte ends every scan below, so none
// of them needs to look for the end.
inline const char *skipSpace(const char *p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

inline bool isDigit(char c)
{
    return unsigned(c - '0') < 10;
}

// A plain number: an optional minus, an integer part without leading zeros, an optional
// fraction, at most 19 digits in all and no exponent. Its value correctly rounded, as both
// full readers give it (zero as +0, as they read it); nullptr when the number is not plain.
// What follows the number is for the caller to check.
inline const char *number(const char *p, double *out)
{
    const char *const start = p;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const char *const digits = p;
    quint64 mantissa = 0;
    if (*p == '0') {
        ++p;
    } else {
        if (!isDigit(*p))
            return nullptr;
        // Wraps harmlessly past 19 digits; such a number is refused below.
        while (isDigit(*p))
            mantissa = mantissa * 10 + quint64(*p++ - '0');
    }
    const qsizetype whole = p - digits;
    qsizetype fraction = 0;
    if (*p == '.') {
        const char *const first = ++p;
        while (isDigit(*p))
            mantissa = mantissa * 10 + quint64(*p++ - '0');
        fraction = p - first;
        if (fraction == 0)
            return nullptr;
    }
    if (whole + fraction > kMaxDigits || *p == 'e' || *p == 'E')
        return nullptr;
    if (mantissa == 0) {
        *out = 0;
    } else if (mantissa <= kExactMantissa) {
        // One rounding of exact operands: the correctly rounded quotient.
        const double value = double(mantissa) / kPowersOfTen[fraction];
        *out = negative ? -value : value;
    } else {
        double value = 0;
        const std::from_chars_result read = std::from_chars(start, p, value);
        if (read.ec != std::errc() || read.ptr != p)
            return nullptr;
        *out = value;
    }
    return p;
}

// A string of printable ASCII without escapes, from its opening quote; nullptr for any other.
inline const char *string(const char *p, std::string_view *text)
{
    const char *const first = ++p;
    while (uchar(*p) >= 0x20 && uchar(*p) < 0x7f && *p != '"' && *p != '\\')
        ++p;
    if (*p != '"')
        return nullptr;
    *text = std::string_view(first, size_t(p - first));
    return p + 1;
}

inline const char *literal(const char *p, std::string_view word)
{
    return std::strncmp(p, word.data(), word.size()) == 0 ? p + word.size() : nullptr;
}

// A member that is not read: a plain string, number or literal. Containers are not plain.
inline const char *scalar(const char *p)
{
    switch (*p) {
    case '"': {
        std::string_view text;
        return string(p, &text);
    }
    case 't':
        return literal(p, "true");
    case 'f':
        return literal(p, "false");
    case 'n':
        return literal(p, "null");
    default: {
        double value = 0;
        return number(p, &value);
    }
    }
}

// An array of plain numbers, from its opening bracket, into one column of `points`: past
// the points there are, a point is appended (the first column makes them). `count` becomes
// the array's length.
const char *column(const char *p, double QCPGraphData::*member, QVector<QCPGraphData> *points,
                   qint64 bound, qsizetype *count)
{
    p = skipSpace(p + 1);
    qsizetype i = 0;
    if (*p == ']') {
        *count = 0;
        return p + 1;
    }
    QCPGraphData *const data = points->data();
    const qsizetype filled = points->size();
    qsizetype paged = filled;
    for (;;) {
        double value = 0;
        p = number(p, &value);
        if (!p)
            return nullptr;
        if (i < filled) {
            data[i].*member = value;
        } else {
            if (i >= bound)
                return nullptr;
            if (i >= paged)
                paged = pagesAhead(*points, i);
            QCPGraphData point;
            point.*member = value;
            points->append(point);
        }
        ++i;
        if (*p == ',') {
            p = skipSpace(p + 1);
            continue;
        }
        p = skipSpace(p);
        if (*p == ',') {
            p = skipSpace(p + 1);
            continue;
        }
        if (*p != ']')
            return nullptr;
        *count = i;
        return p + 1;
    }
}

// `expected` is how many samples the commas allow: the points are sized by it up front,
// and exactly so for a reply whose two arrays agree.
Outcome series(const char *p, const char *end, qsizetype expected, qint64 bound,
               QVector<QCPGraphData> *out)
{
    namespace k = wire::series;
    p = skipSpace(p);
    if (*p != '{')
        return Outcome::Unsure;
    p = skipSpace(p + 1);
    QVector<QCPGraphData> points;
    qsizetype values = -1;
    qsizetype keys = -1;
    if (*p != '}') {
        for (;;) {
            if (*p != '"')
                return Outcome::Unsure;
            std::string_view key;
            p = string(p, &key);
            if (!p)
                return Outcome::Unsure;
            p = skipSpace(p);
            if (*p != ':')
                return Outcome::Unsure;
            p = skipSpace(p + 1);
            const bool isValues = key == name(k::kData);
            if (isValues || key == name(k::kTimestamp)) {
                qsizetype &count = isValues ? values : keys;
                // A repeated member or one that is no array is for the full reader.
                if (count >= 0 || *p != '[')
                    return Outcome::Unsure;
                // Not before: a body that is not plain may hold commas and no samples.
                if (points.capacity() == 0) {
                    points.reserve(expected);
                    preferLargePages(points);
                }
                p = column(p, isValues ? &QCPGraphData::value : &QCPGraphData::key, &points, bound,
                           &count);
            } else {
                p = scalar(p);
            }
            if (!p)
                return Outcome::Unsure;
            p = skipSpace(p);
            if (*p == '}')
                break;
            if (*p != ',')
                return Outcome::Unsure;
            p = skipSpace(p + 1);
        }
    }
    if (skipSpace(p + 1) != end)
        return Outcome::Unsure;

    out->clear();
    if (values >= 0 && values == keys) {
        points.resize(values);
        // Sized up front by commas that other members may also hold.
        if (points.capacity() - points.size() > points.size() / 16 + 16)
            points.squeeze();
        *out = std::move(points);
    }
    return Outcome::Read;
}

} // namespace plain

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
            const qint64 samples = checkCommas(body, 2, maxSeriesSamples);
            error_code error = SUCCESS;
            {
                const PaddedBody padded(body);
                if (plain::series(padded.begin(), padded.end(), qsizetype(samples),
                                  maxSeriesSamples, &series->points) == plain::Outcome::Read)
                    return true;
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
