/*
 * Checks the seriesreader byte parsers against reference readers built on QJsonDocument
 * (qjsonseries): for every body, both must agree on whether it is a JSON object and give the same
 * points and times, compared bit for bit. Written rows cover number edge cases, member shapes and
 * malformed bodies. BodyGenerator produces 22000 seeded random bodies, some of them damaged, and
 * flags those plain enough that readSeriesDirect and readPointsDirect must accept them without
 * falling back. Further tests check that the body buffer comes back unchanged, that memory is
 * given back after a large parse, and that a failed allocation is a refusal rather than a crash.
 */
#include "api/plotdata.h"
#include "api/seriesreader.h"
#include "tests/support/procmem.h"
#include "tests/support/qjsonseries.h"

#include <QGeoCoordinate>
#include <QtTest>

#include <cstring>
#include <exception>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The byte readers against the QJsonDocument readers they replace: the same verdict on every
// body and the same numbers, bit for bit.
class TestSeriesReader : public QObject
{
    Q_OBJECT

private slots:
    void series_data();
    void series();
    void points_data();
    void points();
    void generatedSeries();
    void generatedPoints();
    void bodyKeepsItsBytes();
    void largeParseGivesMemoryBack();
    void allocationFailureIsARefusal();
};

namespace {

// Copies the double's storage into an integer so values are compared by bit pattern: -0 differs
// from 0 and each NaN pattern stands apart, which == would not do.
quint64 bits(double value)
{
    quint64 b = 0;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// Prints 17 significant digits, enough to tell any two doubles apart, followed by the 64-bit
// pattern as 16 hex digits; for example, 0.5 shows as 0.5 (3fe0000000000000).
QString show(double value)
{
    return QStringLiteral("%1 (%2)")
        .arg(value, 0, 'g', 17)
        .arg(bits(value), 16, 16, QLatin1Char('0'));
}

// Failure messages show at most the first 300 bytes, with every byte other than letters, digits,
// -._~ and the listed punctuation percent-encoded, so control bytes and broken UTF-8 print as
// readable text.
QString shorten(const QByteArray &body)
{
    return QString::fromLatin1(body.left(300).toPercentEncoding(" {}[],:\"."));
}

// Empty when both readers agree on the body; otherwise what differs.
QString seriesDifference(const QByteArray &body)
{
    QJsonObject reply;
    const bool expectedObject = qjsonseries::parse(body, &reply);
    // readSeries takes the body by non-const reference and may pad it, so it reads a copy; the
    // reference parse uses the original.
    QByteArray bytes = body;
    PlotData actual;
    const bool object = seriesreader::readSeries(bytes, &actual);
    // The verdict comes first: when the readers disagree on whether this is an object, comparing
    // points would tell nothing.
    if (object != expectedObject)
        return QStringLiteral("JSON object: %1, QJsonDocument says %2")
            .arg(object)
            .arg(expectedObject);
    // A body that is not an object is expected to give no points.
    const qjsonseries::Series expected =
        expectedObject ? qjsonseries::readSeries(reply) : qjsonseries::Series{};
    if (actual.points.size() != expected.X.size())
        return QStringLiteral("%1 points, QJsonDocument gives %2")
            .arg(actual.points.size())
            .arg(expected.X.size());
    for (qsizetype i = 0; i < expected.X.size(); ++i) {
        const QCPGraphData &p = actual.points.at(i);
        // Keys and values are compared by bits, so a difference in the last binary digit, or 0
        // against -0, counts as a mismatch.
        if (bits(p.key) != bits(expected.X.at(i)) || bits(p.value) != bits(expected.Y.at(i)))
            return QStringLiteral("point %1: %2, %3; QJsonDocument gives %4, %5")
                .arg(i)
                .arg(show(p.key), show(p.value), show(expected.X.at(i)), show(expected.Y.at(i)));
    }
    return QString();
}

QString pointsDifference(const QByteArray &body)
{
    QJsonObject reply;
    const bool expectedObject = qjsonseries::parse(body, &reply);
    QByteArray bytes = body;
    QVariantList actual;
    QList<double> times;
    const bool object = seriesreader::readPoints(bytes, &actual, &times);
    if (object != expectedObject)
        return QStringLiteral("JSON object: %1, QJsonDocument says %2")
            .arg(object)
            .arg(expectedObject);
    const QVariantList expected = expectedObject ? qjsonseries::readPoints(reply) : QVariantList();
    if (actual.size() != expected.size())
        return QStringLiteral("%1 points, QJsonDocument gives %2")
            .arg(actual.size())
            .arg(expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (actual.at(i).metaType() != QMetaType::fromType<QGeoCoordinate>())
            return QStringLiteral("point %1 is not a coordinate").arg(i);
        const QGeoCoordinate a = actual.at(i).value<QGeoCoordinate>();
        const QGeoCoordinate e = expected.at(i).value<QGeoCoordinate>();
        if (bits(a.latitude()) != bits(e.latitude()) ||
            bits(a.longitude()) != bits(e.longitude()) || bits(a.altitude()) != bits(e.altitude()))
            return QStringLiteral("point %1: %2, %3; QJsonDocument gives %4, %5")
                .arg(i)
                .arg(show(a.latitude()), show(a.longitude()), show(e.latitude()),
                     show(e.longitude()));
    }
    const QList<double> expectedTimes =
        expectedObject ? qjsonseries::readPointTimes(reply) : QList<double>();
    if (times.size() != expectedTimes.size())
        return QStringLiteral("%1 times, QJsonDocument gives %2")
            .arg(times.size())
            .arg(expectedTimes.size());
    for (qsizetype i = 0; i < times.size(); ++i) {
        // NaN times are matched by isnan alone, since two readers may produce NaNs with different
        // bit patterns; every other time must match exactly.
        const bool same = std::isnan(times.at(i)) ? std::isnan(expectedTimes.at(i))
                                                  : bits(times.at(i)) == bits(expectedTimes.at(i));
        if (!same)
            return QStringLiteral("time %1: %2; QJsonDocument gives %3")
                .arg(i)
                .arg(show(times.at(i)), show(expectedTimes.at(i)));
    }
    // Without the times, the same points.
    QByteArray again = body;
    // Read again from a fresh copy, so this read does not depend on what the first read left in
    // its buffer; without the times list, the points must not change.
    QVariantList pointsOnly;
    seriesreader::readPoints(again, &pointsOnly);
    if (pointsOnly != actual)
        return QStringLiteral("the points differ when the times are not asked for");
    return QString();
}

// nested(2, "0") gives [[0]]; with an empty inner part it gives nothing but empty arrays.
QByteArray nested(int depth, const QByteArray &inner)
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// Random reply bodies: mostly what a device could send, with every awkward form a number or
// a member can take, and a share damaged into something that is not JSON. `clean` tells
// whether the body is plain JSON that simdjson must read by itself, without QJsonDocument.
class BodyGenerator
{
public:
    // A fixed seed makes the sequence of bodies repeatable, so the body index in a failure message
    // names the same body on every run.
    explicit BodyGenerator(quint64 seed)
        : rng(seed)
    {}

    QByteArray series(bool *clean)
    {
        *clean = true;
        // Usually 0 to 8 samples, and one time in ten up to 300; both columns start from the same
        // n, so most bodies are usable series.
        const int n = chance(0.1) ? pick(300) : pick(8);
        QList<QPair<QByteArray, QByteArray>> members;
        // Each expected member is left out 8% of the time.
        if (!chance(0.08))
            members.append({spell("data"), column(n, clean)});
        if (!chance(0.08))
            members.append({spell("timestamp"), column(n, clean)});
        return object(members, {"data", "timestamp"}, clean);
    }

    QByteArray points(bool *clean)
    {
        *clean = true;
        const int n = chance(0.1) ? pick(300) : pick(8);
        QList<QPair<QByteArray, QByteArray>> members;
        for (const char *name : {"time", "latitude", "longitude"}) {
            if (!chance(0.06))
                members.append({spell(name), column(n, clean)});
        }
        return object(members, {"time", "latitude", "longitude"}, clean);
    }

private:
    // Returns 0 to n inclusive, so pick(8) has nine outcomes.
    int pick(int n) { return int(rng() % quint64(n + 1)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    template <typename T> T oneOf(const QList<T> &list)
    {
        // pick(size - 1) gives 0 to size - 1, which covers every valid index.
        return list.at(pick(int(list.size()) - 1));
    }

    QByteArray space()
    {
        // 85% of separators are empty; the rest are one of several whitespace runs that JSON
        // allows.
        if (!chance(0.15))
            return QByteArray();
        return oneOf<QByteArray>({" ", "\n", "\t", "\r\n", "  \n\t "});
    }

    // A member name, sometimes spelled with escapes or as a near miss.
    QByteArray spell(const QByteArray &name)
    {
        if (chance(0.03))
            return "\\u00" + QByteArray::number(uchar(name.at(0)), 16) + name.mid(1);
        if (chance(0.02))
            return name.toUpper();
        if (chance(0.01))
            return name + "\\u0000";
        return name;
    }

    QByteArray column(int n, bool *clean)
    {
        // 6% of columns are not arrays at all.
        if (chance(0.06))
            return other(1, clean);
        // 10% of columns are one shorter than n, equal to it or one longer (pick(2) - 1 is -1, 0
        // or 1), never below zero, which makes length mismatches.
        const int length = chance(0.1) ? std::max(0, n + pick(2) - 1) : n;
        QByteArray out = "[" + space();
        for (int i = 0; i < length; ++i) {
            if (i)
                out += space() + "," + space();
            out += chance(0.08) ? other(2, clean) : number(clean);
        }
        return out + space() + "]";
    }

    QByteArray number(bool *clean)
    {
        // The forms QJsonDocument reads differently or refuses are rare, so that most
        // bodies get through whole.
        const int form = chance(0.015) ? 20 + pick(2) : pick(8);
        switch (form) {
        case 0:
            // Integers in [-2000000000, 1999999999].
            return QByteArray::number(qint64(rng() % 4000000000ULL) - 2000000000);
        case 1:
            return QByteArray::number(1797000000 + pick(100000));
        case 2:
            // Values with two decimals, from -10000.00 to 9999.99.
            return QByteArray::number(double(qint64(rng() % 2000000)) / 100 - 10000, 'f', 2);
        case 3: {
            // Any finite double, written the shortest way that reads back.
            double d = 0;
            // Random 64-bit patterns reinterpreted as doubles, drawn again whenever the pattern is
            // an infinity or a NaN.
            do {
                const quint64 b = rng();
                std::memcpy(&d, &b, sizeof d);
            } while (!std::isfinite(d));
            return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        }
        case 4:
            // Between 1 and 17 significant digits, so many values are rounded to short forms.
            return QByteArray::number(std::uniform_real_distribution<double>(-1e6, 1e6)(rng), 'g',
                                      pick(16) + 1);
        case 5:
            return oneOf<QByteArray>(
                {"-0", "-0.0", "0", "0.0", "-0e0", "-0E-7", "0e999", "-0.000"});
        case 6:
            return oneOf<QByteArray>(
                {"1e308", "-1e308", "1.7976931348623157e308", "-1.7976931348623157E+308", "5e-324",
                 "2.2250738585072014e-308", "4.9406564584124654e-324", "1E+2", "1e-2",
                 "9007199254740993", "-9223372036854775808", "18446744073709551616",
                 "123456789012345678901234567890", "2147483648", "4102444800"});
        case 7: {
            // More digits than a double holds.
            QByteArray digits = QByteArray::number(pick(9) + 1);
            // A leading 1 to 10 followed by 15 to 45 random digits.
            for (int i = pick(30) + 15; i > 0; --i)
                digits += char('0' + pick(9));
            // Half of them get a decimal point, inserted at position 1 to size - 1, so it is never
            // the first or last character.
            return chance(0.5) ? digits : digits.insert(pick(int(digits.size()) - 2) + 1, '.');
        }
        case 20: {
            // A fraction below 1 with many digits, which simdjson 3.0 misreads.
            QByteArray digits = "0." + QByteArray(pick(3), '0');
            for (int i = pick(30) + 15; i > 0; --i)
                digits += char('0' + pick(9));
            *clean = false;
            return chance(0.3) ? "-" + digits : digits;
        }
        case 21:
            *clean = false;
            return oneOf<QByteArray>(
                {"1e-400", "-2e-324", "1e400", "-1.8e308", "1e0000000000000000000001", "0.1e-330"});
        case 22:
            *clean = false;
            return oneOf<QByteArray>({"1.", "1.e5", "-", "+1", ".5", "01", "-01", "1e", "1e+",
                                      "NaN", "Infinity", "-Infinity", "0x10", "1_000", "- 1",
                                      "1.5.5"});
        default:
            return QByteArray::number(pick(1000) - 500) + "." + QByteArray::number(pick(99));
        }
    }

    QByteArray string(bool *clean)
    {
        // Case 5 is reached both through the 5% branch and when pick(7) lands on 5; 6 and 7 fall
        // to the default. Cases 0 to 4 are valid JSON strings, escapes included, and leave the
        // body plain.
        switch (chance(0.05) ? 5 : pick(7)) {
        case 0:
            return "\"\"";
        case 1:
            return "\"12.5\"";
        case 2:
            return "\"Двигатель \\\"№3\\\"\"";
        case 3:
            return "\"\\n\\t\\\\\\/\\b\\f\\r\\u0041\\u00e9\\ud83d\\ude00\"";
        case 4:
            return "\"\xF0\x9F\x98\x80 \xEF\xBF\xBE \xF4\x8F\xBF\xBF\"";
        case 5:
            *clean = false;
            return oneOf<QByteArray>({"\"\\ud800\"", "\"\\q\"", "\"a\x01b\"", "\"tab\there\"",
                                      "\"\\U0041\"", "\"\\u00g1\"", "\"\xC0\xAF\"",
                                      "\"\xED\xA0\x80\""});
        default:
            return "\"s" + QByteArray::number(pick(1000)) + "\"";
        }
    }

    // Anything but a number: strings, literals, arrays and objects.
    QByteArray other(int depth, bool *clean)
    {
        // Past depth 4 only literals and strings are picked (pick(4) is 0 to 4), which bounds the
        // recursion of arrays and objects.
        switch (pick(depth > 4 ? 4 : 8)) {
        case 0:
            return "null";
        case 1:
            return "true";
        case 2:
            return "false";
        case 3:
        case 4:
            return string(clean);
        case 5: {
            QByteArray out = "[";
            for (int i = pick(3); i > 0; --i)
                out += (out.size() > 1 ? "," : "") +
                       (chance(0.5) ? number(clean) : other(depth + 1, clean));
            return out + "]";
        }
        case 6: {
            QByteArray out = "{";
            for (int i = pick(3); i > 0; --i)
                out += QByteArray(out.size() > 1 ? "," : "") + "\"" +
                       oneOf<QByteArray>({"data", "k", "", "time"}) + "\":" + space() +
                       (chance(0.5) ? number(clean) : other(depth + 1, clean));
            return out + "}";
        }
        case 7:
            // One time in five, an array nested 1000 to 1040 deep, near the 1024-level depth
            // probed by the written rows; such bodies are not marked plain.
            if (chance(0.2)) {
                *clean = false;
                return nested(1000 + pick(40), "1");
            }
            // Otherwise 1 to 31 levels around nothing or a single 0.
            return nested(pick(30) + 1, chance(0.5) ? "" : "0");
        default:
            if (chance(0.5))
                return oneOf<QByteArray>({"{}", "[]"});
            *clean = false;
            return oneOf<QByteArray>({"nul", "tru", "fals", "True", "none"});
        }
    }

    QByteArray object(QList<QPair<QByteArray, QByteArray>> members, const QList<QByteArray> &names,
                      bool *clean)
    {
        // Other members, repeated members (the last counts) and any order.
        for (int i = pick(2); i > 0; --i)
            members.append({oneOf<QByteArray>({"error", "other", "Data", ""}), other(1, clean)});
        // One time in ten, a second copy of an expected member, either a short column or a
        // non-array, so repeated members are tried both ways.
        if (chance(0.1))
            members.append({oneOf(names), chance(0.5) ? column(pick(4), clean) : other(1, clean)});
        // Shuffling with the same engine keeps the body determined by the seed.
        std::shuffle(members.begin(), members.end(), rng);

        QByteArray body = space() + "{" + space();
        for (qsizetype i = 0; i < members.size(); ++i) {
            if (i)
                body += space() + "," + space();
            body +=
                "\"" + members.at(i).first + "\"" + space() + ":" + space() + members.at(i).second;
        }
        body += space() + "}" + space();
        // 12% of bodies are damaged and marked not plain, whatever they turned into.
        if (chance(0.12)) {
            *clean = false;
            body = damaged(body);
        }
        return body;
    }

    QByteArray damaged(QByteArray body)
    {
        // pick(9) gives 0 to 9, so half the outcomes, 5 to 9, go to the byte edits of the default
        // case.
        switch (pick(9)) {
        case 0:
            // Truncation anywhere, down to nothing.
            return body.left(pick(int(body.size())));
        case 1:
            return body + oneOf<QByteArray>({"x", "{}", ",", QByteArray(1, '\0'), "]"});
        case 2:
            return "\xEF\xBB\xBF" + body;
        case 3:
            // Whole replacements: empty text, whitespace, other JSON types, the object wrapped in
            // an array, or an HTML page.
            return oneOf<QByteArray>(
                {"", " ", "[]", "null", "42", "\"text\"", "[" + body + "]", "<html>503</html>"});
        case 4: {
            // Up to 40 random bytes.
            QByteArray noise(pick(40), '\0');
            for (char &c : noise)
                c = char(rng() % 256);
            return noise;
        }
        default: {
            // One to three edits, stopping early once the body is empty so that pick is never
            // asked for a range below zero, which would take rng() modulo zero.
            for (int edits = pick(2) + 1; edits > 0 && !body.isEmpty(); --edits) {
                const int at = pick(int(body.size()) - 1);
                static const QByteArray stray =
                    QByteArray("{}[],:\"\\ 0123456789eE.-+tfnul\x01\xff") + QByteArray(1, '\0');
                const char c = stray.at(pick(int(stray.size()) - 1));
                // Each edit removes, inserts or overwrites one byte, using a character from stray.
                switch (pick(2)) {
                case 0:
                    body.remove(at, 1);
                    break;
                case 1:
                    body.insert(at, c);
                    break;
                default:
                    body[at] = c;
                }
            }
            return body;
        }
        }
    }

    std::mt19937_64 rng;
};

} // namespace

void TestSeriesReader::series_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("whole values") << QByteArray(
        R"({"data":[5,7],"timestamp":[1700000000,1700000005]})");
    QTest::newRow("fractions and late times") << QByteArray(
        R"({"data":[2.5,7.0,-0.125,812.47],"timestamp":[1,2147483648,4102444800,1e10]})");
    QTest::newRow("negative zeros") << QByteArray(
        R"({"data":[-0,-0.0,-0e0,-0E-5,-0.000e5,0e400,-0e999999],"timestamp":[1,2,3,4,5,6,7]})");
    QTest::newRow("largest and smallest") << QByteArray(
        R"({"data":[1e308,-1e308,1.7976931348623157e308,5e-324,2.2250738585072011e-308,4.9406564584124654e-324],"timestamp":[1,2,3,4,5,6]})");
    QTest::newRow("underflow") << QByteArray(R"({"data":[1e-400],"timestamp":[1]})");
    QTest::newRow("negative underflow") << QByteArray(R"({"data":[-2e-324],"timestamp":[1]})");
    QTest::newRow("overflow") << QByteArray(R"({"data":[1.7976931348623159e308],"timestamp":[1]})");
    QTest::newRow("integers past 2^53 and 2^64") << QByteArray(
        R"({"data":[9007199254740993,-9223372036854775808,18446744073709551616,123456789012345678901234567890],"timestamp":[1,2,3,4]})");
    QTest::newRow("long fraction") << QByteArray(
        R"({"data":[0.1000000000000000055511151231257827021181583404541015625,-0.12345678901234567890123],"timestamp":[1,2]})");
    QTest::newRow("long mantissa") << QByteArray(
        R"({"data":[1.00000000000000011102230246251565404236316680908203125,12345678901234567890.5],"timestamp":[1,2]})");
    QTest::newRow("exponent spellings")
        << QByteArray(R"({"data":[1E+2,1e-2,1.5E3,1e0000000000000000001],"timestamp":[1,2,3,4]})");
    QTest::newRow("twenty exponent digits")
        << QByteArray(R"({"data":[1e00000000000000000001],"timestamp":[1]})");
    QTest::newRow("non-numbers") << QByteArray(
        R"({"data":["12.5",null,true,false,[1],{"a":1},[],{}],"timestamp":[1,"2",null,{},[[3]],true,"",0]})");
    QTest::newRow("lengths differ") << QByteArray(R"({"data":[1,2,3],"timestamp":[1,2]})");
    QTest::newRow("both empty") << QByteArray(R"({"data":[],"timestamp":[]})");
    QTest::newRow("data missing") << QByteArray(R"({"timestamp":[1]})");
    QTest::newRow("timestamp an object") << QByteArray(R"({"data":[1],"timestamp":{"0":1}})");
    QTest::newRow("data a string") << QByteArray(R"({"data":"1","timestamp":[1]})");
    QTest::newRow("repeated member, last an array")
        << QByteArray(R"({"data":5,"timestamp":[1,2],"data":[3,4]})");
    QTest::newRow("repeated member, last not an array")
        << QByteArray(R"({"data":[3,4],"timestamp":[1,2],"data":null})");
    QTest::newRow("repeated member, longer first")
        << QByteArray(R"({"data":[1,2,3,4],"timestamp":[7,8],"data":[5,6]})");
    QTest::newRow("escaped names") << QByteArray(R"({"d\u0061ta":[1],"timestamp":[2]})");
    QTest::newRow("near-miss names")
        << QByteArray(R"({"Data":[1],"data\u0000":[2],"timestamp":[3]})");
    QTest::newRow("unsorted keys") << QByteArray(R"({"data":[1,2,3],"timestamp":[30,10,10]})");
    QTest::newRow("whitespace everywhere")
        << QByteArray(" \r\n{ \"data\" :\t[ 1 , 2 ] ,\n\"timestamp\" : [ 3 ,4 ] } \n");
    QTest::newRow("other members") << QByteArray(
        R"({"error":"x","data":[1],"meta":{"a":[true,null,"\u00e9\ud83d\ude00"],"b":-0.5e-3},"timestamp":[2]})");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("only whitespace") << QByteArray(" \n");
    QTest::newRow("top-level array") << QByteArray("[]");
    QTest::newRow("top-level scalar") << QByteArray("42");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("truncated") << QByteArray(R"({"data":[1,2],"timestamp":[1,)");
    QTest::newRow("trailing garbage") << QByteArray(R"({"data":[1],"timestamp":[1]} x)");
    QTest::newRow("two objects") << QByteArray(R"({"data":[1],"timestamp":[1]}{})");
    // The explicit length keeps the NUL, giving the 28 bytes of the object plus one; without it
    // the constructor would stop at the NUL.
    QTest::newRow("trailing NUL") << QByteArray(R"({"data":[1],"timestamp":[1]})"
                                                "\0",
                                                29);
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   R"({"data":[1],"timestamp":[1]})");
    QTest::newRow("trailing comma") << QByteArray(R"({"data":[1,],"timestamp":[1]})");
    QTest::newRow("bare fraction point") << QByteArray(R"({"data":[1.,2.e1],"timestamp":[1,2]})");
    QTest::newRow("bad literal elsewhere") << QByteArray(R"({"x":tru,"data":[1],"timestamp":[1]})");
    QTest::newRow("bad number elsewhere") << QByteArray(R"({"x":[01],"data":[1],"timestamp":[1]})");
    QTest::newRow("underflow elsewhere")
        << QByteArray(R"({"x":1e-999,"data":[1],"timestamp":[1]})");
    QTest::newRow("control character in a string")
        << QByteArray("{\"x\":\"a\x01\",\"data\":[1],\"timestamp\":[1]}");
    QTest::newRow("lone surrogate") << QByteArray(R"({"x":"\ud800","data":[1],"timestamp":[1]})");
    QTest::newRow("unknown escape") << QByteArray(R"({"x":"\q","data":[1],"timestamp":[1]})");
    QTest::newRow("bad hex escape") << QByteArray(R"({"x":"\u00g1","data":[1],"timestamp":[1]})");
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"x\":\"\xC0\xAF\",\"data\":[1],\"timestamp\":[1]}");
    QTest::newRow("noncharacter") << QByteArray(
        "{\"x\":\"\xEF\xBF\xBE\",\"data\":[1],\"timestamp\":[1]}");
    // The enclosing object adds one level, so 1023 brackets give 1024 levels here and 1024 give
    // 1025 in the next row.
    QTest::newRow("1024 levels") << QByteArray(R"({"x":)" + nested(1023, "") +
                                               R"(,"data":[1],"timestamp":[1]})");
    QTest::newRow("1025 levels") << QByteArray(R"({"x":)" + nested(1024, "") +
                                               R"(,"data":[1],"timestamp":[1]})");
    // The edges of the one-pass reader of plain bodies, and what it leaves to the full one.
    QTest::newRow("nineteen and twenty digits") << QByteArray(
        R"({"data":[9999999999999999999,1234567890.123456789,0.000000000000000001,12345678901234567890,-0.0000000000000000001],"timestamp":[1,2,3,4,5]})");
    QTest::newRow("mantissas around 2^53") << QByteArray(
        R"({"data":[9007199254740992,9007199254740993,900719925474099.3,-900719925474099.35,1797000000.123456789],"timestamp":[1,2,3,4,5]})");
    QTest::newRow("plain members besides")
        << QByteArray(R"({"n":null,"t":true,"f":false,"s":"a,b]}","x":-12.5,"data":[1,2],)"
                      R"("timestamp":[3,4],"y":0})");
    QTest::newRow("commas in a string") << QByteArray(
        R"({"note":",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,","data":[1],"timestamp":[2]})");
    QTest::newRow("keys first") << QByteArray(R"({"timestamp":[1,2,3],"data":[4.25,5,-6]})");
    QTest::newRow("first column empty") << QByteArray(R"({"data":[],"timestamp":[1]})");
    QTest::newRow("second column longer") << QByteArray(R"({"data":[1],"timestamp":[1,2,3]})");
    QTest::newRow("space inside a column") << QByteArray(R"({"data":[1 2],"timestamp":[1,2]})");
    // 33 counts every byte, including the NUL after the first 1, which would otherwise end the
    // literal.
    QTest::newRow("NUL inside a column")
        << QByteArray("{\"data\":[1\0,2],\"timestamp\":[1,2]}", 33);
    QTest::newRow("literal spelled long")
        << QByteArray(R"({"x":nulls,"data":[1],"timestamp":[2]})");
    // The data column itself holds 1023 nested arrays, so the deep value sits where the reader
    // collects samples.
    QTest::newRow("deep inside data")
        << QByteArray(R"({"data":[)" + nested(1023, "") + R"(],"timestamp":[1]})");
}

void TestSeriesReader::series()
{
    QFETCH(QByteArray, body);
    const QString difference = seriesDifference(body);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestSeriesReader::points_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("points") << QByteArray(
        R"({"time":[1,2],"latitude":[55.75,59.93],"longitude":[37.62,30.36]})");
    QTest::newRow("non-numbers") << QByteArray(
        R"({"time":[1,2,3],"latitude":[55.5,"56",null],"longitude":[[1],2,{}]})");
    QTest::newRow("out of range") << QByteArray(
        R"({"time":[1,2],"latitude":[95,-0],"longitude":[200,-0.0]})");
    QTest::newRow("time of anything")
        << QByteArray(R"({"time":[null,"x",[]],"latitude":[1,2,3],"longitude":[4,5,6]})");
    QTest::newRow("times of every kind")
        << QByteArray(R"({"time":[1709644020,1.5,-0,null,true,{"t":1},4102444800.25],)"
                      R"("latitude":[1,2,3,4,5,6,7],"longitude":[1,2,3,4,5,6,7]})");
    // Which time member counts decides whether the columns match in length; the two readers must
    // agree on it.
    QTest::newRow("repeated time")
        << QByteArray(R"({"time":[1,2],"latitude":[1],"longitude":[3],"time":[7]})");
    QTest::newRow("time one shorter")
        << QByteArray(R"({"time":[1],"latitude":[55,56],"longitude":[37,38]})");
    QTest::newRow("time not an array")
        << QByteArray(R"({"time":2,"latitude":[55],"longitude":[37]})");
    QTest::newRow("longitude missing") << QByteArray(R"({"time":[1],"latitude":[55]})");
    QTest::newRow("all empty") << QByteArray(R"({"time":[],"latitude":[],"longitude":[]})");
    QTest::newRow("repeated member")
        << QByteArray(R"({"time":[1],"latitude":[1,2],"longitude":[3],"latitude":[4]})");
    QTest::newRow("underflow") << QByteArray(R"({"time":[1],"latitude":[1e-400],"longitude":[1]})");
    QTest::newRow("long fraction") << QByteArray(
        R"({"time":[1],"latitude":[0.55751234567890123456789],"longitude":[0.37621234567890123456789]})");
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
    QTest::newRow("top-level array")
        << QByteArray(R"([{"time":[1],"latitude":[1],"longitude":[1]}])");
}

void TestSeriesReader::points()
{
    QFETCH(QByteArray, body);
    const QString difference = pointsDifference(body);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestSeriesReader::generatedSeries()
{
    // A fixed seed keeps every run on the same 12000 bodies.
    BodyGenerator generator(20240315);
    int notObjects = 0;
    int leftToQt = 0;
    int usable = 0;
    int clean = 0;
    for (int i = 0; i < 12000; ++i) {
        bool plain = false;
        const QByteArray body = generator.series(&plain);
        const QString difference = seriesDifference(body);
        QVERIFY2(
            difference.isEmpty(),
            qPrintable(QStringLiteral("body %1: %2\n%3").arg(i).arg(difference, shorten(body))));

        // Plain JSON is read by simdjson itself, not handed to QJsonDocument.
        QByteArray bytes = body;
        PlotData direct;
        // The direct reader alone, with no fallback to QJsonDocument; false means the body would
        // be handed over to it.
        const bool read = seriesreader::readSeriesDirect(bytes, &direct);
        QVERIFY2(
            read || !plain,
            qPrintable(
                QStringLiteral("body %1 left to QJsonDocument\n%2").arg(i).arg(shorten(body))));
        QJsonObject reply;
        const bool object = qjsonseries::parse(body, &reply);
        notObjects += object ? 0 : 1;
        // Objects that the direct reader declined are the bodies left to QJsonDocument.
        leftToQt += object && !read ? 1 : 0;
        usable += direct.points.isEmpty() ? 0 : 1;
        clean += plain ? 1 : 0;
    }
    // The counts are printed so coverage can be seen; the check below fails if the generator stops
    // producing enough of each kind.
    qInfo("%d not objects, %d left to QJsonDocument, %d usable series, %d plain", notObjects,
          leftToQt, usable, clean);
    // The bodies cover every outcome in good measure.
    QVERIFY(notObjects > 1000 && leftToQt > 100 && usable > 2500 && clean > 3000 && clean < 11000);
}

void TestSeriesReader::generatedPoints()
{
    // A different fixed seed gives the 10000 track bodies.
    BodyGenerator generator(77031);
    int notObjects = 0;
    int leftToQt = 0;
    int usable = 0;
    int clean = 0;
    for (int i = 0; i < 10000; ++i) {
        bool plain = false;
        const QByteArray body = generator.points(&plain);
        const QString difference = pointsDifference(body);
        QVERIFY2(
            difference.isEmpty(),
            qPrintable(QStringLiteral("body %1: %2\n%3").arg(i).arg(difference, shorten(body))));

        QByteArray bytes = body;
        QVariantList direct;
        const bool read = seriesreader::readPointsDirect(bytes, &direct);
        QVERIFY2(
            read || !plain,
            qPrintable(
                QStringLiteral("body %1 left to QJsonDocument\n%2").arg(i).arg(shorten(body))));
        QJsonObject reply;
        const bool object = qjsonseries::parse(body, &reply);
        notObjects += object ? 0 : 1;
        leftToQt += object && !read ? 1 : 0;
        usable += direct.isEmpty() ? 0 : 1;
        clean += plain ? 1 : 0;
    }
    qInfo("%d not objects, %d left to QJsonDocument, %d usable tracks, %d plain", notObjects,
          leftToQt, usable, clean);
    QVERIFY(notObjects > 1000 && leftToQt > 100 && usable > 1500 && clean > 2500 && clean < 9500);
}

void TestSeriesReader::bodyKeepsItsBytes()
{
    // The padding simdjson needs goes into the buffer's spare room; the body reads the same
    // afterwards, whether or not the buffer had that room.
    const QByteArray text = R"({"data":[1.5],"timestamp":[1700000000]})";
    // squeeze leaves no spare capacity, so the padding cannot fit in place.
    QByteArray tight = text;
    tight.squeeze();
    QByteArray roomy = text;
    // 4096 bytes of capacity, far more than the body plus any padding.
    roomy.reserve(4096);
    // The data pointer, taken before the read, shows whether the reader moved the buffer.
    const char *roomyBuffer = roomy.constData();
    for (QByteArray *body : {&tight, &roomy}) {
        PlotData series;
        QVERIFY(seriesreader::readSeries(*body, &series));
        QCOMPARE(*body, text);
        // The byte at size() must still be the terminating NUL, so no padding is left visible past
        // the end.
        QCOMPARE(body->constData()[body->size()], '\0');
        QCOMPARE(series.points.size(), 1);
    }
    // Not copied when the buffer had the room.
    QCOMPARE(roomy.constData(), roomyBuffer);
}

namespace {
// A well-formed reply of zeros: two bytes a number, sixteen bytes a sample once read.
QByteArray denseSeries(qint64 samples)
{
    QByteArray zeros;
    zeros.reserve(2 * samples);
    for (qint64 i = 0; i < samples; ++i)
        zeros.append(i ? ",0" : "0");
    return "{\"data\":[" + zeros + "],\"timestamp\":[" + zeros + "]}";
}
} // namespace

// After a large body, what stays in use is the points the chart keeps, not the parser's
// buffers sized for that body.
void TestSeriesReader::largeParseGivesMemoryBack()
{
#if defined(TARN_SANITIZE_BUILD)
    const qint64 samples = 1 << 20;
#else
    const qint64 samples = 4 << 20;
#endif
    // 4 Mi samples make a body of about 16 MiB and 64 MiB of 16-byte points.
    QByteArray body = denseSeries(samples);
    // With the room for the padding, as the client hands it over.
    body.reserve(body.size() + 64);
    // Heap use is measured as a difference, so only memory the read still holds afterwards counts.
    const qint64 before = procmem::heapInUseBytes();
    if (before < 0)
        QSKIP("no count of the heap in use here");
    PlotData series;
    QVERIFY(seriesreader::readSeries(body, &series));
    QCOMPARE(series.points.size(), samples);
    const qint64 after = procmem::heapInUseBytes() - before;
    const qint64 points = samples * qint64(sizeof(QCPGraphData));
    std::printf("  %lld MiB dense body: %lld MiB still in use after the call, points %lld MiB\n",
                qint64(body.size()) >> 20, after >> 20, points >> 20);
    // At most 10% above the points themselves, about 70 MiB for 4 Mi samples, which leaves no room
    // for a kept buffer the size of the 16 MiB body.
    QVERIFY2(after <= points + points / 10, qPrintable(QString::number(after >> 20)));
}

// Memory that cannot be had is a refused body, never the end of the program. A child
// process reads a dense body under an address-space limit far below what reading it takes.
void TestSeriesReader::allocationFailureIsARefusal()
{
#if defined(TARN_SANITIZE_BUILD)
    QSKIP("the sanitizer reserves more address space than any limit here would leave");
#else
    // 8 Mi samples need 128 MiB of points.
    const qint64 samples = 8 << 20;
    QByteArray body = denseSeries(samples);
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // The child leaves only through _exit, so neither Qt's cleanup nor the test framework's
    // reporting runs a second time.
    if (child == 0) {
        // An exception nobody catches ends the child plainly, past the test framework's
        // crash handler.
        std::set_terminate([] { _exit(134); });
        // VmSize is the process's current address-space size in kB, hence the factor of 1024
        // below.
        const qint64 size = procmem::statusField(QStringLiteral("self"), "VmSize");
        // Room for a quarter of the points, and nothing for the parser's index.
        const rlim_t limit = rlim_t(size) * 1024 + rlim_t(samples) * 4;
        const struct rlimit bound{limit, limit};
        // Exit code 3 tells the parent that the limit could not be set.
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            _exit(3);
        PlotData series;
        QString refusal;
        const bool read = seriesreader::readSeries(body, &series, &refusal);
        // 0 only for a clean refusal: read returned false, a reason was given and no points were
        // left; anything else exits with 2.
        _exit(!read && !refusal.isEmpty() && series.points.isEmpty() ? 0 : 2);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A child ended by a signal fails here with the signal's number; the terminate handler instead
    // ends it normally with a nonzero status, which the next check catches.
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1")
                                               .arg(WIFSIGNALED(status) ? WTERMSIG(status) : -1)));
    QCOMPARE(WEXITSTATUS(status), 0);
#endif
}

QTEST_MAIN(TestSeriesReader)
#include "tst_seriesreader.moc"
