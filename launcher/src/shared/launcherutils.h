// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace shared {

// Builds every outgoing request and owns the IPv4-only mode.
//
// With the mode on and a working IPv4 route (probed once per process), a request to a named host
// goes to one of the host's IPv4 addresses, picked at random per request; TLS verification and the
// "Host" header keep the host name, and HTTP/2 is disallowed because the connection is addressed
// by IP. Everything else gets HTTP/2 allowed and its URL unchanged. A request that goes through
// the system's proxy (SystemProxyForUrl) is never rewritten and never makes the probe run.
//
// All functions use unguarded statics: call them from one thread (the main thread).
class TLauncherUtils
{
public:
    // A request for the URL with a 1000 ms transfer time-out. URLs without a host (local files,
    // resources) get nothing else. May block for the host lookup and, once, for the IPv4 probe.
    static QNetworkRequest CreateRequest(QUrl url);

    // Whether the machine reaches the internet over IPv4. Runs the probe on the first call (at most
    // 1.5 s) and answers from the cache afterwards.
    static bool hasLocalIPv4();

    // Opens a TCP connection to host:port, waits up to `timeoutMs` for it and closes it again.
    static bool tryConnectIPv4(QString host, int port, int timeoutMs);

    static void setIpV4Mode(bool enabled);
    static bool ipV4Mode();

    // The probe's two targets as "host:port": the first is tried, then the second. The defaults are
    // two public resolvers ("1.1.1.1:53" and "8.8.8.8:80"); tests point them at loopback.
    static void setIpV4ProbeTargets(const QString& primaryHostPort, const QString& secondaryHostPort);
    static QString ipV4ProbePrimary();
    static QString ipV4ProbeSecondary();

    // Test-only: forget the probe's cached answer and any address override, so the next call of
    // hasLocalIPv4() probes again. Not for production code: the answer is meant to hold per process.
    static void resetIpV4ProbeForTesting();
    // Test-only: the probe walks these instead of the machine's interface addresses.
    static void setLocalAddressesForTesting(const QList<QHostAddress>& addresses);

private:
    static bool probeTarget(const QString& hostPort);

    static bool ipv4Mode;
    static bool cached;
    static bool hasLocalIPv4Cached;
    static QString probePrimary;
    static QString probeSecondary;
    static std::optional<QList<QHostAddress>> localAddressesOverride;
};

} // namespace shared
