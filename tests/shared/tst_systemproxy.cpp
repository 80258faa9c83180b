// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy taken from the environment: how the variables are read, downloads through a proxy on
// 127.0.0.1 started here, and the IPv4 probe left alone behind a proxy. Every variable this test
// sets is put back as it was by the guard below.
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"
#include "shared/systemproxy.h"
#include "support/testhttpproxy.h"
#include "support/testhttpserver.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <map>
#include <memory>

using shared::TEnvironmentProxySettings;
using shared::TMilliseconds;
using testsupport::TResponse;
using testsupport::TTestHttpProxy;
using testsupport::TTestHttpServer;

using TVariables = QHash<QString, QString>;
Q_DECLARE_METATYPE(TVariables)

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets the proxy variables of this process for one test and restores the previous ones after it.
class TProxyEnvironment
{
public:
    explicit TProxyEnvironment(const TVariables& variables)
    {
        for (const char* name : kProxyVariables) {
            if (qEnvironmentVariableIsSet(name))
                m_saved[name] = qgetenv(name);
            qunsetenv(name);
        }
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
    }
    ~TProxyEnvironment()
    {
        for (const char* name : kProxyVariables) {
            const auto saved = m_saved.find(name);
            if (saved != m_saved.end())
                qputenv(name, saved->second);
            else
                qunsetenv(name);
        }
    }

private:
    std::map<std::string, QByteArray> m_saved;
};

QString describe(const QNetworkProxy& proxy)
{
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("direct");
    case QNetworkProxy::HttpProxy:
        return QStringLiteral("http %1:%2%3")
            .arg(proxy.hostName())
            .arg(proxy.port())
            .arg(proxy.user().isEmpty() ? QString() : QStringLiteral(" as %1/%2").arg(proxy.user(), proxy.password()));
    case QNetworkProxy::Socks5Proxy:
        return QStringLiteral("socks5 %1:%2").arg(proxy.hostName()).arg(proxy.port());
    default:
        return QStringLiteral("other");
    }
}

} // namespace

class TstSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QNetworkReply::NetworkError>(); }

    void cleanup()
    {
        shared::TLauncherUtils::setIpV4Mode(false);
        shared::TLauncherUtils::resetIpV4ProbeForTesting();
    }

    void proxyForUrl_data()
    {
        QTest::addColumn<TVariables>("variables");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        const QString http = QStringLiteral("http://cdn.example.org/a.json");
        const QString https = QStringLiteral("https://cdn.example.org/a.json");
        QTest::newRow("nothing set") << TVariables{} << https << "direct";
        QTest::newRow("http_proxy for http")
            << TVariables{{"http_proxy", "http://proxy.lan:3128"}} << http << "http proxy.lan:3128";
        QTest::newRow("no scheme, default port 1080")
            << TVariables{{"http_proxy", "proxy.lan"}} << http << "http proxy.lan:1080";
        QTest::newRow("credentials are decoded") << TVariables{{"http_proxy", "http://me:p%40ss@proxy.lan:8080/"}}
                                                 << http << "http proxy.lan:8080 as me/p@ss";
        QTest::newRow("https_proxy for https")
            << TVariables{{"http_proxy", "http://a.lan:1"}, {"https_proxy", "http://b.lan:2"}} << https
            << "http b.lan:2";
        QTest::newRow("upper-case HTTPS_PROXY") << TVariables{{"HTTPS_PROXY", "b.lan:2"}} << https << "http b.lan:2";
        QTest::newRow("https falls back to all_proxy")
            << TVariables{{"http_proxy", "a.lan:1"}, {"all_proxy", "c.lan:3"}} << https << "http c.lan:3";
        QTest::newRow("https falls back to http_proxy last")
            << TVariables{{"http_proxy", "a.lan:1"}} << https << "http a.lan:1";
        QTest::newRow("upper-case HTTP_PROXY is ignored")
            << TVariables{{"HTTP_PROXY", "evil.lan:1"}} << http << "direct";
        QTest::newRow("socks5h") << TVariables{{"all_proxy", "socks5h://s.lan:9050"}} << https << "socks5 s.lan:9050";
        QTest::newRow("https proxy cannot be spoken, so direct")
            << TVariables{{"https_proxy", "https://p.lan:443"}} << https << "direct";
        QTest::newRow("garbage value is direct") << TVariables{{"http_proxy", "http://"}} << http << "direct";

        const TVariables proxy{{"http_proxy", "p.lan:1"}, {"https_proxy", "p.lan:1"}};
        const auto with = [&proxy](const QString& noProxy) {
            TVariables variables = proxy;
            variables.insert("no_proxy", noProxy);
            return variables;
        };
        QTest::newRow("no_proxy domain covers a sub-domain") << with("example.org") << https << "direct";
        QTest::newRow("no_proxy leading dot") << with(".example.org") << https << "direct";
        QTest::newRow("no_proxy wildcard prefix") << with("*.example.org") << https << "direct";
        QTest::newRow("no_proxy is a suffix at a dot only") << with("ample.org") << https << "http p.lan:1";
        QTest::newRow("no_proxy ignores case and blanks") << with(" other.net , EXAMPLE.ORG") << https << "direct";
        QTest::newRow("no_proxy star alone") << with("*") << https << "direct";
        QTest::newRow("no_proxy port matches") << with("cdn.example.org:443") << https << "direct";
        QTest::newRow("no_proxy other port") << with("cdn.example.org:8443") << https << "http p.lan:1";
        QTest::newRow("no_proxy address") << with("127.0.0.1") << "http://127.0.0.1:8080/x"
                                          << "direct";
        QTest::newRow("no_proxy network") << with("10.0.0.0/8") << "http://10.1.2.3/x"
                                          << "direct";
        QTest::newRow("no_proxy network misses") << with("10.0.0.0/8") << "http://11.1.2.3/x"
                                                 << "http p.lan:1";
        QTest::newRow("no_proxy IPv6 with port") << with("[::1]:8080") << "http://[::1]:8080/x"
                                                 << "direct";
        QTest::newRow("no_proxy address is no name suffix") << with("0.0.1") << "http://127.0.0.1/x"
                                                            << "http p.lan:1";
        QTest::newRow("upper-case NO_PROXY")
            << TVariables{{"http_proxy", "p.lan:1"}, {"NO_PROXY", "example.org"}} << http << "direct";
        QTest::newRow("loopback is proxied unless named") << proxy << "http://127.0.0.1:8080/x"
                                                          << "http p.lan:1";
    }

    void proxyForUrl()
    {
        QFETCH(TVariables, variables);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto settings = TEnvironmentProxySettings::fromLookup(
            [&variables](const char* name) { return variables.value(QString::fromLatin1(name)); });
        QCOMPARE(describe(settings.proxyFor(QUrl(url))), expected);
    }

    // Downloads through the pool with the manager asking the environment: the proxy sees every
    // request except the one for a host that no_proxy names, which reaches the server directly.
    void downloadsGoThroughTheProxy()
    {
        TTestHttpServer server;
        QVERIFY(server.listenInOwnThread());
        server.setRoute("/a.json", TResponse::ok("{\"a\":1}"));
        server.setRoute("/b.bin", TResponse::ok("bbbb"));
        server.setRoute("/direct.json", TResponse::ok("{}"));
        TTestHttpProxy proxy;
        QVERIFY(proxy.listen());
        const TProxyEnvironment environment({{"http_proxy", proxy.proxyUrl()}, {"no_proxy", "localhost"}});

        auto pManager = std::make_shared<QNetworkAccessManager>();
        shared::UseSystemProxy(*pManager);
        shared::TDownloadPool pool(2, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager), nullptr, true);
        QSignalSpy successes(&pool, &shared::TDownloadPool::success);
        QSignalSpy failures(&pool, &shared::TDownloadPool::failed);
        pool.Submit(server.url("/a.json"), 0, TMilliseconds(10000));
        pool.Submit(server.url("/b.bin"), 0, TMilliseconds(10000));
        pool.Submit(server.localhostUrl("/direct.json"), 0, TMilliseconds(10000));
        QTRY_COMPARE_WITH_TIMEOUT(successes.count() + failures.count(), 3, 20000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));

        QCOMPARE(proxy.requests().size(), 2);
        QVERIFY(proxy.requests().contains(server.url("/a.json")));
        QVERIFY(proxy.requests().contains(server.url("/b.bin")));
        // Everything reached the server, the proxied requests on the proxy's connections.
        QCOMPARE(server.requestCount("/a.json"), 1);
        QCOMPARE(server.requestCount("/b.bin"), 1);
        QCOMPARE(server.requestCount("/direct.json"), 1);
    }

    // Behind a proxy the IPv4 mode neither probes nor rewrites; a host that no_proxy names is
    // handled as without a proxy. The probe is pointed at a listener here, so that it is seen.
    void ipv4ProbeIsSkippedBehindAProxy_data()
    {
        QTest::addColumn<TVariables>("variables");
        QTest::addColumn<bool>("probed");

        QTest::newRow("no proxy: probe and rewrite") << TVariables{} << true;
        QTest::newRow("proxy: neither") << TVariables{{"http_proxy", "http://127.0.0.1:9"}} << false;
        QTest::newRow("host in no_proxy: probe and rewrite")
            << TVariables{{"http_proxy", "http://127.0.0.1:9"}, {"no_proxy", "localhost"}} << true;
    }

    void ipv4ProbeIsSkippedBehindAProxy()
    {
        QFETCH(TVariables, variables);
        QFETCH(bool, probed);

        QTcpServer probeTarget;
        QVERIFY(probeTarget.listen(QHostAddress::LocalHost, 0));
        const QString target = QStringLiteral("127.0.0.1:%1").arg(probeTarget.serverPort());
        shared::TLauncherUtils::resetIpV4ProbeForTesting();
        shared::TLauncherUtils::setLocalAddressesForTesting({QHostAddress(QStringLiteral("192.0.2.10"))});
        shared::TLauncherUtils::setIpV4ProbeTargets(target, target);
        shared::TLauncherUtils::setIpV4Mode(true);
        const TProxyEnvironment environment(variables);

        const QUrl url(QStringLiteral("http://localhost:%1/a.json").arg(probeTarget.serverPort()));
        const QNetworkRequest request = shared::TLauncherUtils::CreateRequest(url);
        // The probe connects and disconnects synchronously; the listener has it queued by now.
        QCOMPARE(probeTarget.hasPendingConnections() || probeTarget.waitForNewConnection(0), probed);
        QCOMPARE(request.url().host(), probed ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"));
    }
};

QTEST_GUILESS_MAIN(TstSystemProxy)
#include "tst_systemproxy.moc"
