// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/launcherutils.h"

#include "shared/systemproxy.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace shared {

namespace {
// Builds requests and, in IPv4 mode, points them at a resolved address while the host name stays
// in force for TLS and the Host header. CreateRequest() asks hasLocalIPv4(), which lets
// probeTarget() parse a target and tryConnectIPv4() dial it, then keeps the verdict in statics.
// The mode can be switched at any time, but new probe targets have no effect once the verdict is
// cached.
constexpr int DEFAULT_TRANSFER_TIMEOUT_MS = 1000;
constexpr int PROBE_TIMEOUT_MS = 750;
} // namespace

bool TLauncherUtils::ipv4Mode = false;
bool TLauncherUtils::cached = false;
bool TLauncherUtils::hasLocalIPv4Cached = false;
QString TLauncherUtils::probePrimary = QStringLiteral("1.1.1.1:53");
QString TLauncherUtils::probeSecondary = QStringLiteral("8.8.8.8:80");
std::optional<QList<QHostAddress>> TLauncherUtils::localAddressesOverride;

QNetworkRequest TLauncherUtils::CreateRequest(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(DEFAULT_TRANSFER_TIMEOUT_MS);
    const QString host = url.host();
    if (host.isEmpty())
        return request;

    // Behind a proxy the proxy resolves and connects; an address in the URL would only defeat
    // no_proxy rules and name-based proxy routing, and the probe could not get through anyway.
    if (ipv4Mode && SystemProxyForUrl(url).type() == QNetworkProxy::NoProxy && hasLocalIPv4()) {
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        const QHostInfo info = QHostInfo::fromName(host);
        QList<QHostAddress> ipv4Addresses;
        if (info.error() == QHostInfo::NoError) {
            for (const QHostAddress& address : info.addresses()) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    ipv4Addresses.append(address);
            }
        }
        if (!ipv4Addresses.isEmpty()) {
            // bounded(n) yields 0 to n - 1, so three addresses give index 0, 1 or 2; the check for
            // an empty list has to come first.
            const QHostAddress picked =
                ipv4Addresses.at(static_cast<int>(QRandomGenerator::global()->bounded(ipv4Addresses.size())));
            QUrl addressed = url;
            addressed.setHost(picked.toString());
            request.setUrl(addressed);
            // The certificate would otherwise be checked against the URL's host, which is now a
            // bare address.
            request.setPeerVerifyName(host);
            // The port stays: a server on another port than the scheme's tells its sites apart by it.
            const QByteArray hostHeader = url.host(QUrl::FullyEncoded).toUtf8();
            // port() is -1 when the URL names none: "cdn.example:8443" is sent with its port,
            // plain "cdn.example" without one.
            request.setRawHeader("Host",
                                 url.port() < 0 ? hostHeader : hostHeader + ':' + QByteArray::number(url.port()));
            return request;
        }
    }
    // Also reached when the lookup failed or found only IPv6 addresses; this then undoes the false
    // set before the lookup.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    return request;
}

bool TLauncherUtils::hasLocalIPv4()
{
    if (cached)
        return hasLocalIPv4Cached;

    bool result = false;
    const QList<QHostAddress> addresses =
        localAddressesOverride ? *localAddressesOverride : QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address == QHostAddress(QHostAddress::LocalHost))
            continue;
        qInfo() << "ipv4 interface found";
        if (probeTarget(probePrimary) || probeTarget(probeSecondary)) {
            qInfo() << "ipv4 connection succeeded";
            result = true;
        }
        // One usable address is reason enough to probe. The targets do not depend on the
        // interface, so going on would only repeat the same wait.
        break;
    }
    qInfo() << "use ipv4: " << (result ? "true" : "false");
    // A failed probe is kept too: a machine that gets its IPv4 route later still counts as having
    // none in this process.
    hasLocalIPv4Cached = result;
    cached = true;
    return result;
}

bool TLauncherUtils::probeTarget(const QString& hostPort)
{
    const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = hostPort.mid(colon + 1).toInt(&ok);
    // The range check protects the cast to quint16 in tryConnectIPv4(), where 65537 would wrap to
    // 1.
    if (!ok || port <= 0 || port > 65535)
        return false;
    return tryConnectIPv4(hostPort.left(colon), port, PROBE_TIMEOUT_MS);
}

bool TLauncherUtils::tryConnectIPv4(QString host, int port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    const bool connected = socket.waitForConnected(timeoutMs);
    if (connected)
        socket.disconnectFromHost();
    else
        socket.abort();
    return connected;
}

void TLauncherUtils::setIpV4Mode(bool enabled)
{
    ipv4Mode = enabled;
}

bool TLauncherUtils::ipV4Mode()
{
    return ipv4Mode;
}

void TLauncherUtils::setIpV4ProbeTargets(const QString& primaryHostPort, const QString& secondaryHostPort)
{
    probePrimary = primaryHostPort;
    probeSecondary = secondaryHostPort;
}

QString TLauncherUtils::ipV4ProbePrimary()
{
    return probePrimary;
}

QString TLauncherUtils::ipV4ProbeSecondary()
{
    return probeSecondary;
}

// The mode and the probe targets stay as they are; a test that changed them has to restore them
// itself.
void TLauncherUtils::resetIpV4ProbeForTesting()
{
    cached = false;
    hasLocalIPv4Cached = false;
    localAddressesOverride.reset();
}

void TLauncherUtils::setLocalAddressesForTesting(const QList<QHostAddress>& addresses)
{
    localAddressesOverride = addresses;
}

} // namespace shared
