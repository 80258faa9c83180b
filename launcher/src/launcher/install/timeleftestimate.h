// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How long a transfer still needs, from a smoothed speed: a plain value fed with samples of
// (time since start, bytes done, bytes in all).

#include "shared/types.h"

#include <QString>

#include <optional>

namespace vessa::launcher {

class TTimeLeftEstimate
{
public:
    // Weight of the past: a speed seen this long ago counts about a third as much as the latest one.
    static constexpr shared::TMilliseconds SMOOTHING_TIME{5000};
    // Below this smoothed speed (a stall), and beyond MAXIMUM_TIME_LEFT, the time left is unknown.
    static constexpr double MINIMUM_BYTES_PER_SECOND = 1.0;
    static constexpr shared::TMilliseconds MAXIMUM_TIME_LEFT{100LL * 3600 * 1000};

    // One sample: `elapsed` since the transfer began, `done` of `total` bytes. Samples that go
    // back in time or in bytes restart the estimate from that point (a new run, a reset count).
    void addSample(shared::TMilliseconds elapsed, TFileSize done, TFileSize total);

    // 0 once everything is done; nullopt while the speed is unknown or too low to tell.
    std::optional<shared::TMilliseconds> timeLeft() const;

private:
    bool m_hasSample = false;
    bool m_hasSpeed = false;
    shared::TMilliseconds m_lastElapsed{0};
    TFileSize m_lastDone = 0;
    TFileSize m_total = 0;
    double m_bytesPerSecond = 0.0;
};

// The time left as players read it: "12 s left", "4 min left", "1 h 5 min left"; for an
// unknown time "time left unknown". Seconds are shown below a minute, minutes below an hour
// (rounded up, so an estimate never reads shorter than it is).
QString formatTimeLeft(std::optional<shared::TMilliseconds> timeLeft);

} // namespace vessa::launcher
