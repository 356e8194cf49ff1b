/*
 * Inputs for fuzzing a reply reader are built here, and a check runs on each. Generator, seeded
 * once, derives every input from a list of valid reply objects. Most inputs mutate a random sample
 * by picking a random path in its JSON tree and rewriting it through edit; the rest are random
 * bytes, token soup, damaged text, non-objects or large replies. Campaign first replays the *.json
 * files in its corpus folder, then runs fresh inputs, and runOne keeps each input on disk while
 * its check runs, times it, and saves one file per new way of failing. The free helpers compare
 * JSON values exactly and describe where two differ.
 */
#include "tests/support/fuzzkit.h"

#include "tools/devicesim/deviceapi.h"
#include "tools/devicesim/devicemodel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>

namespace fuzzkit {
namespace {

// Inputs of at least this many bytes are exempt from the slowness check in runOne.
constexpr qint64 kOneMiB = 1024 * 1024;
#ifdef TARN_SANITIZE_BUILD
// The sanitizers make every byte several times dearer: smaller large inputs, more of them.
constexpr int kLargeMin = 64 * 1024;
constexpr int kLargeMax = 512 * 1024;
constexpr int kLargePerMille = 10;
constexpr int kLongText = 50000;
#else
// Out of the 1000 rolls in next, this many give a large input.
constexpr int kLargePerMille = 25;
constexpr int kLargeMin = 256 * 1024;
constexpr int kLargeMax = 3 * 1024 * 1024;
// The length limit of oddString's long text. One long text in four lies between a quarter of it
// and it.
constexpr int kLongText = 400000;
#endif
// A reader call on an input under 1 MiB. The sanitizers slow everything down several
// times over, so there only a call far over the limit counts as too slow.
#ifdef TARN_SANITIZE_BUILD
constexpr qint64 kSlowNs = 20'000'000'000;
#else
// Compared with nanoseconds from QElapsedTimer, so 2e9 is two seconds.
constexpr qint64 kSlowNs = 2'000'000'000;
#endif

// Time spent in reader calls of the current input (see timed()); -1 when the check times
// nothing itself.
qint64 readerNs = -1;

quint64 seedFromEnvironment()
{
    bool ok = false;
    // A value that does not parse as an unsigned number falls back to the clock. The seed printed
    // in the summary is what repeats a run.
    const quint64 fromEnv = qEnvironmentVariable("TARN_FUZZ_SEED").toULongLong(&ok);
    if (ok)
        return fromEnv;
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

QString hashName(const QByteArray &bytes)
{
    // The first 12 hex digits of the SHA-1 name a file by its content, so an input that comes back
    // is written under the same name.
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));
}

// ---- paths into a JSON tree: each step a member name or an array index.
struct Step
{
    QString key;
    // -1 marks a member step, whose name is in key.
    qsizetype index = -1; // >= 0 for an array element
};
using Path = QList<Step>;

// A random place in the tree: a random child at each level, going deeper two times in
// three. Empty when the value has no children.
Path randomPath(const QJsonValue &root, QRandomGenerator &rng)
{
    Path path;
    QJsonValue v = root;
    for (;;) {
        // An empty object or array ends the walk like a scalar, since there is nothing to step
        // into.
        if (v.isObject() && !v.toObject().isEmpty()) {
            const QJsonObject o = v.toObject();
            // QJsonObject iterators are random-access, so the chosen member is reached without
            // walking the object.
            auto it = o.constBegin() + rng.bounded(int(o.size()));
            path.append({it.key(), -1});
            v = it.value();
        } else if (v.isArray() && !v.toArray().isEmpty()) {
            const QJsonArray a = v.toArray();
            const qsizetype i = rng.bounded(int(a.size()));
            path.append({QString(), i});
            v = a.at(i);
        } else {
            return path;
        }
        // A one-in-three stop after each step: in a deep tree a path has one step a third of the
        // time, two steps two ninths of the time, and so on.
        if (rng.bounded(3) == 0)
            return path;
    }
}

// Replaces (or, when `remove`, drops) the value at `path`.
QJsonValue edit(const QJsonValue &value, const Path &path, int at,
                const std::function<QJsonValue(const QJsonValue &)> &change, bool remove)
{
    // The tree is rebuilt copy by copy: each level is taken out, changed below and put back, since
    // a child of a QJsonValue can't be edited in place.
    const Step &step = path.at(at);
    const bool last = at == path.size() - 1;
    if (step.index < 0) {
        QJsonObject o = value.toObject();
        if (last && remove)
            o.remove(step.key);
        else
            o.insert(step.key, last ? change(o.value(step.key))
                                    : edit(o.value(step.key), path, at + 1, change, remove));
        return o;
    }
    QJsonArray a = value.toArray();
    // An index past the end leaves the array unchanged, for example when the value here is not an
    // array and so reads as empty.
    if (step.index >= a.size())
        return a;
    if (last && remove)
        a.removeAt(step.index);
    else
        a.replace(step.index, last ? change(a.at(step.index))
                                   : edit(a.at(step.index), path, at + 1, change, remove));
    return a;
}

QString variantOfKey(const QString &key, QRandomGenerator &rng)
{
    // Six near-misses of a key: lower case, a trailing space, empty, one character swapped for a
    // look-alike letter, doubled, or cut to a prefix.
    switch (rng.bounded(6)) {
    case 0:
        return key.toLower();
    case 1:
        return key + QLatin1Char(' ');
    case 2:
        return QString();
    case 3: {
        QString k = key;
        if (!k.isEmpty())
            k[rng.bounded(int(k.size()))] = QChar(0x0410); // Cyrillic A
        return k;
    }
    case 4:
        return key + key;
    default:
        // bounded(n + 1) allows the full length, so "time" can give anything from "" to "time"
        // itself.
        return key.left(int(rng.bounded(int(key.size()) + 1)));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
Generator::Generator(quint64 seed)
    : rng(quint32(seed ^ (seed >> 32)))
{}

QJsonValue Generator::oddNumber()
{
    static const double specials[] = {
        0.0,
        -0.0,
        1,
        -1,
        0.5,
        -0.5,
        2.5,
        1e-300,
        5e-324,
        1e308,
        -1e308,
        1.7976931348623157e308,
        2147483647.0,
        2147483648.0,
        -2147483648.0,
        -2147483649.0,
        4294967296.0,
        9007199254740991.0,
        9007199254740993.0,
        9.2e18,
        -9.3e18,
        1e19,
        253402300799.0, // last second of year 9999
        253402300800.0, // year 10000
        -62135596800.0, // first second of year 1
        -62135596801.0, // year 0
        1e13,
        -1e13,
        4102444800.0, // 2100
        65535,
        65536,
        -65536,
    };
    // Two draws in five are boundary values from the table. The rest are a full 64-bit integer, a
    // double scaled by a power of ten from -20 to 299, or a small integer.
    switch (rng.bounded(5)) {
    case 0:
    case 1:
        return specials[rng.bounded(int(std::size(specials)))];
    case 2:
        return qint64(rng.generate64());
    case 3:
        return (rng.generateDouble() - 0.5) * std::pow(10.0, rng.bounded(-20, 300));
    default:
        return QJsonValue(qint64(rng.bounded(-100000, 100000)));
    }
}

QString Generator::oddString()
{
    static const QString samples[] = {
        QStringLiteral(u""),
        QStringLiteral(u" "),
        QStringLiteral(u"null"),
        QStringLiteral(u"true"),
        QStringLiteral(u"123"),
        QStringLiteral(u"1e999"),
        QStringLiteral(u"-0"),
        QStringLiteral(u"*SYSTEM"),
        QStringLiteral(u"*VIGIL"),
        QStringLiteral(u"*NAME"),
        QStringLiteral(u"OK"),
        QStringLiteral(u"ok"),
        QStringLiteral(u"Service Unavailable"),
        QStringLiteral(u"{\"isBool\":true}"),
        QStringLiteral(u"{\"isHide\":false,\"isBool\":\"yes\"}"),
        QStringLiteral(u"{\"IP\":\"10.0.0.1\",\"DB_USER\":1}"),
        QStringLiteral(u"[1,2,3]"),
        QStringLiteral(u"{"),
        QStringLiteral(u"Давление масла"),
        QStringLiteral(u"\u202eRTL\u202c"),
        QStringLiteral(u"e\u0301\u0301\u0301"),
        QStringLiteral(u"\U0001F680\U0001F525"),
        QStringLiteral(u"zero\u200dwidth"),
        QStringLiteral(u"quote\" back\\slash"),
        QStringLiteral(u"%s%n%x"),
        QStringLiteral(u"line\nbreak\ttab"),
        // Not at the start: Qt 6.4's JSON writer and reader drop a U+FEFF that opens a
        // string, a loss the console inherits (reported, left to Qt).
        QStringLiteral(u"bom\uFEFF"),
        QStringLiteral(u"\uFFFF\uFFFE"),
    };
    switch (rng.bounded(6)) {
    case 0:
    case 1:
        return samples[rng.bounded(int(std::size(samples)))];
    case 2: { // long text, sometimes very long
        // A quarter of long texts have between kLongText/4 and kLongText characters, the rest
        // between 200 and 4999.
        const int n =
            rng.bounded(4) == 0 ? rng.bounded(kLongText / 4, kLongText) : rng.bounded(200, 5000);
        return QString(n, QChar(u'я'));
    }
    case 3: { // control characters and NUL
        QString s;
        for (int i = 0, n = rng.bounded(1, 40); i < n; ++i)
            s.append(QChar(char16_t(rng.bounded(0, 32))));
        return s;
    }
    case 4: { // random code points of the basic plane and beyond, valid UTF-16
        QString s;
        for (int i = 0, n = rng.bounded(1, 60); i < n; ++i) {
            char32_t c = char32_t(rng.bounded(0x20, 0x10FFFF));
            // A lone surrogate is not valid UTF-16 and is replaced, as is U+FEFF (see the sample
            // above). The upper bound is exclusive, so 0x10FFFF itself never comes up.
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF)
                c = 0xFFFD;
            s.append(QString::fromUcs4(&c, 1));
        }
        return s;
    }
    default:
        return QString::number(rng.generate64());
    }
}

QJsonValue Generator::deepNesting(int depth)
{
    QJsonValue v = oddNumber();
    const bool arrays = rng.bounded(2) == 0;
    for (int i = 0; i < depth; ++i) {
        // With objects chosen, odd levels are still arrays, so a depth of 3 wraps as object,
        // array, object from the inside out.
        if (arrays || (i % 2))
            v = QJsonArray{v};
        else
            v = QJsonObject{{QStringLiteral("d"), v}};
    }
    return v;
}

QJsonValue Generator::oddValue(int depth)
{
    // Past depth 2 only the scalar cases 0 to 5 are drawn, which bounds how deep the containers
    // made here go.
    switch (rng.bounded(depth > 2 ? 6 : 9)) {
    case 0:
        return QJsonValue::Null;
    case 1:
        return rng.bounded(2) == 0;
    case 2:
    case 3:
        return oddNumber();
    case 4:
    case 5:
        return oddString();
    case 6: {
        QJsonArray a;
        for (int i = 0, n = rng.bounded(0, 5); i < n; ++i)
            a.append(oddValue(depth + 1));
        return a;
    }
    case 7: {
        QJsonObject o;
        for (int i = 0, n = rng.bounded(0, 5); i < n; ++i)
            o.insert(oddString().left(20), oddValue(depth + 1));
        return o;
    }
    default:
        return deepNesting(rng.bounded(20, 900));
    }
}

QJsonValue Generator::mutate(const QJsonValue &value)
{
    const Path path = randomPath(value, rng);
    // A value with no children, whether a scalar or an empty container, is replaced by a new
    // one-member object.
    if (path.isEmpty())
        return QJsonObject{{oddString(), oddValue()}};

    switch (rng.bounded(11)) {
    case 0: // a value of another type, or of any type
        return edit(
            value, path, 0, [this](const QJsonValue &) { return oddValue(); }, false);
    case 1:
        return edit(
            value, path, 0, [this](const QJsonValue &) { return oddNumber(); }, false);
    case 2:
        return edit(
            value, path, 0, [this](const QJsonValue &) { return QJsonValue(oddString()); }, false);
    case 3: // a missing member or element
        // edit never calls change when it removes at the last step, so none is given.
        return edit(value, path, 0, {}, true);
    case 4:
        return edit(
            value, path, 0,
            [this](const QJsonValue &) { return deepNesting(rng.bounded(50, 1000)); }, false);
    case 5: // arrays where objects are expected and back
        return edit(
            value, path, 0,
            [](const QJsonValue &v) -> QJsonValue {
                if (v.isArray()) {
                    QJsonObject o;
                    const QJsonArray a = v.toArray();
                    for (qsizetype i = 0; i < a.size(); ++i)
                        o.insert(QString::number(i), a.at(i));
                    return o;
                }
                if (v.isObject()) {
                    QJsonArray a;
                    const QJsonObject o = v.toObject();
                    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
                        a.append(it.value());
                    return a;
                }
                // A scalar is wrapped in a one-element array.
                return QJsonArray{v};
            },
            false);
    case 6: // lengths: arrays cut, grown or repeated; objects given strangers
        return edit(
            value, path, 0,
            [this](const QJsonValue &v) -> QJsonValue {
                if (v.isArray()) {
                    QJsonArray a = v.toArray();
                    switch (rng.bounded(3)) {
                    case 0:
                        // Each removal goes on two times in three, so an array keeps its full
                        // length a third of the time.
                        while (!a.isEmpty() && rng.bounded(3) != 0)
                            a.removeLast();
                        return a;
                    case 1:
                        for (int i = 0, n = rng.bounded(1, 4); i < n; ++i)
                            a.append(a.isEmpty() ? oddValue() : a.at(0));
                        return a;
                    default:
                        for (int i = 0, n = rng.bounded(1, 4); i < n; ++i)
                            a.append(oddValue());
                        return a;
                    }
                }
                // A value that is not an array reads as an empty object here, so a scalar at the
                // path becomes an object of strangers.
                QJsonObject o = v.toObject();
                for (int i = 0, n = rng.bounded(1, 4); i < n; ++i)
                    o.insert(oddString().left(30), oddValue());
                return o;
            },
            false);
    case 7: { // a renamed member
        // An array element has no name to change, so it is removed instead.
        if (path.last().index >= 0)
            return edit(value, path, 0, {}, true);
        const QJsonValue moved = [&] {
            QJsonValue v = value;
            for (const Step &s : path)
                v = s.index >= 0 ? v.toArray().at(s.index) : v.toObject().value(s.key);
            return v;
        }();
        // The value moves: it is removed under its old key, then written under the variant. When
        // the variant equals the old key, the member ends up as it was.
        Path renamed = path;
        renamed.last().key = variantOfKey(path.last().key, rng);
        const QJsonValue without = edit(value, path, 0, {}, true);
        return edit(
            without, renamed, 0, [moved](const QJsonValue &) { return moved; }, false);
    }
    case 8: // JSON inside a string, mutated in turn
        return edit(
            value, path, 0,
            [this](const QJsonValue &v) -> QJsonValue {
                // A string that is not JSON parses to an empty document, which reads as an empty
                // object, and mutate gives it a member. The result goes back into the string as
                // compact text.
                const QJsonDocument inner = QJsonDocument::fromJson(v.toString().toUtf8());
                const QJsonValue root =
                    inner.isArray() ? QJsonValue(inner.array()) : QJsonValue(inner.object());
                const QJsonValue changed = mutate(root);
                return QString::fromUtf8(
                    changed.isArray()
                        ? QJsonDocument(changed.toArray()).toJson(QJsonDocument::Compact)
                        : QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact));
            },
            false);
    case 9: { // a value copied over another place; small ones, or a few mutations in a
              // row would double the reply each time
        QJsonValue copied = value;
        for (const Step &s : path)
            copied = s.index >= 0 ? copied.toArray().at(s.index) : copied.toObject().value(s.key);
        // Example: an array of 40 elements is not copied, and a fresh odd value takes its place.
        if ((copied.isObject() && copied.toObject().size() > 16) ||
            (copied.isArray() && copied.toArray().size() > 16))
            copied = oddValue();
        // The target is a second random path, so the value can land inside itself or over its
        // parent. value has children here, so that path is never empty.
        return edit(
            value, randomPath(value, rng), 0, [copied](const QJsonValue &) { return copied; },
            false);
    }
    default: // an empty container or null
        return edit(
            value, path, 0,
            [this](const QJsonValue &) -> QJsonValue {
                switch (rng.bounded(3)) {
                case 0:
                    return QJsonArray();
                case 1:
                    return QJsonObject();
                default:
                    return QJsonValue::Null;
                }
            },
            false);
    }
}

QByteArray Generator::tokenSoup()
{
    static const char *const tokens[] = {"{",           "}",          "[",
                                         "]",           ",",          ":",
                                         "\"",          "\"a\"",      "true",
                                         "false",       "null",       "0",
                                         "-1",          "1e999",      "1.5",
                                         " ",           "\"\\u",      "\\",
                                         "\"sensors\"", "\"data\"",   "\"timestamp\"",
                                         "\"logs\"",    "\"alarms\"", "\"SENSORS\"",
                                         "\"groups\"",  "\n",         "\xef\xbb\xbf",
                                         "\xff",        "\x00"};
    // The text always opens with a brace, then 1 to 1999 tokens drawn at random follow, so it
    // starts like an object and almost never parses.
    QByteArray out = "{";
    for (int i = 0, n = rng.bounded(1, 2000); i < n; ++i)
        out += tokens[rng.bounded(int(std::size(tokens)))];
    return out;
}

QByteArray Generator::damaged(const QByteArray &valid)
{
    QByteArray out = valid;
    switch (rng.bounded(4)) {
    case 0: // cut off
        // bounded(size + 1) lets the cut fall anywhere from nothing to the whole text.
        out.truncate(rng.bounded(int(out.size()) + 1));
        return out;
    case 1: // a few bytes changed
        for (int i = 0, n = rng.bounded(1, 10); i < n && !out.isEmpty(); ++i)
            out[rng.bounded(int(out.size()))] = char(rng.bounded(256));
        return out;
    case 2: // bytes in and out
        for (int i = 0, n = rng.bounded(1, 10); i < n; ++i) {
            const int at = rng.bounded(int(out.size()) + 1);
            // An insertion may go at the very end, while a removal needs at below the size, so an
            // empty text can only grow.
            if (rng.bounded(2) == 0 && at < out.size())
                out.remove(at, 1);
            else
                out.insert(at, char(rng.bounded(256)));
        }
        return out;
    default: // framing around a valid body
        switch (rng.bounded(4)) {
        case 0:
            return "\xef\xbb\xbf" + out;
        case 1:
            return out + out;
        case 2:
            // From 1 to 99 NUL bytes after the text.
            return out + QByteArray(rng.bounded(1, 100), '\0');
        default:
            return "   \n\t" + out + " \r\n ";
        }
    }
}

QByteArray Generator::big(const QJsonObject &valid)
{
    // The valid reply with its arrays grown far beyond their usual length, or with a long
    // text member: from a quarter of a mebibyte to a few.
    const qint64 target = rng.bounded(kLargeMin, kLargeMax);
    QJsonObject o = valid;
    // One time in three, a single long string member carries the whole size.
    if (rng.bounded(3) == 0) {
        o.insert(QStringLiteral("padding"), QString(int(target), QLatin1Char('p')));
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    qint64 arrays = 0;
    for (const QJsonValue &v : o)
        arrays += v.isArray() && !v.toArray().isEmpty();
    for (auto it = o.begin(); it != o.end(); ++it) {
        QJsonArray a = it.value().toArray();
        if (!it.value().isArray() || a.isEmpty())
            continue;
        const qint64 bytesPerElement =
            std::max<qint64>(1, QJsonDocument(a).toJson(QJsonDocument::Compact).size() / a.size());
        // Example: a target of 600000 bytes, 2 arrays and 100 bytes per element give 3000 elements
        // each.
        const qint64 length = target / arrays / bytesPerElement;
        const QJsonArray seed = a;
        while (a.size() < length)
            a.append(seed.at(a.size() % seed.size()));
        it.value() = a;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray Generator::next(const QList<QJsonObject> &valid, QString *kind)
{
    // A sample is drawn for every input, whichever kind follows, and valid must hold at least one
    // object.
    const QJsonObject sample = valid.at(rng.bounded(int(valid.size())));
    // Out of 1000 rolls: 20 valid, 380 one mutation, 250 several, 70 random bytes, 80 token soup
    // and 150 damaged text. The last 50 are split between non-objects and the top kLargePerMille,
    // which are large.
    const int roll = rng.bounded(1000);
    if (roll < 20) {
        *kind = QStringLiteral("valid");
        return QJsonDocument(sample).toJson(QJsonDocument::Compact);
    }
    if (roll < 400) {
        *kind = QStringLiteral("one mutation");
        return QJsonDocument(mutate(sample).toObject()).toJson(QJsonDocument::Compact);
    }
    if (roll < 650) {
        *kind = QStringLiteral("several mutations");
        QJsonValue v = sample;
        for (int i = 0, n = rng.bounded(2, 7); i < n; ++i)
            v = mutate(v);
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    }
    if (roll < 720) {
        *kind = QStringLiteral("random bytes");
        QByteArray out(rng.bounded(0, 4096), '\0');
        for (char &c : out)
            c = char(rng.bounded(256));
        return out;
    }
    if (roll < 800) {
        *kind = QStringLiteral("token soup");
        return tokenSoup();
    }
    if (roll < 950) {
        *kind = QStringLiteral("damaged text");
        return damaged(
            QJsonDocument(mutate(sample).toObject())
                .toJson(rng.bounded(2) ? QJsonDocument::Compact : QJsonDocument::Indented));
    }
    if (roll < 1000 - kLargePerMille) {
        *kind = QStringLiteral("not an object");
        const QJsonValue v = oddValue();
        if (v.isArray())
            return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        // QJsonDocument writes only containers, so a scalar is written inside an array and the
        // brackets are cut off.
        return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    *kind = QStringLiteral("large");
    return big(sample);
}

// ---------------------------------------------------------------------------------------
QJsonObject replyObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Anything but a parsed object, a top-level array included, gives an empty object.
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object()
                                                                          : QJsonObject();
}

QByteArray text(const QJsonValue &value)
{
    // Wrapped so that scalars serialise too; the brackets are cut off again.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QJsonObject simulatorReply(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    // Function-local statics: the model and API are built on the first call, and every later call
    // reuses them.
    static devicesim::DeviceModel model(1, 1);
    static devicesim::DeviceApi api(model);
    const devicesim::ApiReply reply =
        api.handle(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A status other than 200, or a body that is not an object, gives an empty object.
    return reply.status == 200 ? replyObject(reply.body) : QJsonObject();
}

QHash<QString, QJsonValue> membersOf(const QJsonObject &object)
{
    QHash<QString, QJsonValue> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.insert(it.key(), it.value());
    return members;
}

bool sameJson(const QJsonValue &a, const QJsonValue &b)
{
    // The types are compared first, so null and false, or 0 and false, never count as equal.
    if (a.type() != b.type())
        return false;
    if (a.isObject()) {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        if (x.size() != y.size())
            return false;
        // QJsonObject iterates in sorted key order, so walking both side by side pairs equal keys,
        // and a mismatch at any step means different members.
        for (auto i = x.constBegin(), j = y.constBegin(); i != x.constEnd(); ++i, ++j)
            if (i.key() != j.key() || !sameJson(i.value(), j.value()))
                return false;
        return true;
    }
    if (a.isArray()) {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x.at(i), y.at(i)))
                return false;
        return true;
    }
    // Numbers as written: 0 and -0, or 1 and 1.0 kept apart if Qt keeps them apart.
    return a.isDouble() ? text(a) == text(b) : a == b;
}

QString shown(const QJsonValue &value)
{
    const QByteArray t = text(value);
    // A long value is cut to its first 120 bytes, which can split a multi-byte character.
    return QString::fromUtf8(t.size() > 120 ? t.left(120) + "..." : t);
}

QString whereTheyDiffer(const QJsonValue &a, const QJsonValue &b)
{
    const QByteArray x = text(a);
    const QByteArray y = text(b);
    qsizetype i = 0;
    // i stops at the first differing byte or at the end of the shorter text, and the excerpts
    // start up to 40 bytes before it.
    while (i < x.size() && i < y.size() && x.at(i) == y.at(i))
        ++i;
    const qsizetype from = std::max<qsizetype>(0, i - 40);
    // b's excerpt is printed first, as the text found, and a's as the text wanted.
    return QStringLiteral("at byte %1: ...%2... instead of ...%3...")
        .arg(i)
        .arg(QString::fromUtf8(y.mid(from, 80)), QString::fromUtf8(x.mid(from, 80)));
}

QString firstDifference(const QStringList &actual, const QStringList &expected)
{
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (actual.at(i) != expected.at(i))
            return QStringLiteral("item %1: %2 instead of %3")
                .arg(i)
                .arg(shown(actual.at(i)), shown(expected.at(i)));
    // Reached when the common prefix matches, equal lists included.
    return QStringLiteral("%1 items instead of %2").arg(actual.size()).arg(expected.size());
}

int inputsPerRun()
{
#ifdef TARN_SANITIZE_BUILD
    return 5000;
#else
    return 1500;
#endif
}

// ---------------------------------------------------------------------------------------
Campaign::Campaign(const QString &reader, const QString &corpusDir)
    : reader(reader)
    , corpusDir(corpusDir)
    , seedValue(seedFromEnvironment())
    , gen(seedValue)
{
    // The corpus folder is created up front, so pending and failing inputs can be written into it.
    QDir().mkpath(corpusDir);
}

Campaign::~Campaign() = default;

void addReaderTime(qint64 ns)
{
    // -1 means nothing has been timed yet, so the first call starts from zero and later calls add
    // up.
    readerNs = std::max<qint64>(readerNs, 0) + ns;
}

void Campaign::runOne(const QString &kind, const QByteArray &bytes, const Check &check)
{
    // kindOrder keeps the order in which kinds first appear, for the summary.
    if (!perKind.contains(kind))
        kindOrder.append(kind);
    ++perKind[kind];
    const int index = perKind.value(kind);

    // The input waits on disk while it runs: a crash, a sanitizer's report or a time-out
    // ends the process, and the input stays for the next run to replay first.
    const QString pending =
        kind == QLatin1String("kept")
            ? QString()
            : QDir(corpusDir).filePath(QStringLiteral("crash-%1.json").arg(hashName(bytes)));
    // Kept inputs are already in the folder, so no pending copy is made for them. The crash- copy
    // is removed once the check returns.
    if (!pending.isEmpty()) {
        QFile file(pending);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    const auto measure = [&] {
        // The reset lets a check that calls addReaderTime report only its reader calls, while one
        // that does not is timed as a whole.
        readerNs = -1;
        QElapsedTimer clock;
        clock.start();
        QString problem = check(bytes);
        const qint64 whole = clock.nsecsElapsed();
        return std::pair{problem, readerNs >= 0 ? readerNs : whole};
    };
    auto [problem, ns] = measure();
    // Inputs of 1 MiB and more are exempt from the slowness limit.
    if (ns > kSlowNs && bytes.size() < kOneMiB) {
        // Once more, so that a busy machine is not taken for a slow reader.
        ns = std::min(ns, measure().second);
        // A slow run is reported only when the check found nothing else.
        if (ns > kSlowNs && problem.isEmpty())
            problem = QStringLiteral("took %1 ms on %2 bytes").arg(ns / 1000000).arg(bytes.size());
    }
    if (!pending.isEmpty())
        QFile::remove(pending);

    largest = std::max<qint64>(largest, bytes.size());
    nsPerKind[kind] += ns;
    if (ns > slowestNs) {
        slowestNs = ns;
        slowestSize = bytes.size();
        slowestKind = kind;
    }
    if (bytes.size() < kOneMiB && ns > slowestSmallNs) {
        slowestSmallNs = ns;
        slowestSmallSize = bytes.size();
    }

    if (problem.isEmpty())
        return;
    // One input per way of failing is enough to replay a fault; more would only crowd the
    // folder.
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    // Numbers are masked, so "took 2500 ms on 9000 bytes" and "took 3100 ms on 8000 bytes" share
    // the signature "took # ms on # bytes".
    const QString signature = QString(problem).replace(number, QStringLiteral("#"));
    const bool known = failureSignatures.contains(signature);
    failureSignatures.insert(signature);
    QString kept;
    // At most three new failing inputs are saved per campaign. newlyKept only counts once the
    // earlier conditions hold, since && stops at the first false one.
    if (kind != QLatin1String("kept") && !known && ++newlyKept <= 3) {
        const QString file =
            QDir(corpusDir).filePath(QStringLiteral("fail-%1.json").arg(hashName(bytes)));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
        kept = QStringLiteral(", kept as ") + file;
    }
    // Every failure is listed, kept or not, with its problem cut to 500 characters.
    failed.append(QStringLiteral("%1 input #%2 (%3 bytes): %4%5")
                      .arg(kind)
                      .arg(index)
                      .arg(bytes.size())
                      .arg(problem.left(500), kept));
}

void Campaign::run(const QList<QJsonObject> &valid, int count, const Check &check)
{
    // Inputs kept by earlier runs come first.
    const QDir dir(corpusDir);
    // QDir::Name sorts the files, so replays come in the same order every run, and crash- files
    // left by an ended process come before fail- ones.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            runOne(QStringLiteral("kept"), file.readAll(), check);
    }
    for (int i = 0; i < count; ++i) {
        QString kind;
        // Fresh inputs follow the seeded generator, so the same seed gives the same inputs.
        const QByteArray bytes = gen.next(valid, &kind);
        runOne(kind, bytes, check);
    }
}

void Campaign::printSummary() const
{
    int total = 0;
    QStringList kinds;
    for (const QString &k : kindOrder) {
        total += perKind.value(k);
        kinds.append(QStringLiteral("%1 %2 (%3 s)")
                         .arg(k)
                         .arg(perKind.value(k))
                         .arg(double(nsPerKind.value(k)) / 1e9, 0, 'f', 1));
    }
    std::printf("fuzz_%s: seed %llu (TARN_FUZZ_SEED=%llu repeats it), %d inputs\n",
                qPrintable(reader), static_cast<unsigned long long>(seedValue),
                static_cast<unsigned long long>(seedValue), total);
    std::printf("  per kind: %s\n", qPrintable(kinds.join(QStringLiteral(", "))));
    // Times are kept in nanoseconds and shown in milliseconds.
    std::printf("  slowest: %lld bytes (%s) in %.1f ms; slowest under 1 MiB: %lld bytes in %.1f "
                "ms; largest input %lld bytes\n",
                slowestSize, qPrintable(slowestKind), double(slowestNs) / 1e6, slowestSmallSize,
                double(slowestSmallNs) / 1e6, largest);
    std::printf("  failing inputs: %d\n", int(failed.size()));
    for (const QString &f : failed)
        std::printf("    %s\n", qPrintable(f));
    std::fflush(stdout);
}

} // namespace fuzzkit
