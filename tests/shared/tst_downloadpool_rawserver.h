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
    enum class EMode {
        Whole,          // Content-Length and the body at once
        CloseDelimited, // no Content-Length: the body at once, then the connection closes
        Trickle,        // Content-Length, then one byte every `intervalMs`
    };
    EMode mode = EMode::Whole;
    QByteArray body;
    int intervalMs = 20;

    static TRawAnswer whole(const QByteArray& body) { return {EMode::Whole, body, 0}; }
    static TRawAnswer closeDelimited(const QByteArray& body) { return {EMode::CloseDelimited, body, 0}; }
    static TRawAnswer trickle(const QByteArray& body, int intervalMs) { return {EMode::Trickle, body, intervalMs}; }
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
    QUrl url(const QString& path) const { return QUrl(QString("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path)); }
    int requestCount() const { return m_requests; }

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
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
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

    QTcpServer m_server;
    QList<TRawAnswer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_pending;
    int m_requests = 0;
};
