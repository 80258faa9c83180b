// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny HTTP server on 127.0.0.1 for the pool's transfer rules: it can trickle a body byte by
// byte and send bodies without Content-Length, which the scripted test server does not do. It
// runs on the test's thread and answers one request per connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

struct TRawAnswer
{
    enum class EMode
    {
        Whole,          // Content-Length and the body at once
        CloseDelimited, // no Content-Length: the body at once, then the connection closes
        Trickle,        // Content-Length, then one byte every `intervalMs`
    };
    EMode mode = EMode::Whole;
    QByteArray body;
    int intervalMs = 20;
    // Further header lines, each ending in "\r\n".
    QByteArray headers;

    static TRawAnswer whole(const QByteArray& body) { return {EMode::Whole, body, 0, {}}; }
    static TRawAnswer closeDelimited(const QByteArray& body) { return {EMode::CloseDelimited, body, 0, {}}; }
    static TRawAnswer trickle(const QByteArray& body, int intervalMs) { return {EMode::Trickle, body, intervalMs, {}}; }
    // The body as given, announced as packed with `encoding` (for example "gzip").
    static TRawAnswer encoded(const QByteArray& body, const QByteArray& encoding)
    {
        return {EMode::Whole, body, 0, "Content-Encoding: " + encoding + "\r\n"};
    }
};

class TRawServer : public QObject
{
public:
    // Attempt i gets answers[i]; later attempts get the last one.
    explicit TRawServer(QList<TRawAnswer> answers)
        : m_answers(std::move(answers))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* pSocket = m_server.nextPendingConnection()) {
                pSocket->setParent(this);
                connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] { onReadyRead(pSocket); });
                connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] {
                    m_pending.remove(pSocket);
                    pSocket->deleteLater();
                });
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString& path) const
    {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int requestCount() const { return m_requests; }
    // The Accept-Encoding header of each request, in order (empty when absent).
    const QList<QByteArray>& acceptEncodings() const { return m_acceptEncodings; }

private:
    void onReadyRead(QTcpSocket* pSocket)
    {
        QByteArray& pending = m_pending[pSocket];
        pending += pSocket->readAll();
        if (!pending.contains("\r\n\r\n") || pSocket->property("answered").toBool())
            return;
        pSocket->setProperty("answered", true);
        const TRawAnswer answer = m_answers.value(std::min(m_requests, int(m_answers.size()) - 1));
        ++m_requests;
        m_acceptEncodings.append(headerValue(pending, "accept-encoding"));
        QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + answer.headers;
        if (answer.mode != TRawAnswer::EMode::CloseDelimited)
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        pSocket->write(head + "\r\n");
        if (answer.mode != TRawAnswer::EMode::Trickle) {
            pSocket->write(answer.body);
            pSocket->disconnectFromHost();
            return;
        }
        auto* pTimer = new QTimer(pSocket);
        QPointer<QTcpSocket> socket(pSocket);
        connect(pTimer, &QTimer::timeout, pSocket, [socket, body = answer.body, sent = 0]() mutable {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (sent < body.size())
                socket->write(body.mid(sent++, 1));
            if (sent == body.size())
                socket->disconnectFromHost();
        });
        pTimer->start(answer.intervalMs);
    }

    static QByteArray headerValue(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.left(head.indexOf("\r\n\r\n")).split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    QTcpServer m_server;
    QList<QByteArray> m_acceptEncodings;
    QList<TRawAnswer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_pending;
    int m_requests = 0;
};
