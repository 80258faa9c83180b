// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace shared {

// The proxy settings of the environment, read as curl and wget read them.
//
// - The proxy of an http URL is "http_proxy"; of an https URL "https_proxy" (or "HTTPS_PROXY"),
//   then "all_proxy" (or "ALL_PROXY"), then "http_proxy". Upper-case "HTTP_PROXY" is ignored: web
//   servers set it from a request header for the programs they run.
// - A value reads "[scheme://][user[:password]@]host[:port][/]". Scheme "http" (the default) gives
//   an HTTP proxy, "socks5" or "socks5h" a SOCKS 5 proxy; the port defaults to 1080. A scheme the
//   network stack cannot speak (an "https" proxy, for one) or a value without a host means no proxy.
// - "no_proxy" (or "NO_PROXY") lists, separated by commas or blanks, the hosts reached directly:
//   "*" stands for every host; a name covers itself and its sub-domains (a leading "." or "*." is
//   ignored, case does not matter); an IP address covers itself, "address/bits" a network; a
//   ":port" suffix (after "]" for an IPv6 address) narrows an entry to that port.
// - Loopback addresses are proxied like any other unless "no_proxy" names them.
class TEnvironmentProxySettings
{
public:
    using TLookup = std::function<QString(const char* name)>;

    // The settings of the running process's environment, read now.
    static TEnvironmentProxySettings fromEnvironment();
    // The settings from any source of variables (an unset variable reads as empty).
    static TEnvironmentProxySettings fromLookup(const TLookup& lookup);

    // The proxy for a request to the URL; NoProxy for a bypassed host or when none is set.
    QNetworkProxy proxyFor(const QUrl& url) const;
    // Whether "no_proxy" sends requests to this URL's host and port directly.
    bool bypasses(const QUrl& url) const;

private:
    QString m_httpProxy;
    QString m_httpsProxy;
    QString m_allProxy;
    QString m_noProxy;
};

// Turns a proxy variable's value into a proxy; NoProxy for an empty or unusable value.
QNetworkProxy ParseProxyValue(const QString& value);

// The platform's proxy for requests: on Linux the environment's (above; Qt's own reading there
// knows neither ports nor networks in "no_proxy" and never proxies loopback), elsewhere the
// system's configuration as Qt reads it.
class TSystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
};

// The proxy a request to the URL goes through (the first answer of TSystemProxyFactory).
QNetworkProxy SystemProxyForUrl(const QUrl& url);

// Lets the manager ask TSystemProxyFactory for every request (the manager owns the factory).
void UseSystemProxy(QNetworkAccessManager& manager);

} // namespace shared
