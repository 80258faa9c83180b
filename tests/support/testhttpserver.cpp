// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testhttpserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>

namespace testsupport {

namespace {

// Codes not listed still go out with their number and a filler phrase: 418 gives "HTTP/1.1 418
// Status".
QByteArray reasonPhrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// HTTP header names ignore case. The connection code also uses this for the values "close" and
// "chunked".
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// The first match wins when a header is repeated. A missing header and an empty one both give an
// empty result; hasHeader() tells them apart.
QByteArray TRecordedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return {};
}

bool TRecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (sameName(h.first, name))
            return true;
    }
    return false;
}

TResponse TResponse::ok(const QByteArray& body, const QByteArray& contentType)
{
    TResponse r;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

TResponse TResponse::status(int code, const QByteArray& body)
{
    TResponse r;
    r.statusCode = code;
    r.body = body;
    return r;
}

TResponse TResponse::redirect(const QByteArray& location, int code)
{
    TResponse r;
    r.statusCode = code;
    r.headers.append({"Location", location});
    return r;
}

// Appends without replacing, so a name added twice is sent twice. A Content-Length added here
// suppresses the computed one in sendResponse().
TResponse& TResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

TResponse& TResponse::withBody(const QByteArray& newBody)
{
    body = newBody;
    return *this;
}

TResponse& TResponse::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

// A response has one fault: this, dropAfter(), shortBody(), corrupt() and trickle() all write the
// same field, so the last call wins. A negative `ms` means the rest of the body is not sent at
// all.
TResponse& TResponse::stallAfter(int bodyBytes, int ms)
{
    fault = EFault::StallAfter;
    faultOffset = bodyBytes;
    stallMs = ms;
    return *this;
}

TResponse& TResponse::dropAfter(int bodyBytes)
{
    fault = EFault::DropAfter;
    faultOffset = bodyBytes;
    return *this;
}

TResponse& TResponse::shortBody(int bodyBytes)
{
    fault = EFault::ShortBody;
    faultOffset = bodyBytes;
    return *this;
}

TResponse& TResponse::corrupt(int offset, int count)
{
    fault = EFault::Corrupt;
    faultOffset = offset;
    corruptCount = count;
    return *this;
}

// The interval shares stallMs with stallAfter(). It is at least 1 ms, as a zero QTimer would fire
// on every pass of the event loop.
TResponse& TResponse::trickle(int intervalMs)
{
    fault = EFault::Trickle;
    stallMs = std::max(1, intervalMs);
    return *this;
}

// With no length announced, only the end of the connection tells the client that the body is
// complete, hence the forced close.
TResponse& TResponse::withoutLength()
{
    noLength = true;
    close = true;
    return *this;
}

TResponse& TResponse::closeConnection()
{
    close = true;
    return *this;
}

TResponse& TResponse::heldUntil(const QString& gateName)
{
    gate = gateName;
    return *this;
}

// One accepted connection: reads requests one at a time and plays the scripted answer.
class TServerConnection : public QObject
{
public:
    TServerConnection(TTestHttpServer* pServer, QTcpSocket* pSocket)
        : QObject(pSocket)
        , m_pServer(pServer)
        , m_pSocket(pSocket)
    {
        connect(pSocket, &QTcpSocket::readyRead, this, &TServerConnection::onReadyRead);
        connect(pSocket, &QTcpSocket::disconnected, this, &TServerConnection::onDisconnected);
        // Connected before any gate is looked at, so a release between the look and the wait
        // still arrives here.
        connect(pServer, &TTestHttpServer::gateReleased, this, &TServerConnection::onGateReleased);
    }

    // onDisconnected() may have done both steps already. Each then finds its marker cleared and
    // does nothing, so the server's counters go down once per request.
    ~TServerConnection() override
    {
        stopWaitingAtGate();
        endRequest(false);
    }

private:
    void onReadyRead()
    {
        m_buffer += m_pSocket->readAll();
        processBuffer();
    }

    void onDisconnected()
    {
        stopWaitingAtGate();
        endRequest(false);
        // Timers for a delay, a stall or a trickle may still be pending; they check this flag
        // before they write.
        m_closed = true;
        m_pSocket->deleteLater();
    }

    void processBuffer()
    {
        // One request at a time: while an answer is pending, further bytes just collect in
        // m_buffer until finishResponse() calls back here.
        if (m_busy || m_closed)
            return;
        const int headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        TRecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            m_pSocket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_pSocket->disconnectFromHost();
            m_closed = true;
            return;
        }
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        bool lengthOk = true;
        // No Content-Length means no body. A malformed or negative length, or a chunked body, is
        // refused with 501 because the end of the request can't be found. Such requests don't
        // reach the log.
        const QByteArray lengthText = request.header("Content-Length");
        const int contentLength = lengthText.isEmpty() ? 0 : lengthText.toInt(&lengthOk);
        if (!lengthOk || contentLength < 0 || sameName(request.header("Transfer-Encoding"), "chunked")) {
            m_pSocket->write("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_pSocket->disconnectFromHost();
            m_closed = true;
            return;
        }
        // Nothing is consumed before the whole body is there; the next readyRead parses the head
        // again. With headerEnd 60 and a length of 10, 74 bytes are needed.
        if (m_buffer.size() < headerEnd + 4 + contentLength)
            return;
        request.body = m_buffer.mid(headerEnd + 4, contentLength);
        m_buffer.remove(0, headerEnd + 4 + contentLength);

        // Routes are matched on the decoded path without the query: "/a%20b?x=1" gives path "/a b"
        // and query x=1, while target keeps the raw form.
        const int queryStart = request.target.indexOf('?');
        const QByteArray rawPath = queryStart < 0 ? request.target : request.target.left(queryStart);
        request.path = QUrl::fromPercentEncoding(rawPath);
        if (queryStart >= 0)
            request.query = QUrlQuery(QString::fromUtf8(request.target.mid(queryStart + 1)));
        // The socket's address serves as identity, so requests on one kept-alive connection share
        // it. An address can come back once its socket is deleted.
        request.connectionId = reinterpret_cast<quintptr>(m_pSocket);

        // Set before the signal and the handler below run, so that nothing they trigger can start
        // on the next buffered request.
        m_busy = true;
        // logRequest() also fills in request.attempt, which responseFor() uses to pick the
        // scripted answer, so it must come first.
        m_logIndex = m_pServer->logRequest(request);
        m_isHead = request.method == "HEAD";
        m_keepAlive = !sameName(request.header("Connection"), "close");
        // Sent before the answer is chosen: a slot called directly can still change the route for
        // this very request.
        emit m_pServer->requestReceived(request);
        m_response = m_pServer->responseFor(request);
        // holdAtGate() tests the gate and counts this connection under one lock. It returns false
        // for an open gate, and the answer starts right away.
        if (!m_response.gate.isEmpty() && m_pServer->holdAtGate(m_response.gate)) {
            m_waitingGate = m_response.gate;
            return;
        }
        startResponse();
    }

    // For a gated response the delay starts at the release, not at the request's arrival. The
    // timer has this object as its context, so it doesn't fire once the connection is deleted.
    void startResponse()
    {
        if (m_response.delayMs > 0)
            QTimer::singleShot(m_response.delayMs, this, &TServerConnection::sendResponse);
        else
            sendResponse();
    }

    // Every connection hears every release. One that isn't waiting, or whose gate was closed again
    // before a queued signal arrived, returns and stays as it was.
    void onGateReleased()
    {
        // The signal's argument is not read: the gate's state under the server's lock decides.
        if (m_waitingGate.isEmpty() || m_closed || !m_pServer->isGateOpen(m_waitingGate))
            return;
        // Leaving first clears m_waitingGate, so a second release can't start the same answer
        // again.
        stopWaitingAtGate();
        startResponse();
    }

    void stopWaitingAtGate()
    {
        if (m_waitingGate.isEmpty())
            return;
        m_pServer->leaveGate(m_waitingGate);
        m_waitingGate.clear();
    }

    void sendResponse()
    {
        if (m_closed)
            return;
        const TResponse& r = m_response;
        QByteArray body = r.body;
        // Works on a copy, so the scripted response stays intact for later requests. XOR with a
        // non-zero value changes every byte it touches: offset 2 and count 3 alter bytes 2, 3 and
        // 4, as far as the body reaches. The length stays the same.
        if (r.fault == TResponse::EFault::Corrupt) {
            for (int i = r.faultOffset; i < r.faultOffset + r.corruptCount && i < body.size(); ++i)
                body[i] = static_cast<char>(body.at(i) ^ 0x5a);
        }
        const bool closeAfter = r.close || !m_keepAlive;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.statusCode) + ' ' + reasonPhrase(r.statusCode) + "\r\n";
        bool hasLength = false;
        for (const auto& h : r.headers) {
            hasLength = hasLength || sameName(h.first, "Content-Length");
            head += h.first + ": " + h.second + "\r\n";
        }
        // The length is that of the full body even when a fault cuts it below, which is how the
        // client can notice missing bytes.
        if (!hasLength && !r.noLength)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_pSocket->write(head);
        // A HEAD answer has the headers, including the length GET would announce, but no body, so
        // faults that act on the body's delivery are skipped.
        if (m_isHead) {
            finishResponse(closeAfter);
            return;
        }

        // Clamped to the body: an offset of 100 with 40 bytes sends all 40, a negative one sends
        // none.
        const int cut = qBound(0, r.faultOffset, body.size());
        switch (r.fault) {
        case TResponse::EFault::None:
        case TResponse::EFault::Corrupt:
            m_pSocket->write(body);
            finishResponse(closeAfter);
            break;
        case TResponse::EFault::StallAfter:
            m_pSocket->write(body.left(cut));
            m_pSocket->flush();
            // With a negative stallMs no timer is started. The request then stays in flight and
            // the connection busy until the socket closes.
            if (r.stallMs >= 0) {
                m_rest = body.mid(cut);
                QTimer::singleShot(r.stallMs, this, [this, closeAfter] {
                    if (m_closed)
                        return;
                    m_pSocket->write(m_rest);
                    finishResponse(closeAfter);
                });
            }
            break;
        // Sends one byte per tick and finishes in the tick that sends the last one: 3 bytes at 10
        // ms take about 30 ms. An empty body finishes on the first tick.
        case TResponse::EFault::Trickle: {
            m_rest = body;
            auto* pTimer = new QTimer(this);
            connect(pTimer, &QTimer::timeout, this, [this, pTimer, closeAfter] {
                // The timer is deleted later, not directly, because this runs inside its own
                // timeout signal.
                if (m_closed) {
                    pTimer->deleteLater();
                    return;
                }
                if (!m_rest.isEmpty()) {
                    m_pSocket->write(m_rest.left(1));
                    m_pSocket->flush();
                    m_rest.remove(0, 1);
                }
                if (m_rest.isEmpty()) {
                    pTimer->deleteLater();
                    finishResponse(closeAfter);
                }
            });
            pTimer->start(r.stallMs);
            break;
        }
        // abort() throws away unsent data, so flush() first hands the cut body to the system. The
        // request is ended as not completed before the socket's signals can run.
        case TResponse::EFault::DropAfter:
            m_pSocket->write(body.left(cut));
            m_pSocket->flush();
            endRequest(false);
            m_closed = true;
            m_pSocket->abort();
            m_pSocket->deleteLater();
            break;
        // Unlike DropAfter this closes in an orderly way: disconnectFromHost() sends the pending
        // bytes first, and the client sees a normal end that comes too early.
        case TResponse::EFault::ShortBody:
            m_pSocket->write(body.left(cut));
            endRequest(false);
            m_closed = true;
            m_pSocket->disconnectFromHost();
            break;
        }
    }

    // The request is marked completed before the socket closes; otherwise onDisconnected() would
    // end it as not completed. Completed means handed to the socket, not read by the client.
    void finishResponse(bool closeAfter)
    {
        m_pSocket->flush();
        endRequest(true);
        if (closeAfter) {
            m_closed = true;
            m_pSocket->disconnectFromHost();
            return;
        }
        m_busy = false;
        // A pipelined request may already wait in the buffer.
        QTimer::singleShot(0, this, &TServerConnection::processBuffer);
    }

    // Pairs each logRequest() with one requestDone(): the first caller resets m_logIndex to -1,
    // and later calls return at once.
    void endRequest(bool completed)
    {
        if (m_logIndex < 0)
            return;
        m_pServer->requestDone(m_logIndex, completed);
        m_logIndex = -1;
    }

    TTestHttpServer* m_pServer;
    QTcpSocket* m_pSocket;
    QByteArray m_buffer;
    QByteArray m_rest;
    TResponse m_response;
    QString m_waitingGate;
    // The token from logRequest(), which also carries the log's generation, so it isn't a plain
    // list index. -1 means no open request.
    int m_logIndex = -1;
    bool m_busy = false;
    bool m_closed = false;
    bool m_isHead = false;
    bool m_keepAlive = true;
};

TTestHttpServer::TTestHttpServer(QObject* parent)
    : QObject(parent)
{
    // Lets requestReceived carry its argument through a queued connection, as needed when the
    // receiver lives in another thread.
    qRegisterMetaType<testsupport::TRecordedRequest>();
}

TTestHttpServer::~TTestHttpServer()
{
    if (m_pThread) {
        QThread* pCaller = QThread::currentThread();
        // Sockets must be closed in the thread they live in, and an object can only be moved away
        // by its current thread. This happens while the members still exist, since dying
        // connections call leaveGate() and requestDone().
        runInOwnThread([this, pCaller] {
            closeHere();
            moveToThread(pCaller);
        });
        m_pThread->quit();
        m_pThread->wait();
        delete m_pThread;
    } else {
        closeHere();
    }
}

// Blocks until the server's thread has run `function`, so the function may capture locals by
// reference. Calling it from that thread would wait for itself, and there is room for one pending
// call only.
void TTestHttpServer::runInOwnThread(const std::function<void()>& function)
{
    // The function travels under m_mutex and the queued call carries nothing: Qt's posted-event
    // queue is not instrumented, so data handed over through it would look racy to sanitizers.
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pPendingFunction = &function;
        m_pPendingDone = &done;
    }
    QMetaObject::invokeMethod(this, "runPendingFunction", Qt::QueuedConnection);
    done.get_future().wait();
}

void TTestHttpServer::runPendingFunction()
{
    const std::function<void()>* pFunction = nullptr;
    std::promise<void>* pDone = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(pFunction, m_pPendingFunction);
        std::swap(pDone, m_pPendingDone);
    }
    if (!pFunction)
        return;
    (*pFunction)();
    // This wakes the caller, whose stack holds both the function and the promise, so neither may
    // be used afterwards.
    pDone->set_value();
}

// Serves from the thread this object lives in, so requests are answered only while that thread
// runs its event loop, as waitForRequests() does.
bool TTestHttpServer::listen()
{
    return listenHere();
}

bool TTestHttpServer::listenInOwnThread()
{
    // Qt can't move an object that has a parent to another thread.
    if (parent() || m_pThread)
        return false;
    m_pThread = new QThread;
    m_pThread->setObjectName(QStringLiteral("TTestHttpServer"));
    moveToThread(m_pThread);
    m_pThread->start();
    bool ok = false;
    // The QTcpServer is created as a child of this object, so that must happen in the thread the
    // object was just moved to.
    runInOwnThread([this, &ok] { ok = listenHere(); });
    return ok;
}

bool TTestHttpServer::listenHere()
{
    if (m_pServer)
        return false;
    m_pServer = new QTcpServer(this);
    connect(m_pServer, &QTcpServer::newConnection, this, &TTestHttpServer::onNewConnection);
    // Port 0 lets the system pick a free one. After a failure m_pServer is null again, so
    // listenHere() can be retried.
    if (!m_pServer->listen(QHostAddress::LocalHost, 0)) {
        delete m_pServer;
        m_pServer = nullptr;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = m_pServer->serverPort();
    m_clock.start();
    return true;
}

void TTestHttpServer::closeHere()
{
    if (!m_pServer)
        return;
    m_pServer->close();
    // Sockets are children of the server; deleting them ends every connection at once.
    delete m_pServer;
    m_pServer = nullptr;
}

void TTestHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied. Connections
    // that send no request are counted too.
    while (QTcpSocket* pSocket = m_pServer->nextPendingConnection()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_connections;
        }
        new TServerConnection(this, pSocket);
    }
}

quint16 TTestHttpServer::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

QUrl TTestHttpServer::url(const QString& pathAndQuery) const
{
    // The path is inserted last, so a "%20" in it isn't taken for a placeholder. It should begin
    // with "/", as none is added.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QUrl TTestHttpServer::localhostUrl(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://localhost:%1%2").arg(port()).arg(pathAndQuery));
}

void TTestHttpServer::setRoute(const QString& path, const TResponse& response)
{
    setRouteAttempts(path, {response});
}

// Replaces whatever the path had, including a handler. The last response repeats once the list is
// used up. An empty list gives 404, even if a served directory has that file.
void TTestHttpServer::setRouteAttempts(const QString& path, const QList<TResponse>& attempts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TRoute route;
    route.attempts = attempts;
    m_routes.insert(path, route);
}

// With failures = 2, attempts 0 and 1 get `failure`, and attempt 2 and all later ones get
// `success`.
void TTestHttpServer::failTimesThenSucceed(const QString& path, int failures, const TResponse& failure,
                                           const TResponse& success)
{
    QList<TResponse> attempts;
    for (int i = 0; i < failures; ++i)
        attempts.append(failure);
    attempts.append(success);
    setRouteAttempts(path, attempts);
}

void TTestHttpServer::setHandler(const QString& path, THandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    TRoute route;
    route.handler = std::move(handler);
    m_routes.insert(path, route);
}

void TTestHttpServer::serveDirectory(const QString& urlPrefix, const QString& directory)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QString prefix = urlPrefix;
    // The slash keeps "/files" from matching "/files2/x". If several prefixes match, the directory
    // added first is used.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    m_directories.append({prefix, QDir(directory).absolutePath()});
}

void TTestHttpServer::removeRoute(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.remove(path);
}

void TTestHttpServer::releaseGate(const QString& gate)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen.insert(gate, true);
    }
    // Emitted after the lock is released: a directly called onGateReleased() takes the same
    // non-recursive mutex in isGateOpen(). The gate stays open for later requests until
    // closeGate().
    emit gateReleased(gate);
}

void TTestHttpServer::closeGate(const QString& gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gateOpen.insert(gate, false);
}

int TTestHttpServer::heldCount(const QString& gate) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.value(gate);
}

bool TTestHttpServer::isGateOpen(const QString& gate) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A gate nobody has released counts as closed, so heldUntil() works without preparing the gate
    // first.
    return m_gateOpen.value(gate, false);
}

bool TTestHttpServer::holdAtGate(const QString& gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_gateOpen.value(gate, false))
        return false;
    ++m_held[gate];
    return true;
}

void TTestHttpServer::leaveGate(const QString& gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_held[gate];
}

QList<TRecordedRequest> TTestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

QList<TRecordedRequest> TTestHttpServer::requests(const QString& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<TRecordedRequest> result;
    for (const auto& r : m_log) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int TTestHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.size();
}

int TTestHttpServer::requestCount(const QString& path) const
{
    // requests() takes the lock itself; locking here as well would deadlock.
    return requests(path).size();
}

int TTestHttpServer::inFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
}

int TTestHttpServer::maxInFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxInFlight;
}

int TTestHttpServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// Requests still in flight stay counted, so the new maximum starts from them. The new generation
// makes their tokens stale, and scripted routes start again at attempt 0.
void TTestHttpServer::resetLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    ++m_generation;
    m_maxInFlight = m_inFlight;
    m_connections = 0;
    for (auto& route : m_routes)
        route.nextAttempt = 0;
}

bool TTestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // The count is checked before the deadline, so a count already reached succeeds even with a
    // timeout of 0. Processing events keeps a server in this same thread working; one in its own
    // thread is simply polled.
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool TTestHttpServer::waitForRequests(const QString& path, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount(path) < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

int TTestHttpServer::logRequest(TRecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_routes.find(request.path);
    // Attempts count from 0. A routed path uses the route's own counter; other paths count the
    // earlier log entries, so the third request gets 2.
    if (it != m_routes.end())
        request.attempt = it->nextAttempt++;
    else
        request.attempt = static_cast<int>(std::count_if(
            m_log.cbegin(), m_log.cend(), [&](const TRecordedRequest& r) { return r.path == request.path; }));
    // The count includes this request, so a lone one sees inFlightAtArrival 1.
    ++m_inFlight;
    m_maxInFlight = qMax(m_maxInFlight, m_inFlight);
    request.inFlightAtArrival = m_inFlight;
    request.receivedAtMs = m_clock.elapsed();
    m_log.append(request);
    // The low 20 bits hold the index and the next 11 the generation, so the token can't be
    // negative and clash with -1. Generation 3 and the fifth entry give (3 << 20) | 4 = 3145732.
    return ((m_generation & 0x7ff) << 20) | (m_log.size() - 1);
}

void TTestHttpServer::requestDone(int logIndex, bool completed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inFlight;
    const int index = logIndex & 0xfffff;
    // A request that was logged before resetLog() still lowers m_inFlight, but its generation no
    // longer matches, so it can't stamp an unrelated entry in the new log.
    if ((logIndex >> 20) == (m_generation & 0x7ff) && completed && index < m_log.size())
        m_log[index].completedAtMs = m_clock.elapsed();
}

// The lock covers only the lookup. The handler runs on a copy without it, so it may call the
// server's own methods, and file reading doesn't hold up other threads.
TResponse TTestHttpServer::responseFor(const TRecordedRequest& request)
{
    THandler handler;
    QString directory;
    QString relative;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.constFind(request.path);
        if (it != m_routes.cend()) {
            if (it->handler) {
                handler = it->handler;
            } else if (!it->attempts.isEmpty()) {
                // Attempts beyond the list use its last entry: with 3 responses, attempt 5 takes
                // index 2.
                return it->attempts.at(qMin(request.attempt, it->attempts.size() - 1));
            }
        } else {
            for (const auto& d : m_directories) {
                if (request.path.startsWith(d.first)) {
                    directory = d.second;
                    relative = request.path.mid(d.first.size());
                    break;
                }
            }
        }
    }
    if (handler)
        return handler(request);
    if (directory.isEmpty())
        return TResponse::status(404, "not found");
    if (request.method != "GET" && request.method != "HEAD")
        return TResponse::status(405);
    // cleanPath() resolves "..", so "/srv/data/../x" becomes "/srv/x" and fails the prefix test
    // with 403. The slash in the test also rules out "/srv/data2" and the directory itself.
    const QString filePath = QDir::cleanPath(directory + QLatin1Char('/') + relative);
    if (!filePath.startsWith(directory + QLatin1Char('/')))
        return TResponse::status(403);
    QFile file(filePath);
    if (!QFileInfo(filePath).isFile() || !file.open(QIODevice::ReadOnly))
        return TResponse::status(404, "not found");
    return TResponse::ok(file.readAll());
}

} // namespace testsupport
