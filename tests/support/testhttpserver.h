// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted HTTP/1.1 server for tests. It listens on 127.0.0.1 on an ephemeral port and
// never connects anywhere itself.
//
// Typical use from a test on the main thread:
//
//     testsupport::TTestHttpServer server;
//     QVERIFY(server.listen());
//     server.setRoute("/doc.json", testsupport::TResponse::ok("{}", "application/json"));
//     server.setRouteAttempts("/chunk", {testsupport::TResponse::status(503),
//                                        testsupport::TResponse::ok("payload")});
//     server.setRoute("/slow", testsupport::TResponse::ok(body).stallAfter(10));   // stalls forever
//     server.setRoute("/late", testsupport::TResponse::ok("B").heldUntil("b"));      // waits for the test
//     ... once the test wants "/late" answered: server.releaseGate("b");
//     ... run the code under test against server.url("/doc.json") ...
//     QCOMPARE(server.requestCount("/chunk"), 2);
//     QVERIFY(server.maxInFlight() <= 2);
//
// Routes:
// - A route is an exact path (without query). Every request to it counts as one attempt
//   (0, 1, 2, ...); attempt i is answered with the i-th scripted response, and every attempt past
//   the end of the script gets the last one. `failTimesThenSucceed` is shorthand for such a script.
// - `setHandler` routes a path to a function that builds the answer from the request (it runs on
//   the server's thread, without the server's lock held).
// - `serveDirectory` serves GET/HEAD requests under a URL prefix from a folder (404 for missing
//   files, 403 for paths that would leave the folder).
// - Anything unknown gets 404.
//
// Behaviour per response (`TResponse`): status code, extra headers, body, a delay before the
// answer starts, a stall after n body bytes (for a while, or until the client gives up), a body
// trickled out one byte per interval, a
// connection dropped (aborted) after n body bytes, a body shorter than its Content-Length (clean
// close after n bytes), corrupted body bytes with a correct Content-Length, and redirects.
//
// Gates: a response `heldUntil(name)` is not answered until the test calls `releaseGate(name)`
// (requests that arrive after the release are answered at once; `closeGate` holds again). Tests
// that need an order of arrival release one gate after the client has seen the previous answer, so
// the order does not depend on how fast a loaded machine runs; never use delays for that.
// Qt's client, when a request allows HTTP/2, sends only the first request to a new host (offering
// an upgrade) until that one is answered: let one such request through before holding others.
//
// Log: every complete request is recorded (method, target with query, path, headers, body,
// attempt number of its route, arrival and completion times, and how many requests were in flight
// once it arrived). A request is in flight from the moment it has been read completely until its
// answer has been handed to the socket in full, or its connection ended.
//
// Threads: the configuration and the log are guarded by one mutex, so every public function may
// be called from any thread. By default the server runs on the thread that calls `listen()` and
// needs that thread's event loop (the QTest case: QSignalSpy::wait, QTRY_*, QEventLoop). Call
// `listenInOwnThread()` instead to give it a thread of its own, for code under test that blocks
// the calling thread; the object must then have no parent.
//
// Keep-alive is supported (requests on one connection are answered one after the other); request
// bodies must come with Content-Length.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

class QTcpServer;
class QThread;

namespace testsupport {

using THeaderList = QList<QPair<QByteArray, QByteArray>>;

struct TRecordedRequest
{
    QByteArray method; // "GET", "POST", ...
    QByteArray target; // path and query exactly as sent
    QString path;      // decoded path without the query
    QUrlQuery query;
    THeaderList headers; // in the order received, names as sent
    QByteArray body;
    int attempt = 0;           // 0 for the first request to this path since the last reset
    int inFlightAtArrival = 0; // requests in flight including this one
    qint64 receivedAtMs = 0;   // since listen()
    qint64 completedAtMs = -1; // answer handed over in full; -1 while unanswered or when cut off
    quintptr connectionId = 0; // distinguishes connections

    // First header with this name, compared without regard to case; empty if absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

class TResponse
{
public:
    enum class EFault
    {
        None,
        StallAfter, // send `faultOffset` body bytes, pause `stallMs` (-1: forever), then the rest
        DropAfter,  // send `faultOffset` body bytes, then abort the connection
        ShortBody,  // announce the full length, send `faultOffset` bytes, then close cleanly
        Corrupt,    // flip `corruptCount` bytes from `faultOffset` on; the length stays right
        Trickle,    // send the body one byte every `stallMs`
    };

    static TResponse ok(const QByteArray& body = {}, const QByteArray& contentType = "application/octet-stream");
    static TResponse status(int code, const QByteArray& body = {});
    // 301, 302, 303, 307 or 308 with a Location header; `location` may be relative or absolute.
    static TResponse redirect(const QByteArray& location, int code = 302);

    TResponse& withHeader(const QByteArray& name, const QByteArray& value);
    TResponse& withBody(const QByteArray& body);
    TResponse& withDelay(int ms); // wait before the status line goes out
    TResponse& stallAfter(int bodyBytes, int ms = -1);
    TResponse& dropAfter(int bodyBytes);
    TResponse& shortBody(int bodyBytes);
    TResponse& corrupt(int offset, int count = 1);
    TResponse& trickle(int intervalMs);        // one body byte per interval, then the end
    TResponse& closeConnection();              // "Connection: close" and close after the answer
    TResponse& withoutLength();                // no Content-Length: the body ends with the connection
    TResponse& heldUntil(const QString& gate); // answer only once the gate is released

    int statusCode = 200;
    THeaderList headers;
    QByteArray body;
    int delayMs = 0;
    EFault fault = EFault::None;
    int faultOffset = 0;
    int stallMs = -1;
    int corruptCount = 1;
    bool close = false;
    bool noLength = false;
    QString gate;
};

using THandler = std::function<TResponse(const TRecordedRequest&)>;

class TTestHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit TTestHttpServer(QObject* parent = nullptr);
    ~TTestHttpServer() override;

    // Listens on 127.0.0.1 and an ephemeral port, on the calling thread.
    bool listen();
    // Same on a thread of its own (the object must have no parent). Stopped by the destructor.
    bool listenInOwnThread();

    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by `pathAndQuery` (which should start with '/').
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // Same with "localhost" as host, for code that needs a host name.
    QUrl localhostUrl(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Configuration. A new route for a path replaces the old one and restarts its attempt count.
    void setRoute(const QString& path, const TResponse& response);
    void setRouteAttempts(const QString& path, const QList<TResponse>& attempts);
    void failTimesThenSucceed(const QString& path, int failures, const TResponse& failure, const TResponse& success);
    void setHandler(const QString& path, THandler handler);
    void serveDirectory(const QString& urlPrefix, const QString& directory);
    void removeRoute(const QString& path);

    // Gates (see above). A released gate stays open until closed; unknown gates are closed.
    void releaseGate(const QString& gate);
    void closeGate(const QString& gate);
    // Responses waiting for the gate right now (their connections still open).
    int heldCount(const QString& gate) const;

    // Log.
    QList<TRecordedRequest> requests() const;
    QList<TRecordedRequest> requests(const QString& path) const;
    int requestCount() const;
    int requestCount(const QString& path) const;
    int inFlight() const;
    int maxInFlight() const;     // highest in-flight count since listen() or the last reset
    int connectionCount() const; // connections accepted since listen() or the last reset
    // Clears the log, the maximum and every route's attempt count (routes stay).
    void resetLog();

    // Runs the calling thread's event loop until `count` requests have been logged in total (or for
    // `path`) or `timeoutMs` has passed; returns whether the count was reached.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    bool waitForRequests(const QString& path, int count, int timeoutMs = 5000) const;

signals:
    // Emitted on the server's thread for each logged request, before it is answered.
    void requestReceived(const testsupport::TRecordedRequest& request);
    // Emitted by releaseGate() on the caller's thread; connections waiting for it pick it up.
    void gateReleased(const QString& gate);

private:
    friend class TServerConnection;

    struct TRoute
    {
        QList<TResponse> attempts;
        THandler handler;
        int nextAttempt = 0;
    };

    bool listenHere();
    void closeHere();
    void runInOwnThread(const std::function<void()>& function);
    Q_INVOKABLE void runPendingFunction();
    void onNewConnection();

    // Called by connections on the server's thread.
    int logRequest(TRecordedRequest& request); // returns the log index
    TResponse responseFor(const TRecordedRequest& request);
    void requestDone(int logIndex, bool completed);
    // True when the response must wait (the gate is closed); counts it as held.
    bool holdAtGate(const QString& gate);
    bool isGateOpen(const QString& gate) const;
    void leaveGate(const QString& gate);

    mutable std::mutex m_mutex; // std::mutex, so that thread sanitizer builds see the locking
    // runInOwnThread's hand-over: the function and its completion, under m_mutex.
    const std::function<void()>* m_pPendingFunction = nullptr;
    std::promise<void>* m_pPendingDone = nullptr;
    QHash<QString, TRoute> m_routes;
    QList<QPair<QString, QString>> m_directories;
    QHash<QString, bool> m_gateOpen;
    QHash<QString, int> m_held;
    QList<TRecordedRequest> m_log;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    int m_connections = 0;
    int m_generation = 0;
    quint16 m_port = 0;
    QElapsedTimer m_clock;

    QTcpServer* m_pServer = nullptr;
    QThread* m_pThread = nullptr;
};

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::TRecordedRequest)
Q_DECLARE_METATYPE(testsupport::TResponse)
