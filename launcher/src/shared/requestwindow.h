// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace shared {

// How many requests a pool lets run at once towards a server that may be struggling, as a plain
// value the pool updates after each answer.
//
// A pool starts narrow (`InitialRequestWindow`) and widens by one with each success, so a healthy
// server sees the window double every round trip and the pool reaches its limit after a few
// answers, while a thousand launchers starting together against a busy origin send it a few
// requests each instead of their full width. A busy answer (429, 503) halves the window, down to
// one, and remembers the halved width as the threshold: from there on the window widens by one
// per window's worth of successes only, giving the server time to recover between steps.
struct TRequestWindow
{
    int width = 0;     // requests allowed at once
    int threshold = 0; // widening slows down from here; 0 until the first busy answer
    int successes = 0; // counted towards the next step above the threshold
};

// The window a pool with room for `limit` requests starts with: `initialWidth`, at most the limit;
// an initial width of 0 or less starts at the limit (no slow start).
TRequestWindow InitialRequestWindow(int initialWidth, int limit);

// The window after a successful answer; never wider than `limit`.
TRequestWindow WidenedAfterSuccess(TRequestWindow window, int limit);

// The window after a busy answer: half as wide (at least one), and that width becomes the
// threshold of slow widening.
TRequestWindow NarrowedAfterBusyAnswer(TRequestWindow window);

// The window after a busy answer that asked for a wait (Retry-After): the origin is full, so the
// pool comes back with one request. Once it may widen again (see MayWidenAfterHold) it widens by
// one per success up to half the width it had, and slowly from there.
TRequestWindow ClosedAfterBusyHold(TRequestWindow window);

} // namespace shared
