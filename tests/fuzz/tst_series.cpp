// The value series and geo point readers on hostile replies: no crash or stall; they accept
// exactly the bodies that are JSON objects; a series keeps one point per value only when
// its values and keys agree in length, and only finite numbers (the charts take its minimum
// and maximum); a track keeps its points, as coordinates, only when its three arrays agree.
#include "api/plotdata.h"
#include "api/seriesreader.h"
#include "tests/support/fuzzkit.h"
#include "tests/support/testpaths.h"

#include <QGeoCoordinate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>

class FuzzSeries : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// A JSON array member's length, or -1 when the member is missing or no array.
qsizetype arrayLength(const QJsonObject &reply, const char *key)
{
    const QJsonValue value = reply.value(QLatin1String(key));
    return value.isArray() ? value.toArray().size() : -1;
}

QString checkSeries(const QByteArray &bytes)
{
    // What QJsonDocument makes of the same bytes is the reference: the readers must accept
    // exactly the bodies it reads as an object and keep points only when the arrays agree.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();
    const QJsonObject reply = isObject ? document.object() : QJsonObject();

    QByteArray body = bytes;
    PlotData series;
    const bool seriesRead = fuzzkit::timed([&] { return seriesreader::readSeries(body, &series); });
    if (seriesRead != isObject)
        return QStringLiteral("series body %1 although it is %2")
            .arg(seriesRead ? "accepted" : "refused", isObject ? "an object" : "no object");
    if (body.left(bytes.size()) != bytes)
        return QStringLiteral("the series reader changed the body");
    const qsizetype values = arrayLength(reply, "data");
    const qsizetype keys = arrayLength(reply, "timestamp");
    const qsizetype wantPoints = values >= 0 && values == keys ? values : 0;
    if (series.points.size() != wantPoints)
        return QStringLiteral("%1 points from %2 values and %3 keys")
            .arg(series.points.size())
            .arg(values)
            .arg(keys);
    // The charts take the minimum and maximum of keys and values.
    for (qsizetype i = 0; i < series.points.size(); ++i)
        if (!std::isfinite(series.points.at(i).key) || !std::isfinite(series.points.at(i).value))
            return QStringLiteral("point %1 is not finite").arg(i);

    body = bytes;
    QVariantList points;
    const bool pointsRead = fuzzkit::timed([&] { return seriesreader::readPoints(body, &points); });
    if (pointsRead != isObject)
        return QStringLiteral("track body %1 although it is %2")
            .arg(pointsRead ? "accepted" : "refused", isObject ? "an object" : "no object");
    const qsizetype times = arrayLength(reply, "time");
    const qsizetype lats = arrayLength(reply, "latitude");
    const qsizetype lons = arrayLength(reply, "longitude");
    const qsizetype want = times >= 0 && times == lats && lats == lons ? times : 0;
    if (points.size() != want)
        return QStringLiteral("%1 points, expected %2").arg(points.size()).arg(want);
    // Out-of-range values make invalid coordinates, which the map scene is left to skip.
    for (const QVariant &p : points)
        if (p.metaType() != QMetaType::fromType<QGeoCoordinate>())
            return QStringLiteral("a point that is no coordinate");
    return {};
}
} // namespace

void FuzzSeries::hostileReplies()
{
    const QJsonObject tree = fuzzkit::simulatorReply("GET", "/data/getDeviceSensorsTree");
    const QJsonObject groups = tree.value("groups").toObject();
    QVERIFY(!groups.isEmpty());
    QString group;
    QString sensor;
    for (auto g = groups.constBegin(); g != groups.constEnd() && sensor.isEmpty(); ++g) {
        for (const QString &key : g.value().toObject().value("sensors").toObject().keys()) {
            if (!g.key().startsWith('*') && !key.startsWith('*')) {
                group = g.key();
                sensor = key;
                break;
            }
        }
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<QJsonObject> valid;
    valid.append(fuzzkit::simulatorReply(
        "POST", "/data/getDeviceSensorData",
        {{"start", now - 600}, {"end", now}, {"sensor", group + '/' + sensor}}));
    valid.append(fuzzkit::simulatorReply("POST", "/data/geo/getPoints",
                                         {{"start_time", now - 600}, {"end_time", now}}));
    QVERIFY(!valid.first().value("data").toArray().isEmpty());
    QVERIFY(!valid.last().value("latitude").toArray().isEmpty());
    // One reply holding both, so that mutations can mix them.
    QJsonObject both = valid.first();
    for (auto it = valid.last().constBegin(); it != valid.last().constEnd(); ++it)
        both.insert(it.key(), it.value());
    valid.append(both);

    fuzzkit::Campaign campaign("series", testpaths::sourceDir() + QStringLiteral("/tests/fuzz/corpus/series"));
    campaign.run(valid, fuzzkit::inputsPerRun(), checkSeries);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSeries)
#include "tst_series.moc"
