#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

// Keeps tests off the public tile server: everything but 127.0.0.1 (the fake device) goes
// to a proxy that refuses connections. Install with
// QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyProxyFactory).
class LocalOnlyProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (query.peerHostName() == QLatin1String("127.0.0.1"))
            return {QNetworkProxy::NoProxy};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
    }
};
