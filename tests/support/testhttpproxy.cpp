// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testhttpproxy.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>

namespace testsupport {

// One client connection: one request, relayed to the origin on 127.0.0.1 and its answer back.
class TProxyConnection : public QObject
{
public:
    // The client socket is the parent, so deleting that socket also deletes this object and, as a
    // child of it, the origin socket.
    TProxyConnection(TTestHttpProxy* pProxy, QTcpSocket* pClient)
        : QObject(pClient)
        , m_pProxy(pProxy)
        , m_pClient(pClient)
    {
        connect(pClient, &QTcpSocket::readyRead, this, &TProxyConnection::onClientData);
        // Without a client nobody takes the origin's answer, so that side is dropped at once. The
        // socket is deleted later because its own signal is still running here.
        connect(pClient, &QTcpSocket::disconnected, this, [this] {
            if (m_pOrigin)
                m_pOrigin->abort();
            m_pClient->deleteLater();
        });
    }

private:
    void onClientData()
    {
        // A request may arrive in pieces. Until the origin socket exists the buffer holds the
        // unparsed request; afterwards it holds bytes still to be passed on.
        m_buffer += m_pClient->readAll();
        // The head has been rewritten by now, so all later client bytes count as the request's
        // body and are forwarded without parsing.
        if (m_pOrigin) {
            forwardToOrigin();
            return;
        }
        const int headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            answer("400 Bad Request");
            return;
        }
        const QByteArray method = requestLine.at(0);
        const QUrl url = QUrl::fromEncoded(requestLine.at(1), QUrl::StrictMode);
        // Logging comes before the checks below, so refused requests are recorded too. A CONNECT
        // target is a bare "host:port"; the "//" in front makes QUrl read "example:443" as host
        // and port instead of as a scheme.
        m_pProxy->logRequest(method == "CONNECT" ? QUrl(QStringLiteral("//") + QString::fromLatin1(requestLine.at(1)))
                                                 : url);
        if (method == "CONNECT") {
            answer("501 Not Implemented");
            return;
        }
        const QString host = url.host().toLower();
        if (url.scheme() != QLatin1String("http")
            || (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))) {
            answer("502 Bad Gateway");
            return;
        }

        QByteArray head = method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
        if (url.path().isEmpty())
            head = method + " / HTTP/1.1\r\n";
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            // Hop-by-hop headers end here.
            if (name.isEmpty() || name == "connection" || name == "proxy-connection" || name == "keep-alive"
                || name == "upgrade" || name == "http2-settings" || name == "proxy-authorization")
                continue;
            head += line + "\r\n";
        }
        // The relay doesn't parse the answer, so the origin closing its connection is what marks
        // the answer's end.
        head += "Connection: close\r\n\r\n";
        // Body bytes that came along with the head stay behind the new one; 4 is the length of the
        // blank-line marker.
        m_buffer = head + m_buffer.mid(headerEnd + 4);

        m_pOrigin = new QTcpSocket(this);
        connect(m_pOrigin, &QTcpSocket::connected, this, &TProxyConnection::forwardToOrigin);
        connect(m_pOrigin, &QTcpSocket::readyRead, this, [this] { m_pClient->write(m_pOrigin->readAll()); });
        // Takes what is still unread before closing. disconnectFromHost() sends pending writes
        // first, so the client gets the tail of the answer.
        connect(m_pOrigin, &QTcpSocket::disconnected, this, [this] {
            m_pClient->write(m_pOrigin->readAll());
            m_pClient->disconnectFromHost();
        });
        // The origin closing its side is the normal end of an answer, not an error. A refused
        // connection, for example, becomes a 502.
        connect(m_pOrigin, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError
                && m_pOrigin->state() != QAbstractSocket::ConnectedState)
                answer("502 Bad Gateway");
        });
        // Connects to the loopback address whatever the URL's spelling, so "localhost" needs no
        // lookup. Port 80 applies when the URL names none.
        m_pOrigin->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(url.port(80)));
    }

    void forwardToOrigin()
    {
        // Runs both when the origin connects and when client data arrives. Bytes that come too
        // early wait in m_buffer for the connected signal.
        if (m_pOrigin->state() != QAbstractSocket::ConnectedState || m_buffer.isEmpty())
            return;
        m_pOrigin->write(m_buffer);
        m_buffer.clear();
    }

    void answer(const QByteArray& status)
    {
        m_pClient->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_pClient->disconnectFromHost();
    }

    TTestHttpProxy* m_pProxy;
    QTcpSocket* m_pClient;
    QTcpSocket* m_pOrigin = nullptr;
    QByteArray m_buffer;
};

TTestHttpProxy::TTestHttpProxy() = default;

TTestHttpProxy::~TTestHttpProxy()
{
    if (!m_pThread)
        return;
    // Ends the loop even if it has not started yet; the server and every connection live on the
    // thread's stack and go with it.
    m_pThread->quit();
    // The thread uses this object's mutex and log, so it must have ended before the members go.
    m_pThread->wait();
    delete m_pThread;
}

bool TTestHttpProxy::listen()
{
    // One start per object: m_pThread stays set even when listening failed, so a second call
    // returns false.
    if (m_pThread)
        return false;
    // Everything the thread needs travels through QThread::create and the promise: a hand-over
    // through Qt's posted-event queue would be invisible to sanitizers.
    std::promise<bool> listening;
    std::future<bool> listened = listening.get_future();
    // The lambda refers to a promise on this function's stack. That holds because listen() blocks
    // on the future below.
    m_pThread = QThread::create([this, &listening] {
        QTcpServer server;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* pClient = server.nextPendingConnection())
                new TProxyConnection(this, pClient);
        });
        const bool ok = server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        {
            // The port is stored before the promise is fulfilled, so port() is valid as soon as
            // listen() returns true.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_port = server.serverPort();
        }
        listening.set_value(ok);
        if (ok) {
            QEventLoop loop;
            loop.exec();
        }
    });
    m_pThread->start();
    return listened.get();
}

quint16 TTestHttpProxy::port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

QString TTestHttpProxy::proxyUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QList<QUrl> TTestHttpProxy::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

QStringList TTestHttpProxy::requestedPaths() const
{
    QStringList paths;
    // requests() returns a copy, so the lock isn't held while the paths are built.
    for (const QUrl& url : requests())
        paths << url.path();
    return paths;
}

int TTestHttpProxy::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.size();
}

void TTestHttpProxy::logRequest(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.append(url);
}

} // namespace testsupport
