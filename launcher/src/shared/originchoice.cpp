// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/originchoice.h"

#include <algorithm>
#include <limits>

namespace shared {

namespace {

// A new measurement moves the smoothed speed a third of the way: one slow transfer on a busy
// line does not flip the choice, a lasting change does within a few requests.
constexpr double SPEED_WEIGHT = 1.0 / 3.0;

// Gives the one spelling in which bases are stored and compared, or an empty string for a URL that
// cannot be a base. The closing slash keeps prefix matches on whole path segments: without it the
// base path "/a" would also match "/ab/x".
QString baseOf(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = QString::fromLatin1(base.toEncoded());
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text;
}

} // namespace

TOriginChoice::TOriginChoice(const QList<QUrl>& origins)
{
    for (const QUrl& origin : origins)
        addOrigin(origin);
}

bool TOriginChoice::addOrigin(const QUrl& base)
{
    const QString text = baseOf(base);
    if (text.isEmpty())
        return false;
    // Comparing the normalised text makes two bases that differ only in the closing slash, a query
    // or a fragment count as the same origin.
    if (std::any_of(m_origins.cbegin(), m_origins.cend(), [&text](const TOrigin& o) { return o.base == text; }))
        return false;
    TOrigin origin;
    origin.base = text;
    m_origins.push_back(origin);
    return true;
}

QUrl TOriginChoice::origin(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return QUrl::fromEncoded(m_origins[static_cast<std::size_t>(index)].base.toLatin1());
}

int TOriginChoice::originOf(const QUrl& url) const
{
    // Both sides are in encoded form, which is plain ASCII, so the prefix test compares like with
    // like and Latin-1 loses nothing.
    const QString text = QString::fromLatin1(url.toEncoded());
    // The longest matching base wins, so a mirror below the primary's host is told apart.
    int best = -1;
    for (int i = 0; i < count(); ++i) {
        const QString& base = m_origins[static_cast<std::size_t>(i)].base;
        if (text.startsWith(base) && (best < 0 || base.size() > m_origins[static_cast<std::size_t>(best)].base.size()))
            best = i;
    }
    return best;
}

QUrl TOriginChoice::onOrigin(const QUrl& url, int index) const
{
    const int own = originOf(url);
    if (own < 0 || index < 0 || index >= count() || own == index)
        return url;
    const QString text = QString::fromLatin1(url.toEncoded());
    // The base is cut off with its closing slash, so a rest such as "client/a.lzma?v=2" fits
    // directly behind the other base, query included.
    const QString rest = text.mid(m_origins[static_cast<std::size_t>(own)].base.size());
    return QUrl::fromEncoded((m_origins[static_cast<std::size_t>(index)].base + rest).toLatin1());
}

bool TOriginChoice::isSetAside(int index, qint64 nowMs) const
{
    // The end itself no longer counts: an origin set aside until 7000 is available again at 7000.
    return index >= 0 && index < count() && m_origins[static_cast<std::size_t>(index)].setAsideUntil > nowMs;
}

qint64 TOriginChoice::setAsideUntil(int index) const
{
    return index >= 0 && index < count() ? m_origins[static_cast<std::size_t>(index)].setAsideUntil : 0;
}

bool TOriginChoice::isAvailable(int index, qint64 nowMs, const QSet<int>& excluded) const
{
    return index >= 0 && index < count() && !excluded.contains(index) && !isSetAside(index, nowMs);
}

int TOriginChoice::choose(qint64 nowMs, const QSet<int>& excluded) const
{
    int best = -1;
    int firstUnmeasured = -1;
    for (int i = 0; i < count(); ++i) {
        if (!isAvailable(i, nowMs, excluded))
            continue;
        // Negative means no success yet, while 0 is a real measurement (a delivery of no bytes).
        // At equal speeds the origin listed earlier stays ahead.
        const double speed = m_origins[static_cast<std::size_t>(i)].speed;
        if (speed < 0) {
            if (firstUnmeasured < 0)
                firstUnmeasured = i;
        } else if (best < 0 || speed > m_origins[static_cast<std::size_t>(best)].speed) {
            best = i;
        }
    }
    if (best >= 0)
        return best;
    if (firstUnmeasured >= 0)
        return firstUnmeasured;
    // Nowhere healthy to go: the origin back soonest, an excluded one only when it is the last.
    qint64 soonest = std::numeric_limits<qint64>::max();
    // The second pass runs only when the first found nothing, that is, when every origin is
    // excluded. With ends at 9000 and 7000 and the second origin excluded, the first is taken
    // although it is back later.
    for (int pass = 0; pass < 2 && best < 0; ++pass) {
        for (int i = 0; i < count(); ++i) {
            if (pass == 0 && excluded.contains(i))
                continue;
            const qint64 until = m_origins[static_cast<std::size_t>(i)].setAsideUntil;
            if (until < soonest) {
                soonest = until;
                best = i;
            }
        }
    }
    return best;
}

void TOriginChoice::recordSuccess(int index, qint64 bytes, qint64 elapsedMs)
{
    if (index < 0 || index >= count())
        return;
    TOrigin& origin = m_origins[static_cast<std::size_t>(index)];
    // A success from a request that was still running also ends the time aside at once, and a
    // later setting aside needs three failures again.
    origin.failuresInRow = 0;
    origin.setAsideMs = 0;
    origin.setAsideUntil = 0;
    // A transfer of 0 ms counts as 1 ms, which avoids a division by zero.
    const double measured =
        static_cast<double>(std::max<qint64>(0, bytes)) / static_cast<double>(std::max<qint64>(1, elapsedMs));
    // The first measurement is taken whole, since -1 is only a marker. Later ones are blended: 300
    // followed by 600 gives 300 + 300 / 3 = 400.
    origin.speed = origin.speed < 0 ? measured : origin.speed + SPEED_WEIGHT * (measured - origin.speed);
}

// Failures leave the speed alone, so an origin back from its time aside competes with the speed it
// had before.
void TOriginChoice::recordFailure(int index, qint64 nowMs)
{
    if (index < 0 || index >= count())
        return;
    TOrigin& origin = m_origins[static_cast<std::size_t>(index)];
    // Requests that were already running when the origin was set aside fail too; they say nothing new.
    if (origin.setAsideUntil > nowMs)
        return;
    ++origin.failuresInRow;
    // Once back from a while aside, the next failure sends it away again, for twice as long.
    const bool wasAside = origin.setAsideMs > 0;
    // setAsideMs stays above 0 until a success clears it. A fresh origin therefore returns here on
    // failures one and two, while one that was aside passes on its first.
    if (!wasAside && origin.failuresInRow < FAILURES_BEFORE_SET_ASIDE)
        return;
    // Without a success in between, the whiles run 5000, 10000, 20000, 40000, 80000, 160000 and
    // then 300000, because 320000 is over the limit.
    origin.setAsideMs = wasAside ? std::min(LONGEST_SET_ASIDE_MS, origin.setAsideMs * 2) : FIRST_SET_ASIDE_MS;
    origin.setAsideUntil = nowMs + origin.setAsideMs;
    origin.failuresInRow = 0;
}

double TOriginChoice::speed(int index) const
{
    return index >= 0 && index < count() ? m_origins[static_cast<std::size_t>(index)].speed : -1.0;
}

QUrl SiteRootOf(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Scheme, host and port remain. User name and password are dropped with the path, so they do
    // not become part of the base.
    QUrl root = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    root.setPath(QStringLiteral("/"));
    return root;
}

} // namespace shared
