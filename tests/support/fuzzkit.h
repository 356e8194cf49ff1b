#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <type_traits>

// Seeded hostile replies for the device readers, and the bookkeeping of a fuzzing run:
// inputs per kind, the slowest input, and failing inputs kept as files that later runs
// replay first.
namespace fuzzkit {

// Builds replies a broken or hostile device could send, starting from valid ones.
class Generator
{
public:
    explicit Generator(quint64 seed);

    QRandomGenerator &random() { return rng; }

    // The bytes of one generated reply; `kind` says how it was made.
    QByteArray next(const QList<QJsonObject> &valid, QString *kind);

    // One structural mutation of `value` at a random place below the top (wrong types,
    // missing members, odd numbers and texts, deep nesting, arrays for objects and back,
    // changed lengths, renamed keys, mutated JSON inside strings).
    QJsonValue mutate(const QJsonValue &value);

    QJsonValue oddValue(int depth = 0);
    QJsonValue oddNumber();
    QString oddString();
    QJsonValue deepNesting(int depth);

private:
    QByteArray tokenSoup();
    QByteArray damaged(const QByteArray &valid);
    QByteArray big(const QJsonObject &valid);

    QRandomGenerator rng;
};

// The reply object the HTTP client hands a reader for these bytes: the top-level object,
// or an empty one when the bytes are not a JSON object.
QJsonObject replyObject(const QByteArray &bytes);

// An object's members by key, found by walking it. QJsonObject's own lookup (Qt 6.4) misses
// a key whose place differs between UTF-16 and code point order (a key from U+E000 to U+FFFF
// next to one above U+FFFF), although the member is there and is written out; checks look
// members up here instead.
QHash<QString, QJsonValue> membersOf(const QJsonObject &object);

// Compact JSON of a value, for messages and byte-for-byte comparisons of small values.
QByteArray text(const QJsonValue &value);
// Whether two values are the same JSON, byte for byte as written, without writing out
// whole containers.
bool sameJson(const QJsonValue &a, const QJsonValue &b);
// The same, cut to a readable length, for messages.
QString shown(const QJsonValue &value);
// Where the compact JSON of two values first differs, with a little context.
QString whereTheyDiffer(const QJsonValue &a, const QJsonValue &b);
// "index i: <a> vs <b>" for the first place where two lists of texts differ.
QString firstDifference(const QStringList &actual, const QStringList &expected);

// A fuzzing run of one reader. `check` returns an empty text when every invariant holds,
// otherwise what failed.
class Campaign
{
public:
    using Check = std::function<QString(const QByteArray &bytes)>;

    // The seed comes from TARN_FUZZ_SEED when set, otherwise from the clock.
    Campaign(const QString &reader, const QString &corpusDir);
    ~Campaign();

    quint64 seed() const { return seedValue; }
    Generator &generator() { return gen; }

    // Replays every kept input of this reader, then runs `count` generated ones.
    void run(const QList<QJsonObject> &valid, int count, const Check &check);
    void runOne(const QString &kind, const QByteArray &bytes, const Check &check);

    int failures() const { return int(failed.size()); }
    QStringList failureReport() const { return failed; }
    void printSummary() const;

private:
    QString reader;
    QString corpusDir;
    quint64 seedValue = 0;
    Generator gen;
    QHash<QString, int> perKind;
    QHash<QString, qint64> nsPerKind; // time in the reader, per kind
    QStringList kindOrder;
    QStringList failed;
    int newlyKept = 0;
    QSet<QString> failureSignatures;
    qint64 slowestNs = -1;
    qint64 slowestSize = 0;
    QString slowestKind;
    qint64 slowestSmallNs = -1; // among inputs under 1 MiB
    qint64 slowestSmallSize = 0;
    qint64 largest = 0;
};

void addReaderTime(qint64 ns);

// Runs one reader call and counts its time as the input's reading time, which the 2 s
// limit applies to. A check that times nothing is timed whole.
template <class Call> auto timed(Call &&call)
{
    QElapsedTimer clock;
    clock.start();
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        addReaderTime(clock.nsecsElapsed());
    } else {
        auto result = call();
        addReaderTime(clock.nsecsElapsed());
        return result;
    }
}

// Inputs per reader: at least 5,000 in the sanitizer round, fewer in the normal one.
int inputsPerRun();

// A reply of the bundled simulator's model to one request (the valid starting points of
// the mutations); an empty object when it answers with an error.
QJsonObject simulatorReply(const QByteArray &method, const QString &path,
                           const QJsonObject &body = {});

} // namespace fuzzkit
