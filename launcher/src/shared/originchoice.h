// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <vector>

namespace shared {

// The origins a CDN's files can be fetched from (the CDN itself and its mirrors, serving the same
// paths) and which one the next request goes to.
//
// An origin is a base URL; a URL below the first origin (the primary) or below any mirror is the
// same file on every origin: "https://cdn.example/client/a.lzma" with the mirror
// "https://mirror.example/didorur/" is "https://mirror.example/didorur/client/a.lzma".
//
// Choice: origins that are set aside or excluded by the caller (those that already failed for the
// URL at hand) are passed over. Among the others the one that delivered fastest wins; an origin
// that has not delivered yet is taken only when no measured one is left, the first listed first.
// So requests stay on the primary while it serves, a mirror takes over when it fails and is
// measured from then on, and the primary wins back the traffic once it is faster again. When every
// origin is passed over, the one whose time aside ends first is taken, so a request always has
// somewhere to go.
//
// Setting aside: `FAILURES_BEFORE_SET_ASIDE` failures in a row set an origin aside for
// `FIRST_SET_ASIDE_MS`; each further failure once it is back doubles the while (up to
// `LONGEST_SET_ASIDE_MS`). A success clears the failures and the growing while.
//
// Times are milliseconds on any monotonic clock the caller keeps; nothing here reads a clock.
class TOriginChoice
{
public:
    static constexpr int FAILURES_BEFORE_SET_ASIDE = 3;
    static constexpr qint64 FIRST_SET_ASIDE_MS = 5000;
    static constexpr qint64 LONGEST_SET_ASIDE_MS = 300000;

    TOriginChoice() = default;
    // The first origin is the primary. Invalid, relative and repeated bases are dropped.
    explicit TOriginChoice(const QList<QUrl>& origins);

    // Adds a mirror at the end unless it is invalid or listed already; returns whether it was added.
    bool addOrigin(const QUrl& base);

    int count() const { return static_cast<int>(m_origins.size()); }
    // The base URL of an origin, always ending in '/'.
    QUrl origin(int index) const;

    // The origin whose base the URL lies below, -1 for none.
    int originOf(const QUrl& url) const;
    // The URL moved from its own origin to `index`; unchanged when it lies below no origin.
    QUrl onOrigin(const QUrl& url, int index) const;

    // The origin for the next request at `nowMs`; -1 only when there are no origins.
    int choose(qint64 nowMs, const QSet<int>& excluded = {}) const;
    // Whether a request may go to `index` at once: it is neither excluded nor set aside.
    bool isAvailable(int index, qint64 nowMs, const QSet<int>& excluded = {}) const;
    bool isSetAside(int index, qint64 nowMs) const;
    // When the origin's time aside ends (0 when it was never set aside).
    qint64 setAsideUntil(int index) const;

    // A request to the origin delivered `bytes` in `elapsedMs`.
    void recordSuccess(int index, qint64 bytes, qint64 elapsedMs);
    // A request to the origin failed at `nowMs`.
    void recordFailure(int index, qint64 nowMs);
    // The smoothed speed in bytes per millisecond, negative while not measured.
    double speed(int index) const;

private:
    struct TOrigin
    {
        QString base;        // encoded, ending in '/'
        double speed = -1.0; // bytes per ms, smoothed
        int failuresInRow = 0;
        qint64 setAsideMs = 0; // the while of the last setting aside
        qint64 setAsideUntil = 0;
    };

    std::vector<TOrigin> m_origins;
};

// The root of the URL's site ("https://cdn.example:8443/"): the base under which mirrors serve
// the same paths as the site itself. Empty for URLs without a host.
QUrl SiteRootOf(const QUrl& url);

} // namespace shared
