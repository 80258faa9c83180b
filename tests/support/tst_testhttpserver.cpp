// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the scripted test server itself, so that other tests can trust what it does and logs.
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsupport::TResponse;
using testsupport::TTestHttpServer;

namespace {

struct TResult
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QUrl finalUrl;
};

TResult fetch(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& postBody = {},
              bool post = false)
{
    std::unique_ptr<QNetworkReply> reply(post ? manager.post(request, postBody) : manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    TResult result;
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        result.body = reply->readAll();
    result.finalUrl = reply->url();
    return result;
}

} // namespace

class TstTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_server = std::make_unique<TTestHttpServer>();
        QVERIFY(m_server->listen());
        QVERIFY(m_server->port() > 0);
        m_manager = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        m_manager.reset();
        m_server.reset();
    }

    void logsEveryRequest()
    {
        m_server->setRoute("/upload", TResponse::ok("done", "text/plain").withHeader("X-Extra", "1"));
        QNetworkRequest request(m_server->url("/upload?a=1&b=two"));
        request.setRawHeader("X-Test", "yes");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const TResult r = fetch(*m_manager, request, "{\"k\":1}", true);
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("done"));

        const auto log = m_server->requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].target, QByteArray("/upload?a=1&b=two"));
        QCOMPARE(log[0].path, QString("/upload"));
        QCOMPARE(log[0].query.queryItemValue("b"), QString("two"));
        QCOMPARE(log[0].header("x-test"), QByteArray("yes"));
        QCOMPARE(log[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(log[0].body, QByteArray("{\"k\":1}"));
        QCOMPARE(log[0].attempt, 0);
        QVERIFY(log[0].completedAtMs >= log[0].receivedAtMs);
    }

    void unknownPathIs404()
    {
        const TResult r = fetch(*m_manager, QNetworkRequest(m_server->url("/nothing")));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.error, QNetworkReply::ContentNotFoundError);
    }

    void failTimesThenSucceed()
    {
        m_server->failTimesThenSucceed("/flaky", 2, TResponse::status(503), TResponse::ok("fine"));
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).status, 503);
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).status, 503);
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).body, QByteArray("fine"));
        // Past the end of the script the last answer repeats.
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).body, QByteArray("fine"));
        const auto log = m_server->requests("/flaky");
        QCOMPARE(log.size(), 4);
        for (int i = 0; i < log.size(); ++i)
            QCOMPARE(log[i].attempt, i);

        m_server->resetLog();
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).status, 503);
    }

    void faults_data()
    {
        QTest::addColumn<TResponse>("response");
        QTest::addColumn<int>("transferTimeoutMs");
        QTest::addColumn<bool>("expectError");
        QTest::addColumn<QByteArray>("expectBody");

        const QByteArray body(1000, 'x');
        QByteArray corrupted = body;
        corrupted[10] = static_cast<char>('x' ^ 0x5a);
        corrupted[11] = static_cast<char>('x' ^ 0x5a);

        QTest::newRow("plain") << TResponse::ok(body) << 0 << false << body;
        QTest::newRow("corrupt keeps the length") << TResponse::ok(body).corrupt(10, 2) << 0 << false << corrupted;
        QTest::newRow("stall for a while then finish") << TResponse::ok(body).stallAfter(100, 200) << 0 << false << body;
        QTest::newRow("delay before answering") << TResponse::ok(body).withDelay(100) << 0 << false << body;
        QTest::newRow("stall forever meets the transfer timeout")
            << TResponse::ok(body).stallAfter(100) << 300 << true << QByteArray();
        QTest::newRow("dropped mid-body") << TResponse::ok(body).dropAfter(100) << 0 << true << QByteArray();
        QTest::newRow("body shorter than its length") << TResponse::ok(body).shortBody(100) << 0 << true << QByteArray();
    }

    void faults()
    {
        QFETCH(TResponse, response);
        QFETCH(int, transferTimeoutMs);
        QFETCH(bool, expectError);
        QFETCH(QByteArray, expectBody);

        m_server->setRoute("/f", response);
        QNetworkRequest request(m_server->url("/f"));
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        const TResult r = fetch(*m_manager, request);
        QCOMPARE(r.error != QNetworkReply::NoError, expectError);
        if (!expectError)
            QCOMPARE(r.body, expectBody);
        QTRY_COMPARE(m_server->inFlight(), 0);
    }

    void redirectIsFollowed()
    {
        m_server->setRoute("/old", TResponse::redirect("/new", 301));
        m_server->setRoute("/new", TResponse::ok("moved here"));
        QNetworkRequest request(m_server->url("/old"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const TResult r = fetch(*m_manager, request);
        QCOMPARE(r.body, QByteArray("moved here"));
        QCOMPARE(r.finalUrl, m_server->url("/new"));
        QCOMPARE(m_server->requestCount("/old"), 1);
        QCOMPARE(m_server->requestCount("/new"), 1);
    }

    void servesDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        QFile file(dir.filePath("sub/a.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("file content");
        file.close();
        m_server->serveDirectory("/files", dir.path());

        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/files/sub/a.bin"))).body, QByteArray("file content"));
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/files/sub/missing"))).status, 404);

        // A raw request, because the client would normalise the dots away.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("GET /files/../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState || (answer += socket.readAll()).contains("\r\n\r\n"));
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
    }

    void countsRequestsInFlight()
    {
        m_server->setRoute("/slow", TResponse::ok("s").withDelay(300));
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (int i = 0; i < 3; ++i)
            replies.emplace_back(m_manager->get(QNetworkRequest(m_server->url(QString("/slow?i=%1").arg(i)))));
        for (auto& reply : replies) {
            if (!reply->isFinished())
                QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(5000));
        }
        QCOMPARE(m_server->maxInFlight(), 3);
        QCOMPARE(m_server->inFlight(), 0);
    }

    void keepAliveAnswersInTurn()
    {
        m_server->setRoute("/a", TResponse::ok("A"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/a"))).body, QByteArray("A"));
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void runsInItsOwnThread()
    {
        // A client that blocks its thread needs the server elsewhere.
        auto server = std::make_unique<TTestHttpServer>();
        QVERIFY(server->listenInOwnThread());
        server->setRoute("/t", TResponse::ok("threaded"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("GET /t HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QVERIFY(answer.endsWith("threaded"));
        QCOMPARE(server->requestCount("/t"), 1);
        server.reset();
    }

private:
    std::unique_ptr<TTestHttpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};



QTEST_GUILESS_MAIN(TstTestHttpServer)
#include "tst_testhttpserver.moc"
