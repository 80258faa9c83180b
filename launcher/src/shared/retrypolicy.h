// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/types.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace shared {

// How long a download waits before it tries again, and when it stops trying.
//
// With the backoff rule the waits grow exponentially from `delayStart` up to `delayCap`, each drawn
// at random between 0 and that ceiling ("full jitter"), so that launchers which failed together do
// not come back together. A busy answer (429 or 503) waits what its Retry-After asks for plus a
// jitter drawn below the larger of that ceiling and the Retry-After itself (the whole capped at
// `delayCap`), so a crowd told "1 s" comes back spread over a second rather than a quarter of one;
// it does not use up a try: the server is alive and said when to come back. Every wait counts against `timeBudget`, measured from the first failure of the download, so
// a long storm is ridden out while a dead server still fails after the budget in tries.
//
// With the backoff rule a pool also keeps a window of requests (see TRequestWindow): it starts
// `initialRequests` wide (0: at its full width) and busy answers narrow it.
//
// The fixed rule is the launcher's earlier behaviour, kept for comparison: every error uses up a
// try and waits `delayStart`, Retry-After is ignored, there is no budget in time and the pool
// runs at its full width.
struct TRetryPolicy
{
    enum class ERule
    {
        Backoff,
        Fixed
    };

    ERule rule = ERule::Backoff;
    TMilliseconds delayStart{250};
    TMilliseconds delayCap{32000};
    TMilliseconds timeBudget{300000};
    int initialRequests = 0;
};

// The ceiling of the `round`-th wait (0 for the first): delayStart * 2^round, at most delayCap.
TMilliseconds BackoffCeiling(int round, TMilliseconds delayStart, TMilliseconds delayCap);

// A full-jitter wait: `unit` (a random draw in [0, 1)) times the ceiling of the round.
TMilliseconds BackoffDelay(int round, TMilliseconds delayStart, TMilliseconds delayCap, double unit);

// The wait a Retry-After header value asks for at `now`: delay-seconds ("120") or an HTTP date in
// any of the three forms HTTP allows. A date in the past asks for no wait; huge values saturate
// instead of overflowing. Anything else (empty, negative, fractions, garbage) is no answer.
std::optional<TMilliseconds> ParseRetryAfter(const QByteArray& value, const QDateTime& now);

// 429 Too Many Requests and 503 Service Unavailable: the server is there but asks for patience.
bool IsBusyAnswer(int httpStatus);

// What went wrong with one request of a download.
struct TFailedTry
{
    int httpStatus = 0;    // 0 when no HTTP answer came
    QByteArray retryAfter; // the Retry-After header as received, empty when absent
};

// Where a download stands in its retries.
struct TRetryState
{
    int triesLeft = 0;      // retries left in the budget in tries
    int round = 0;          // waits so far (the backoff exponent)
    TMilliseconds spent{0}; // since the first failure of the download
};

// The decision after a failed request.
struct TRetryStep
{
    bool retry = false;
    TMilliseconds delay{0};
    bool usesTry = true; // whether the retry takes one from the budget in tries
};

// Decides whether and after how long the download is tried again. `unit` is a random draw in
// [0, 1) for the jitter; `now` is the time Retry-After dates are measured against.
TRetryStep NextRetryStep(const TRetryPolicy& policy, const TRetryState& state, const TFailedTry& failure,
                         const QDateTime& now, double unit);

} // namespace shared
