// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/timeleftestimate.h"

#include <QCoreApplication>

#include <cmath>

namespace vessa::launcher {

// Turns progress samples into a smoothed transfer speed, from that into a remaining time, and from
// that into text for the tile. A first sample only sets the starting point; a speed exists from
// the second one at a later instant. The estimate holds no clock of its own, so the caller must
// pass elapsed times that share one start.
void TTimeLeftEstimate::addSample(shared::TMilliseconds elapsed, TFileSize done, TFileSize total)
{
    m_total = total;
    if (!m_hasSample || elapsed < m_lastElapsed || done < m_lastDone) {
        *this = TTimeLeftEstimate();
        // The assignment above cleared m_total as well, so it is stored a second time here.
        m_hasSample = true;
        m_lastElapsed = elapsed;
        m_lastDone = done;
        m_total = total;
        return;
    }
    const auto step = (elapsed - m_lastElapsed).count();
    if (step <= 0) {
        // Same instant: keep the newest count, the speed waits for time to pass.
        m_lastDone = done;
        return;
    }
    // The step is in milliseconds: 500,000 bytes in 250 ms give 2,000,000 bytes per second.
    const double speed = static_cast<double>(done - m_lastDone) * 1000.0 / static_cast<double>(step);
    if (!m_hasSpeed) {
        m_bytesPerSecond = speed;
        m_hasSpeed = true;
    } else {
        // Exponential smoothing over time rather than over samples: a late tick on a busy
        // machine weighs as much as the time it covers.
        const double weight = 1.0 - std::exp(-static_cast<double>(step) / static_cast<double>(SMOOTHING_TIME.count()));
        // With a step of 1000 ms the weight is 1 - exp(-0.2), about 0.18: an average of 1000 that
        // meets a speed of 2000 moves to about 1181.
        m_bytesPerSecond += weight * (speed - m_bytesPerSecond);
    }
    m_lastElapsed = elapsed;
    m_lastDone = done;
}

std::optional<shared::TMilliseconds> TTimeLeftEstimate::timeLeft() const
{
    // Tested before the speed, so a finished transfer reads 0 even when no speed was measured, and
    // the subtraction below has something left to count.
    if (m_hasSample && m_lastDone >= m_total)
        return shared::TMilliseconds{0};
    if (!m_hasSpeed || m_bytesPerSecond < MINIMUM_BYTES_PER_SECOND)
        return std::nullopt;
    const double milliseconds = static_cast<double>(m_total - m_lastDone) * 1000.0 / m_bytesPerSecond;
    if (milliseconds > static_cast<double>(MAXIMUM_TIME_LEFT.count()))
        return std::nullopt;
    return shared::TMilliseconds{static_cast<long long>(std::ceil(milliseconds))};
}

QString formatTimeLeft(std::optional<shared::TMilliseconds> timeLeft)
{
    if (!timeLeft)
        return QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", "time left unknown");
    // Rounds up: 1 ms gives 1 s, and 59,001 ms gives 60 s, which is shown as 1 min.
    const long long seconds = (timeLeft->count() + 999) / 1000;
    if (seconds < 60)
        return QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", "%1 s left").arg(seconds);
    // Rounds up again: 61 s gives 2 min, and 3541 s gives 60 min, which is shown as 1 h.
    const long long minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", "%1 min left").arg(minutes);
    const long long hours = minutes / 60;
    const long long rest = minutes % 60;
    return rest == 0 ? QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", "%1 h left").arg(hours)
                     : QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", "%1 h %2 min left")
                           .arg(hours)
                           .arg(rest);
}

} // namespace vessa::launcher
