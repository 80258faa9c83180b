// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace shared {

class QNetworkReplyWrapper;

// One token bucket shared by every transfer attached to it, so that a limit holds for all the
// downloads of a process together, however many pools and slots they run in.
//
// Bytes are taken out of a reply only as the bucket allows; the reply's read buffer is kept small,
// so that Qt stops reading the socket and TCP's back-pressure slows the sender down as well.
// Tokens are shared fairly among the transfers that have data waiting. The bucket starts empty and
// holds at most a fifth of a second of tokens: a run of T seconds moves at most (T + 0.2) times the
// rate, while a busy event loop that stalls for less than that loses nothing.
//
// While any transfer has bytes waiting for tokens, the limit and not the network sets the pace, and
// every attached transfer is held back (QNetworkReplyWrapper::isHeldBack()), also those that wait
// for a connection or a first byte behind the others; the pool does not count that time against
// its stall and time-out rules. A transfer alone on a bucket it cannot fill is judged as usual.
//
// Lives on the thread of the replies it meters (the main thread).
class TTransferRateLimiter : public QObject
{
    Q_OBJECT

public:
    // `bytesPerSecond` must be positive.
    explicit TTransferRateLimiter(qint64 bytesPerSecond, QObject* parent = nullptr);
    ~TTransferRateLimiter() override;

    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    // The read buffer each metered reply gets: room for an eighth of a second, 16 KiB to 1 MiB.
    qint64 readBufferSize() const;

    // Meters the reply from now on; a reply detaches itself when it finishes or dies.
    void attach(QNetworkReplyWrapper* pReply);
    void detach(QNetworkReplyWrapper* pReply);
    int attachedCount() const { return m_readers.size(); }

    // Hands out the tokens that accrued since the last call to the replies with data waiting.
    void serve();

private:
    void refill();

    const qint64 m_bytesPerSecond;
    const double m_capacity;
    double m_tokens = 0.0;
    QElapsedTimer m_clock;
    qint64 m_lastRefillNs = 0;
    // Rotates the first reader served, so that no reply is always first in line.
    int m_nextFirst = 0;
    bool m_saturated = false;
    QList<QPointer<QNetworkReplyWrapper>> m_readers;
    QTimer m_timer;
};

// Parses a rate as given on a command line: a whole number of bytes per second, optionally
// followed by "K" (KiB) or "M" (MiB), either case. Returns -1 for anything else, 0 for "0".
qint64 ParseTransferRate(const QString& text);

} // namespace shared
