// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small forwarding HTTP proxy for tests. It listens on 127.0.0.1 on an ephemeral port, in a
// thread of its own (so a test may block in QProcess while a child process uses it), and logs
// every request it is asked to forward.
//
// It forwards plain HTTP requests (absolute-form targets) to 127.0.0.1 only, at the port of the
// requested URL: a request naming any other host than "127.0.0.1" or "localhost" is refused with
// 502 and still logged, so that no test can reach outside loopback through it. CONNECT is refused
// with 501. Each forwarded request travels on a connection of its own ("Connection: close").
//
//     testsupport::TTestHttpProxy proxy;
//     QVERIFY(proxy.listen());
//     ... http_proxy=proxy.proxyUrl() for the code under test ...
//     QVERIFY(proxy.requestedPaths().contains("/doc.json"));

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <mutex>

class QThread;

namespace testsupport {

class TTestHttpProxy
{
public:
    TTestHttpProxy();
    ~TTestHttpProxy();
    TTestHttpProxy(const TTestHttpProxy&) = delete;
    TTestHttpProxy& operator=(const TTestHttpProxy&) = delete;

    // Starts the proxy's thread and listens on 127.0.0.1 and an ephemeral port.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>".
    QString proxyUrl() const;

    // The absolute URLs of every request, in order of arrival.
    QList<QUrl> requests() const;
    // Their paths, decoded, without query.
    QStringList requestedPaths() const;
    int requestCount() const;

private:
    friend class TProxyConnection;
    void logRequest(const QUrl& url);

    mutable std::mutex m_mutex;
    QList<QUrl> m_log;
    quint16 m_port = 0;
    QThread* m_pThread = nullptr;
};

} // namespace testsupport
