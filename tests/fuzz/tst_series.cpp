// The value series and geo point readers on hostile replies: no crash or stall; a series
// always has keys and values of one length, at least one point, and only finite numbers
// (the charts take its minimum and maximum); a track keeps its points, as coordinates,
// only when its three arrays agree.
#include "api/sensorservice.h"
#include "tests/support/fuzzkit.h"

#include <QGeoCoordinate>
#include <QJsonArray>
#include <QtTest>

#include <cmath>

class FuzzSeries : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplies();
};

namespace {
// The readers as the service runs them on a reply body. (A reader that takes the body's
// bytes itself replaces the parsing here.)
PlotData readSeries(const QByteArray &body)
{
    return SensorService::parseSensorData(fuzzkit::replyObject(body));
}

QVariantList readPoints(const QByteArray &body)
{
    return SensorService::parsePoints(fuzzkit::replyObject(body));
}

QString checkSeries(const QByteArray &bytes)
{
    const PlotData series = fuzzkit::timed([&] { return readSeries(bytes); });
    if (series.X.size() != series.Y.size() || series.X.isEmpty())
        return QStringLiteral("%1 keys, %2 values").arg(series.X.size()).arg(series.Y.size());
    for (qsizetype i = 0; i < series.X.size(); ++i)
        if (!std::isfinite(series.X.at(i)) || !std::isfinite(series.Y.at(i)))
            return QStringLiteral("point %1 is not finite").arg(i);

    const QJsonObject reply = fuzzkit::replyObject(bytes);
    const QVariantList points = fuzzkit::timed([&] { return readPoints(bytes); });
    const QJsonValue time = reply.value("time");
    const QJsonValue lat = reply.value("latitude");
    const QJsonValue lon = reply.value("longitude");
    const bool agree = time.isArray() && lat.isArray() && lon.isArray() &&
                       time.toArray().size() == lat.toArray().size() &&
                       lat.toArray().size() == lon.toArray().size();
    const qsizetype want = agree ? time.toArray().size() : 0;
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

    fuzzkit::Campaign campaign("series", TARN_SOURCE_DIR "/tests/fuzz/corpus/series");
    campaign.run(valid, fuzzkit::inputsPerRun(), checkSeries);
    campaign.printSummary();
    QVERIFY2(campaign.failures() == 0, "failing inputs, listed above");
}

QTEST_GUILESS_MAIN(FuzzSeries)
#include "tst_series.moc"
