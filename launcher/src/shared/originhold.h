// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/types.h"

#include <QtGlobal>

namespace shared {

// A busy answer (429, 503) with a Retry-After speaks for the whole origin: the server is full,
// not the one file. So a pool holds every new request to that origin until the wait has passed,
// instead of asking it for the next file at once; another origin (a mirror) stays usable.
//
// The requests a pool had already sent when the first busy answer came get their busy answers
// too, a moment later; they are the same news and neither extend the hold nor start a new one.
//
// Times are milliseconds on any monotonic clock the caller keeps; nothing here reads a clock.
struct TOriginHold
{
    qint64 sinceMs = 0; // when the busy answer that set the hold arrived
    qint64 untilMs = 0; // no new request before this; 0: never held
};

// The hold after a busy answer with a Retry-After, received at `nowMs` for a request sent at
// `sentMs`, whose own retry waits `wait` (the Retry-After and its jitter). An answer to a request
// sent before the hold in force began leaves it as it is; any other sets the hold to `wait` from
// now, never ending it earlier than the hold in force.
TOriginHold HeldAfterBusyAnswer(TOriginHold hold, qint64 sentMs, qint64 nowMs, TMilliseconds wait);

// Whether the answer changed the hold: a new busy answer rather than one of the same burst.
bool IsNewHold(const TOriginHold& before, const TOriginHold& after);

// Whether a new request to the origin must wait at `nowMs`.
bool IsHeld(const TOriginHold& hold, qint64 nowMs);

// Whether successes from the origin may widen a pool's window of requests at `nowMs`: not while it
// is held, and not until it has served as long again as the hold lasted without a busy answer.
// Until then the pool sends it one request at a time: an origin that is full for a crowd of
// launchers has room for one request of each at best, and a pool that widened at once would be
// turned away again, taking another launcher's place with it.
bool MayWidenAfterHold(const TOriginHold& hold, qint64 nowMs);

} // namespace shared
