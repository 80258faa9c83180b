// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/systemproxy.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QRegularExpression>

namespace shared {

namespace {

// Picks the proxy for a request. The factory turns a query into a URL; on Linux it then reads the
// environment variables, checks the URL against the no_proxy entries and parses the variable that
// fits its scheme, while other platforms ask Qt. Values that are empty or cannot be used end as
// NoProxy, so the request goes out directly.
constexpr quint16 kDefaultProxyPort = 1080;

int effectivePort(const QUrl& url)
{
    if (url.port() >= 0)
        return url.port();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    // No real port equals -1, so an entry that names a port never matches a URL whose port is
    // unknown.
    return -1;
}

QString normalisedHost(QString host)
{
    host = host.toLower();
    // A fully qualified name may end in a dot; without it "example.com." and "example.com" compare
    // equal.
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

// One "no_proxy" entry against a host and port.
bool entryMatches(QString entry, const QString& host, int port)
{
    // Stays -1 when the entry names no port, and the entry then covers every port.
    int entryPort = -1;
    const auto takePort = [&entryPort](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        entryPort = ok ? value : -2; // -2: a port that matches nothing
    };
    if (entry.startsWith(QLatin1Char('['))) {
        const int close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = entry.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            takePort(rest.mid(1));
        else if (!rest.isEmpty())
            return false;
        // For "[::1]:8080" the bracket closes at index 4, which leaves "::1" here and 8080 as the
        // port.
        entry = entry.mid(1, close - 1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
        // Exactly one colon separates a name or IPv4 address from its port. A bare IPv6 address
        // has at least two and is kept whole.
        const int colon = entry.indexOf(QLatin1Char(':'));
        takePort(entry.mid(colon + 1));
        entry = entry.left(colon);
    }
    if (entryPort == -2 || (entryPort >= 0 && entryPort != port))
        return false;

    // Null when the host is a name. Names are not resolved, so address and network entries match
    // only URLs that spell out an address.
    const QHostAddress hostAddress(host);
    if (entry.contains(QLatin1Char('/'))) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        return !hostAddress.isNull() && !subnet.first.isNull() && hostAddress.isInSubnet(subnet);
    }
    const QHostAddress entryAddress(entry);
    // Comparing parsed addresses rather than text lets different spellings of one IPv6 address
    // match.
    if (!entryAddress.isNull())
        return !hostAddress.isNull() && hostAddress.isEqual(entryAddress);

    if (entry.startsWith(QLatin1String("*.")))
        entry = entry.mid(2);
    else if (entry.startsWith(QLatin1Char('.')))
        entry = entry.mid(1);
    entry = normalisedHost(entry);
    if (entry.isEmpty())
        return false;
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

} // namespace

TEnvironmentProxySettings TEnvironmentProxySettings::fromEnvironment()
{
    return fromLookup([](const char* name) { return qEnvironmentVariable(name); });
}

TEnvironmentProxySettings TEnvironmentProxySettings::fromLookup(const TLookup& lookup)
{
    // A lower-case variable that is blank counts as unset and gives way to the upper-case one. A
    // null upper name means there is no such fallback.
    const auto first = [&lookup](const char* lower, const char* upper) {
        const QString value = lookup(lower).trimmed();
        return value.isEmpty() && upper ? lookup(upper).trimmed() : value;
    };
    TEnvironmentProxySettings settings;
    settings.m_httpProxy = first("http_proxy", nullptr);
    settings.m_httpsProxy = first("https_proxy", "HTTPS_PROXY");
    settings.m_allProxy = first("all_proxy", "ALL_PROXY");
    settings.m_noProxy = first("no_proxy", "NO_PROXY");
    return settings;
}

bool TEnvironmentProxySettings::bypasses(const QUrl& url) const
{
    if (m_noProxy.isEmpty())
        return false;
    const QString host = normalisedHost(url.host());
    // Resolved to the scheme's default where the URL has no port, so the entry "example.com:443"
    // also matches an https URL without one.
    const int port = effectivePort(url);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = m_noProxy.split(separators, Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (entry == QLatin1String("*"))
            return true;
        if (entryMatches(entry, host, port))
            return true;
    }
    return false;
}

QNetworkProxy TEnvironmentProxySettings::proxyFor(const QUrl& url) const
{
    if (url.host().isEmpty() || bypasses(url))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QString value;
    if (scheme == QLatin1String("http")) {
        value = m_httpProxy.isEmpty() ? m_allProxy : m_httpProxy;
    } else if (scheme == QLatin1String("https")) {
        value = !m_httpsProxy.isEmpty() ? m_httpsProxy : !m_allProxy.isEmpty() ? m_allProxy : m_httpProxy;
    } else {
        value = m_allProxy;
    }
    return ParseProxyValue(value);
}

QNetworkProxy ParseProxyValue(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (scheme == QLatin1String("http"))
        type = QNetworkProxy::HttpProxy;
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        type = QNetworkProxy::Socks5Proxy;
    else
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const int port = url.port(kDefaultProxyPort);
    // User name and password are percent-decoded, so "p%40ss" in the variable is passed on as
    // "p@ss".
    return QNetworkProxy(type, url.host(), static_cast<quint16>(port), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

QList<QNetworkProxy> TSystemProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    QUrl url = query.url();
    // A query made from a host name and port, as for a plain socket, carries no URL. One is built
    // from its parts so that both kinds take the same path below.
    if (url.host().isEmpty()) {
        url = QUrl();
        url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("http") : query.protocolTag());
        url.setHost(query.peerHostName());
        // Left unset otherwise, so the port is derived from the scheme when no_proxy is checked.
        if (query.peerPort() > 0)
            url.setPort(query.peerPort());
    }
#if defined(Q_OS_LINUX)
    // The environment is read again for each query, so a changed variable counts from the next one
    // on.
    return {TEnvironmentProxySettings::fromEnvironment().proxyFor(url)};
#else
    QNetworkProxyQuery urlQuery(url);
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(urlQuery);
    // Callers always get at least one entry to use.
    if (proxies.isEmpty())
        proxies << QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies;
#endif
}

QNetworkProxy SystemProxyForUrl(const QUrl& url)
{
    if (url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    TSystemProxyFactory factory;
    const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(url));
    return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

void UseSystemProxy(QNetworkAccessManager& manager)
{
    // Each manager needs a factory of its own: it deletes the one it holds, so a shared one would
    // be deleted twice.
    manager.setProxyFactory(new TSystemProxyFactory);
}

} // namespace shared
