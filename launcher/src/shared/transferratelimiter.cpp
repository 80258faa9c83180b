// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/transferratelimiter.h"

#include "shared/downloadpool.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace shared {

namespace {
// Often enough that a held transfer never waits long, rarely enough to cost nothing.
constexpr int SERVE_INTERVAL_MS = 10;
} // namespace

TTransferRateLimiter::TTransferRateLimiter(qint64 bytesPerSecond, QObject* parent)
    : QObject(parent)
    , m_bytesPerSecond(std::max<qint64>(1, bytesPerSecond))
    , m_capacity(std::max(1.0, static_cast<double>(m_bytesPerSecond) / 5.0))
{
    m_clock.start();
    m_lastRefillNs = m_clock.nsecsElapsed();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(SERVE_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &TTransferRateLimiter::serve);
}

TTransferRateLimiter::~TTransferRateLimiter() = default;

qint64 TTransferRateLimiter::readBufferSize() const
{
    return std::clamp<qint64>(m_bytesPerSecond / 8, 16 * 1024, 1024 * 1024);
}

void TTransferRateLimiter::attach(QNetworkReplyWrapper* pReply)
{
    if (!pReply || m_readers.contains(pReply))
        return;
    m_readers.append(pReply);
    pReply->setHeldBack(m_saturated);
}

void TTransferRateLimiter::detach(QNetworkReplyWrapper* pReply)
{
    m_readers.removeAll(pReply);
    if (m_readers.isEmpty()) {
        m_timer.stop();
        m_saturated = false;
    }
}

void TTransferRateLimiter::refill()
{
    const qint64 now = m_clock.nsecsElapsed();
    const double earned = static_cast<double>(now - m_lastRefillNs) * static_cast<double>(m_bytesPerSecond) / 1e9;
    m_lastRefillNs = now;
    m_tokens = std::min(m_capacity, m_tokens + earned);
}

void TTransferRateLimiter::serve()
{
    m_readers.removeAll(nullptr);
    refill();

    // Readers taking tokens may finish, detach or die on the way; work on guarded copies.
    QList<QPointer<QNetworkReplyWrapper>> waiting;
    const int count = m_readers.size();
    for (int i = 0; i < count; ++i) {
        const QPointer<QNetworkReplyWrapper>& pReader = m_readers.at((m_nextFirst + i) % count);
        if (pReader && pReader->bytesWaiting() > 0)
            waiting.append(pReader);
    }
    if (count > 0)
        m_nextFirst = (m_nextFirst + 1) % count;

    // Equal shares of what is there; what one reader cannot use goes round again.
    while (!waiting.isEmpty() && m_tokens >= 1.0) {
        const qint64 share = std::max<qint64>(1, static_cast<qint64>(m_tokens) / waiting.size());
        bool moved = false;
        for (auto it = waiting.begin(); it != waiting.end();) {
            const qint64 allowed = std::min<qint64>(share, static_cast<qint64>(m_tokens));
            if (allowed <= 0)
                break;
            QPointer<QNetworkReplyWrapper> pReader = *it;
            const qint64 taken = pReader ? pReader->readMetered(allowed) : 0;
            m_tokens -= static_cast<double>(taken);
            moved = moved || taken > 0;
            if (!pReader || pReader->bytesWaiting() <= 0)
                it = waiting.erase(it);
            else
                ++it;
        }
        if (!moved)
            break;
    }

    // Bytes left waiting mean the bucket, not the network, sets the pace: then every transfer is
    // held back, also one that waits for a connection or for its first byte behind the others.
    bool saturated = false;
    for (const QPointer<QNetworkReplyWrapper>& pReader : qAsConst(m_readers))
        saturated = saturated || (pReader && pReader->bytesWaiting() > 0);
    m_saturated = saturated;
    for (const QPointer<QNetworkReplyWrapper>& pReader : qAsConst(m_readers)) {
        if (pReader)
            pReader->setHeldBack(saturated);
    }
    if (saturated && !m_timer.isActive())
        m_timer.start();
    else if (!saturated)
        m_timer.stop();
}

qint64 ParseTransferRate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,15})([kKmM]?)$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    const qint64 number = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toUpper();
    const qint64 factor = unit == QLatin1String("M") ? 1024 * 1024 : unit == QLatin1String("K") ? 1024 : 1;
    if (number > std::numeric_limits<qint64>::max() / factor)
        return -1;
    return number * factor;
}

} // namespace shared
