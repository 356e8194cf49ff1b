#pragma once

#include "tests/support/fakedevice.h"
#include "tools/devicesim/recordquery.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>
#include <vector>

// The journal or the incident list of a device, served through a FakeDevice the way the
// device serves it: count and page requests are read with the device simulator's own
// rules (time bounds, level and sensor filters, the order with its ties, page number and
// size). A test changes `entries` between requests, the way a device changes while the
// console reads it.
class FakeList : public QObject
{
    Q_DISABLE_COPY_MOVE(FakeList)
public:
    enum class Kind { Journal, Incidents };

    FakeList(FakeDevice &device, Kind kind);

    // The device's list: journal entries ("time", "threat_level", "sensor_group",
    // "sensor_id", …) or incidents ("start_time", "end_time", …), in any order.
    QJsonArray entries;
    // A device that never answers more than this many entries a page, and pages by the size
    // it answers (0: as many as asked).
    int pageCap = 0;
    // A device that answers a page with entries up to this many seconds after the request's
    // "end_time" (max: one that ignores the bound).
    qint64 endOverrun = 0;
    // A device that answers a page with entries of any age, whatever the request's
    // "start_time".
    bool ignoreStart = false;
    // A device that lists every sensor's entries whatever sensors a request names (one
    // whose tree has lost a sensor that its list still holds).
    bool ignoreSensors = false;
    // Runs when a page request arrives, before it is answered; `request` counts this list's
    // page requests from 1.
    std::function<void(int request, const QJsonObject &body)> beforePage;

    // The entries `body`'s filter matches, in its order (newest first when it names none).
    QJsonArray select(const QJsonObject &body) const;

    QList<QJsonObject> pageBodies() const { return pages; }

private:
    void serve(const FakeDevice::Request &request);
    // `entries` as records and as compact JSON, remade only when `entries` has changed: a
    // benchmark's device must not cost more per page than the console it measures.
    void refresh() const;

    mutable QJsonArray known;
    mutable std::vector<devicesim::Record> records;
    mutable QList<QByteArray> texts;
    mutable bool refreshed = false;

    FakeDevice &device;
    const Kind kind;
    QList<QJsonObject> pages;
};
