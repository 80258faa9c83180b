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

// Values copied out of a finished reply, so that a test can check them after the reply itself is
// gone. `status` stays 0 when no HTTP status line was received.
struct TResult
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QUrl finalUrl;
};

// Sends one GET, or a POST when `post` is true (`postBody` is ignored otherwise), and waits up to
// 10 s. The wait runs this thread's event loop, which a server living on the same thread needs in
// order to answer. A reply still unfinished after the wait reports NoError, so a test that expects
// success should check the status or the body too.
TResult fetch(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& postBody = {},
              bool post = false)
{
    std::unique_ptr<QNetworkReply> reply(post ? manager.post(request, postBody) : manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // use up the full 10 s.
    if (!reply->isFinished())
        finished.wait(10000);
    TResult result;
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed reply may already be closed, and reading a closed device only gives a warning; the
    // body then stays empty.
    if (reply->isOpen())
        result.body = reply->readAll();
    // After redirects that the client followed this is the last address, not the requested one.
    result.finalUrl = reply->url();
    return result;
}

// Reads one answer with a Content-Length body from a raw socket, running the event loop meanwhile
// (the server may live on this thread).
QByteArray readOneAnswer(QTcpSocket& socket)
{
    QByteArray answer;
    // True once the header block and as many body bytes as Content-Length announces are there. For
    // "HTTP/1.1 200 OK", "Content-Length: 10" and a ten-byte body, the blank line is found at 35,
    // so 35 + 4 + 10 = 49 bytes are needed.
    const auto complete = [&answer] {
        const int headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const int lengthAt = answer.indexOf("Content-Length: ");
        const int lengthEnd = answer.indexOf("\r\n", lengthAt);
        // 16 is the length of "Content-Length: ". With the header at 17 and its line end at 35,
        // mid(33, 2) yields "10". Without the header the length counts as 0, and the answer is
        // complete at the blank line. The name is matched with exact case.
        const int length = lengthAt < 0 ? 0 : answer.mid(lengthAt + 16, lengthEnd - lengthAt - 16).toInt();
        return answer.size() >= headerEnd + 4 + length;
    };
    // The predicate drains the socket each time it is polled, with events processed in between.
    // The outcome is dropped on purpose: after 5 s the caller gets whatever has arrived, and its
    // own checks then fail showing that text. Bytes of a following answer would end up in this
    // one, so send the next request only after this returns.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return complete();
        },
        5000));
    return answer;
}

} // namespace

class TstTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so routes, gates, log and the client's
    // connection pool start out fresh each time.
    void init()
    {
        m_server = std::make_unique<TTestHttpServer>();
        QVERIFY(m_server->listen());
        QVERIFY(m_server->port() > 0);
        m_manager = std::make_unique<QNetworkAccessManager>();
    }

    // The client goes first, closing its connections while the server still exists.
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
        // Sent as "X-Test" and looked up in lower case: the lookup ignores case.
        QCOMPARE(log[0].header("x-test"), QByteArray("yes"));
        QCOMPARE(log[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(log[0].body, QByteArray("{\"k\":1}"));
        QCOMPARE(log[0].attempt, 0);
        // `completedAtMs` is -1 until the answer has been handed over in full, so this also proves
        // that completion was recorded.
        QVERIFY(log[0].completedAtMs >= log[0].receivedAtMs);
    }

    // The client reports a 404 both as a status and as a network error; the status remains
    // readable although the request failed.
    void unknownPathIs404()
    {
        const TResult r = fetch(*m_manager, QNetworkRequest(m_server->url("/nothing")));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.error, QNetworkReply::ContentNotFoundError);
    }

    void failTimesThenSucceed()
    {
        // Two failures make a script of three answers: attempts 0 and 1 get 503, attempt 2 gets
        // "fine".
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
        // resetLog() keeps the route but restarts its attempt count, so the script begins again
        // with its first failure.
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/flaky"))).status, 503);
    }

    // A `transferTimeoutMs` of 0 means that no time-out is set. `expectBody` is compared only in
    // rows that expect no error, so the failing rows leave it empty.
    void faults_data()
    {
        QTest::addColumn<TResponse>("response");
        QTest::addColumn<int>("transferTimeoutMs");
        QTest::addColumn<bool>("expectError");
        QTest::addColumn<QByteArray>("expectBody");

        const QByteArray body(1000, 'x');
        QByteArray corrupted = body;
        // Must mirror how the server flips a byte: 'x' is 0x78, and 0x78 ^ 0x5a gives 0x22.
        // corrupt(10, 2) touches bytes 10 and 11 only.
        corrupted[10] = static_cast<char>('x' ^ 0x5a);
        corrupted[11] = static_cast<char>('x' ^ 0x5a);

        QTest::newRow("plain") << TResponse::ok(body) << 0 << false << body;
        // The length still matches, so the client sees a successful transfer; only a comparison of
        // the content reveals the damage.
        QTest::newRow("corrupt keeps the length") << TResponse::ok(body).corrupt(10, 2) << 0 << false << corrupted;
        QTest::newRow("stall for a while then finish")
            << TResponse::ok(body).stallAfter(100, 200) << 0 << false << body;
        QTest::newRow("delay before answering") << TResponse::ok(body).withDelay(100) << 0 << false << body;
        // Nothing but the client's own 300 ms time-out ends this transfer, which is why the row
        // sets one.
        QTest::newRow("stall forever meets the transfer timeout")
            << TResponse::ok(body).stallAfter(100) << 300 << true << QByteArray();
        // In this row and the next the client gets 100 of 1000 announced bytes, once with an
        // aborted connection and once with a clean close. Both must count as errors in spite of
        // the 200 status.
        QTest::newRow("dropped mid-body") << TResponse::ok(body).dropAfter(100) << 0 << true << QByteArray();
        QTest::newRow("body shorter than its length")
            << TResponse::ok(body).shortBody(100) << 0 << true << QByteArray();
        // One byte every 50 ms for a second: each byte restarts the 300 ms transfer time-out.
        const QByteArray trickled(20, 't');
        QTest::newRow("trickle outlasts the transfer timeout")
            << TResponse::ok(trickled).trickle(50) << 300 << false << trickled;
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
        // Polled, because the server may notice the end of a connection only after the client has
        // finished, and needs the event loop to do so.
        QTRY_COMPARE(m_server->inFlight(), 0);
    }

    void redirectOnTheWire()
    {
        // The server's side of a redirect, without a client that may retry behind our back: the
        // status line, the Location, an empty body, and a connection that serves the next request.
        m_server->setRoute("/old", TResponse::redirect("/new", 301));
        m_server->setRoute("/new", TResponse::ok("moved here"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        // Blocking here works even though the server shares this thread: the system completes the
        // TCP handshake for a listening socket before the server accepts the connection.
        QVERIFY(socket.waitForConnected(2000));

        socket.write("GET /old HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray first = readOneAnswer(socket);
        QVERIFY2(first.startsWith("HTTP/1.1 301 Moved Permanently\r\n"), first.constData());
        QVERIFY2(first.contains("\r\nLocation: /new\r\n"), first.constData());
        QVERIFY2(first.contains("\r\nContent-Length: 0\r\n"), first.constData());
        QVERIFY2(!first.contains("Connection: close"), first.constData());
        // Nothing follows the blank line, so the body really is empty, as Content-Length: 0 says.
        QVERIFY(first.endsWith("\r\n\r\n"));

        socket.write("GET /new HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray second = readOneAnswer(socket);
        QVERIFY2(second.startsWith("HTTP/1.1 200"), second.constData());
        QVERIFY(second.endsWith("\r\n\r\nmoved here"));
        // Both answers came over one connection, so the redirect left it usable.
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_server->requestCount("/old"), 1);
        QCOMPARE(m_server->requestCount("/new"), 1);
    }

    void redirectIsFollowed()
    {
        // Qt's client may send a redirected request again on a reused keep-alive connection, so
        // "/old" is asked at least once; the target is fetched once.
        m_server->setRoute("/old", TResponse::redirect("/new", 301));
        m_server->setRoute("/new", TResponse::ok("moved here"));
        QNetworkRequest request(m_server->url("/old"));
        // This policy follows redirects unless they lead from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const TResult r = fetch(*m_manager, request);
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, QByteArray("moved here"));
        QCOMPARE(r.finalUrl, m_server->url("/new"));
        QVERIFY(m_server->requestCount("/old") >= 1);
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
        // Closing flushes the content to disk before the server is asked for it.
        file.close();
        m_server->serveDirectory("/files", dir.path());

        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/files/sub/a.bin"))).body,
                 QByteArray("file content"));
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/files/sub/missing"))).status, 404);

        // A raw request, because the client would normalise the dots away.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("GET /files/../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // Each poll appends what has arrived until the header block is complete or the server has
        // closed. If the closed state is seen first, the read is skipped, so the line below
        // collects the rest.
        QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState
                    || (answer += socket.readAll()).contains("\r\n\r\n"));
        answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
    }

    void countsRequestsInFlight()
    {
        // All three are held until all three have arrived, however slowly the client sends them.
        m_server->setRoute("/slow", TResponse::ok("s").heldUntil("all"));
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        // The query differs but the path does not, so all three requests hit the same route and
        // the same gate.
        for (int i = 0; i < 3; ++i)
            replies.emplace_back(m_manager->get(QNetworkRequest(m_server->url(QString("/slow?i=%1").arg(i)))));
        QVERIFY(m_server->waitForRequests(3, 10000));
        QCOMPARE(m_server->heldCount("all"), 3);
        QCOMPARE(m_server->inFlight(), 3);
        m_server->releaseGate("all");
        for (auto& reply : replies) {
            // Waiting for one reply also lets the others progress, so a later one may have
            // finished before its turn.
            if (!reply->isFinished())
                QVERIFY(QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000));
            QCOMPARE(reply->readAll(), QByteArray("s"));
        }
        QCOMPARE(m_server->maxInFlight(), 3);
        QTRY_COMPARE(m_server->inFlight(), 0);
        QCOMPARE(m_server->heldCount("all"), 0);
    }

    void gatesOrderTheAnswers_data()
    {
        QTest::addColumn<QString>("order"); // letters in the order the gates are released
        QTest::newRow("arrival: C, A, B") << "CAB";
        QTest::newRow("arrival: B, C, A") << "BCA";
        QTest::newRow("arrival: A, B, C") << "ABC";
    }

    // Sends requests for A, B and C together, each behind its own gate, then opens the gates in
    // the row's order and checks that the answers arrive in that order.
    void gatesOrderTheAnswers()
    {
        QFETCH(QString, order);
        for (const QChar letter : QStringLiteral("ABC"))
            m_server->setRoute(QStringLiteral("/") + letter,
                               TResponse::ok(QString(letter).toLatin1()).heldUntil(letter));
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        QStringList arrivals;
        for (const QChar letter : QStringLiteral("ABC")) {
            replies.emplace_back(m_manager->get(QNetworkRequest(m_server->url(QStringLiteral("/") + letter))));
            connect(replies.back().get(), &QNetworkReply::finished, this,
                    [&arrivals, letter] { arrivals << QString(letter); });
        }
        QVERIFY(m_server->waitForRequests(3, 10000));
        for (const QChar letter : order) {
            QCOMPARE(m_server->heldCount(letter), 1);
            m_server->releaseGate(letter);
            // The next gate opens only after this answer has arrived. For "CAB" the expected sizes
            // are 1 for C, 2 for A and 3 for B; a larger size would mean that a release let out
            // more than its own answer.
            QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), order.indexOf(letter) + 1, 10000);
            QCOMPARE(arrivals.last(), QString(letter));
            QCOMPARE(m_server->heldCount(letter), 0);
        }
        for (const auto& reply : replies)
            QCOMPARE(reply->error(), QNetworkReply::NoError);
    }

    void gateReleasedEarlyDoesNotHold()
    {
        m_server->setRoute("/g", TResponse::ok("open").heldUntil("g"));
        m_server->releaseGate("g");
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/g"))).body, QByteArray("open"));
        // Closing makes the gate hold again, so the same route that was answered at once now
        // waits.
        m_server->closeGate("g");
        std::unique_ptr<QNetworkReply> reply(m_manager->get(QNetworkRequest(m_server->url("/g"))));
        QTRY_COMPARE(m_server->heldCount("g"), 1);
        QVERIFY(!reply->isFinished());
        m_server->releaseGate("g");
        QVERIFY(reply->isFinished() || QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000));
        QCOMPARE(reply->readAll(), QByteArray("open"));
    }

    void heldAnswerOfAClientThatLeft()
    {
        // The client gives up while its answer is held: the release must not write to a dead socket.
        m_server->setRoute("/h", TResponse::ok("late").heldUntil("h"));
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_server->port());
            QVERIFY(socket.waitForConnected(2000));
            socket.write("GET /h HTTP/1.1\r\nHost: x\r\n\r\n");
            QVERIFY(m_server->waitForRequests("/h", 1));
            QCOMPARE(m_server->heldCount("h"), 1);
            // Drops the connection without waiting for an answer. The server learns of it through
            // the event loop, hence the polling below.
            socket.abort();
        }
        QTRY_COMPARE(m_server->heldCount("h"), 0);
        QTRY_COMPARE(m_server->inFlight(), 0);
        m_server->releaseGate("h");
        // The gate is open by now, so a new request is answered at once, which shows that the
        // server still works after the abandoned one.
        QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/h"))).body, QByteArray("late"));
    }

    void keepAliveAnswersInTurn()
    {
        m_server->setRoute("/a", TResponse::ok("A"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fetch(*m_manager, QNetworkRequest(m_server->url("/a"))).body, QByteArray("A"));
        // The client reused its connection for all three requests, so the server accepted just
        // one.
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
        // Blocks without running this thread's event loop, so it works only with a server on
        // another thread. The request asks for "Connection: close", so the loop ends when the
        // server closes, not at the time-out.
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QVERIFY(answer.endsWith("threaded"));
        QCOMPARE(server->requestCount("/t"), 1);

        // A gate released from this thread reaches the server's thread.
        server->setRoute("/held", TResponse::ok("released").heldUntil("x"));
        QTcpSocket held;
        held.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(held.waitForConnected(2000));
        held.write("GET /held HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QTRY_COMPARE(server->heldCount("x"), 1);
        // A short silence shows that the closed gate really holds the answer back.
        QVERIFY(!held.waitForReadyRead(50));
        server->releaseGate("x");
        QByteArray releasedAnswer;
        while (held.waitForReadyRead(5000))
            releasedAnswer += held.readAll();
        QVERIFY2(releasedAnswer.endsWith("released"), releasedAnswer.constData());
        // Destroys the server, which stops its thread, while both client sockets still exist; at
        // the end of the scope the sockets would go first.
        server.reset();
    }

private:
    // Declared before the client, so that it would also outlive the client if the members were
    // destroyed without cleanup().
    std::unique_ptr<TTestHttpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// Sets up a QCoreApplication, which provides the event loop that sockets and timers need, without
// requiring a display.
QTEST_GUILESS_MAIN(TstTestHttpServer)
#include "tst_testhttpserver.moc"
