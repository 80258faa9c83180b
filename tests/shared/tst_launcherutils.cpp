// SPDX-License-Identifier: GPL-3.0-or-later
// Request building and the IPv4 mode. The probe targets are loopback listeners; nothing here
// connects outside 127.0.0.0/8.
#include "shared/launcherutils.h"
#include "support/testhttpserver.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using shared::TLauncherUtils;

namespace {

// Checks how TLauncherUtils builds network requests and when its IPv4 mode replaces a host name by
// an address. The settings behind it outlive a single test, so init() drops the cached probe
// answer, turns the mode off and points both probe targets at closed ports. A test then sets the
// mode, the local addresses and the targets before it first asks for a request or for the probe's
// answer. The probe reports its steps in the log, so a message handler collects the log text in
// this list and tests search it to learn whether a probe ran and what it found.
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

// Passes each message on after storing it, so the handler that was active before still sees all
// output while the tests search the copy.
void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_messages << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool anyMessageContains(const QString& text)
{
    return std::any_of(g_messages.cbegin(), g_messages.cend(), [&](const QString& m) { return m.contains(text); });
}

// A loopback port where nothing listens.
quint16 refusingPort()
{
    // The port is read into the return value before the local server is destroyed, and destroying
    // it closes the listener. The caller thus gets a real port number that refuses connections.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString hostPort(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// From a range reserved for documentation. It is only presented as an address of this machine, to
// pass the check for a non-loopback interface; no test connects to it.
const QList<QHostAddress> kRoutableIpv4{QHostAddress(QStringLiteral("192.0.2.10"))};

} // namespace

class TstLauncherUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(captureMessages);
        // Listens once for the whole run, so its port stays the same in all tests.
        QVERIFY(m_accepting.listen(QHostAddress::LocalHost, 0));
        // The compiled-in targets, read before init() replaces them; nothing probes them here.
        QCOMPARE(TLauncherUtils::ipV4ProbePrimary(), QString("1.1.1.1:53"));
        QCOMPARE(TLauncherUtils::ipV4ProbeSecondary(), QString("8.8.8.8:80"));
        QCOMPARE(TLauncherUtils::ipV4Mode(), false);
    }

    void init()
    {
        g_messages.clear();
        // Without this the answer of one test would carry over: the true of "primary answers"
        // would still be there when "both refuse" expects false.
        TLauncherUtils::resetIpV4ProbeForTesting();
        TLauncherUtils::setIpV4Mode(false);
        // Never the public defaults in tests.
        TLauncherUtils::setIpV4ProbeTargets(hostPort(refusingPort()), hostPort(refusingPort()));
    }

    void cleanup()
    {
        // Probes leave connections queued at the shared listener. A leftover one would be added to
        // the count that the next row of probe() takes.
        while (m_accepting.hasPendingConnections())
            delete m_accepting.nextPendingConnection();
    }

    void cleanupTestCase()
    {
        TLauncherUtils::resetIpV4ProbeForTesting();
        qInstallMessageHandler(g_previousHandler);
    }

    void probeTargetsAreOverridable()
    {
        TLauncherUtils::setIpV4ProbeTargets("a:1", "b:2");
        QCOMPARE(TLauncherUtils::ipV4ProbePrimary(), QString("a:1"));
        QCOMPARE(TLauncherUtils::ipV4ProbeSecondary(), QString("b:2"));
    }

    void urlWithoutHostGetsOnlyTheTimeout_data()
    {
        QTest::addColumn<bool>("ipv4Mode");
        QTest::newRow("mode off") << false;
        QTest::newRow("mode on") << true;
    }

    void urlWithoutHostGetsOnlyTheTimeout()
    {
        QFETCH(bool, ipv4Mode);
        TLauncherUtils::setIpV4Mode(ipv4Mode);
        // A file URL has no host, so there is nothing to look up or to connect to, and the result
        // has to be the same with the mode on and off.
        const QUrl url = QUrl::fromLocalFile("/tmp/some file.json");
        const QNetworkRequest request = TLauncherUtils::CreateRequest(url);
        QCOMPARE(request.url(), url);
        QCOMPARE(request.transferTimeout(), 1000);
        // isValid() tells an attribute that was never set from one set to false; toBool() would
        // give false for both.
        QVERIFY(!request.attribute(QNetworkRequest::Http2AllowedAttribute).isValid());
        QVERIFY(request.rawHeaderList().isEmpty());
        QVERIFY(request.peerVerifyName().isEmpty());
        QVERIFY(g_messages.filter("use ipv4").isEmpty()); // no probe for a local file
    }

    void modeOffKeepsUrlAndAllowsHttp2()
    {
        const QUrl url("http://localhost:8080/config.json?x=1");
        const QNetworkRequest request = TLauncherUtils::CreateRequest(url);
        QCOMPARE(request.url(), url);
        QCOMPARE(request.transferTimeout(), 1000);
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);
        // With no rewriting the URL still names the host, so the network layer can derive the
        // header itself and none is set by hand.
        QVERIFY(!request.hasRawHeader("Host"));
        QVERIFY(g_messages.filter("use ipv4").isEmpty());
    }

    // The words "accepting" and "refusing" stand for ports that probe() fills in when the row
    // runs. expectedConnections counts what arrives at the accepting listener, whichever target
    // led there.
    void probe_data()
    {
        QTest::addColumn<bool>("routableAddress");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("expectedConnections");

        const QString accepting = QStringLiteral("accepting");
        const QString refusing = QStringLiteral("refusing");
        QTest::newRow("primary answers") << true << accepting << refusing << true << 1;
        QTest::newRow("primary refuses, secondary answers") << true << refusing << accepting << true << 1;
        QTest::newRow("both refuse") << true << refusing << refusing << false << 0;
        // The text has no port and reaches the probe unchanged. It must count as a failed target
        // and not end the probe, so that the secondary is still asked.
        QTest::newRow("malformed primary, secondary answers") << true << QString("no-port") << accepting << true << 1;
        // Both targets would accept, yet no connection is expected. The look at the local
        // addresses therefore has to come before any connection attempt.
        QTest::newRow("only loopback: no connection tried") << false << accepting << accepting << false << 0;
    }

    void probe()
    {
        QFETCH(bool, routableAddress);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        QFETCH(bool, expected);
        QFETCH(int, expectedConnections);

        // Turns a placeholder into host and port, with a fresh closed port for each "refusing".
        // Any other text, such as "no-port", passes through as it is.
        const auto resolve = [this](const QString& name) {
            if (name == "accepting")
                return hostPort(m_accepting.serverPort());
            if (name == "refusing")
                return hostPort(refusingPort());
            return name;
        };
        TLauncherUtils::setIpV4ProbeTargets(resolve(primary), resolve(secondary));
        TLauncherUtils::setLocalAddressesForTesting(
            routableAddress ? QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost), kRoutableIpv4.first()}
                            : QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost),
                                                  QHostAddress(QHostAddress::LocalHostIPv6)});

        QCOMPARE(TLauncherUtils::hasLocalIPv4(), expected);
        // The listener notices new connections only while the event loop runs. Without this pause
        // the count could be taken too early.
        QTest::qWait(20);
        int connections = 0;
        // Emptying the queue also prepares the check at the end, which must see only connections
        // made after the targets change.
        while (m_accepting.hasPendingConnections()) {
            delete m_accepting.nextPendingConnection();
            ++connections;
        }
        QCOMPARE(connections, expectedConnections);
        // The two messages separate the stages: in "both refuse" the interface is reported but the
        // connection is not, and with loopback addresses only, neither appears.
        QCOMPARE(anyMessageContains("ipv4 interface found"), routableAddress);
        QCOMPARE(anyMessageContains("ipv4 connection succeeded"), expected);
        QVERIFY(anyMessageContains(expected ? "true" : "false"));

        // Cached: the answer holds without probing again, even when the targets change.
        TLauncherUtils::setIpV4ProbeTargets(resolve("accepting"), resolve("accepting"));
        // In the row "both refuse" the two targets would accept by now, and the answer still has
        // to be false.
        QCOMPARE(TLauncherUtils::hasLocalIPv4(), expected);
        QTest::qWait(20);
        QVERIFY(!m_accepting.hasPendingConnections());
    }

    void ipv4ModeRewritesToAnAddress()
    {
        // The rewriting depends on what the system resolves for localhost, so a machine that knows
        // only ::1 skips the test.
        const QHostInfo info = QHostInfo::fromName("localhost");
        bool hasIpv4 = false;
        for (const auto& address : info.addresses())
            hasIpv4 = hasIpv4 || address.protocol() == QAbstractSocket::IPv4Protocol;
        if (!hasIpv4)
            QSKIP("localhost has no IPv4 address here");

        enableIpv4ModeWithWorkingProbe();
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute("/config.json", testsupport::TResponse::ok("{}"));

        const QUrl url = server.localhostUrl("/config.json?x=1");
        const QNetworkRequest request = TLauncherUtils::CreateRequest(url);
        QCOMPARE(request.url().host(), QString("127.0.0.1"));
        QCOMPARE(request.url().port(), url.port());
        QCOMPARE(request.url().path(), url.path());
        QCOMPARE(request.url().query(), url.query());
        QCOMPARE(request.url().scheme(), url.scheme());
        QCOMPARE(request.peerVerifyName(), QString("localhost"));
        QCOMPARE(request.rawHeader("Host"), "localhost:" + QByteArray::number(url.port()));
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
        // Without a port in the URL the header names none either.
        QCOMPARE(TLauncherUtils::CreateRequest(QUrl("http://localhost/config.json")).rawHeader("Host"),
                 QByteArray("localhost"));
        QCOMPARE(request.transferTimeout(), 1000);

        // The server sees the host name, not the address.
        QNetworkAccessManager manager;
        // The caller owns the reply. Declared after the manager, it is destroyed before it.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().at(0).header("Host"), "localhost:" + QByteArray::number(url.port()));
        QCOMPARE(server.requests().at(0).target, QByteArray("/config.json?x=1"));
    }

    // The probe succeeds here, so the unchanged request is due to the host alone: with no IPv4
    // address to put in, the URL, HTTP/2 and the headers stay as with the mode off.
    void ipv4ModeKeepsHostsWithoutIpv4Address()
    {
        enableIpv4ModeWithWorkingProbe();
        // An IPv6 literal resolves to itself without any lookup traffic.
        const QUrl url("http://[::1]:8080/x");
        const QNetworkRequest request = TLauncherUtils::CreateRequest(url);
        QCOMPARE(request.url(), url);
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);
        QVERIFY(!request.hasRawHeader("Host"));
        QVERIFY(request.peerVerifyName().isEmpty());
    }

    void failedProbeTurnsRewritingOff()
    {
        TLauncherUtils::setIpV4Mode(true);
        // The targets are still the closed ports from init(), so the interface check passes and
        // both connections are refused. CreateRequest() runs the probe by itself here; the test
        // does not call it first.
        TLauncherUtils::setLocalAddressesForTesting(kRoutableIpv4);
        const QUrl url("http://localhost:8080/x");
        const QNetworkRequest request = TLauncherUtils::CreateRequest(url);
        QCOMPARE(request.url(), url);
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);
        QVERIFY(anyMessageContains("false"));
    }

    void tryConnect()
    {
        QVERIFY(TLauncherUtils::tryConnectIPv4("127.0.0.1", m_accepting.serverPort(), 750));
        QVERIFY(!TLauncherUtils::tryConnectIPv4("127.0.0.1", refusingPort(), 750));
    }

private:
    // Mode, addresses and targets come first because the last call caches its answer. Asking
    // earlier would store the result for the closed ports from init(), and the new targets would
    // no longer matter.
    void enableIpv4ModeWithWorkingProbe()
    {
        TLauncherUtils::setIpV4Mode(true);
        TLauncherUtils::setLocalAddressesForTesting(kRoutableIpv4);
        TLauncherUtils::setIpV4ProbeTargets(hostPort(m_accepting.serverPort()), hostPort(refusingPort()));
        QVERIFY(TLauncherUtils::hasLocalIPv4());
    }

    QTcpServer m_accepting;
};

QTEST_GUILESS_MAIN(TstLauncherUtils)
#include "tst_launcherutils.moc"
