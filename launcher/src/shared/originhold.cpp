// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/originhold.h"

#include <algorithm>

namespace shared {

// Computes how long requests to one origin must wait after a busy answer, as pure functions on a
// hold that the caller stores and passes back with its own clock readings.
TOriginHold HeldAfterBusyAnswer(TOriginHold hold, qint64 sentMs, qint64 nowMs, TMilliseconds wait)
{
    if (hold.untilMs > 0 && sentMs < hold.sinceMs)
        return hold;
    const qint64 until = nowMs + std::max<qint64>(0, wait.count());
    if (until <= hold.untilMs && hold.untilMs > nowMs)
        return {nowMs, hold.untilMs};
    return {nowMs, until};
}

bool IsNewHold(const TOriginHold& before, const TOriginHold& after)
{
    return after.sinceMs != before.sinceMs || after.untilMs != before.untilMs;
}

bool IsHeld(const TOriginHold& hold, qint64 nowMs)
{
    return nowMs < hold.untilMs;
}

bool MayWidenAfterHold(const TOriginHold& hold, qint64 nowMs)
{
    if (hold.untilMs <= 0)
        return true;
    // A hold from 1000 to 4000 lasted 3000, so widening is allowed from 7000.
    return nowMs >= hold.untilMs + (hold.untilMs - hold.sinceMs);
}

} // namespace shared
