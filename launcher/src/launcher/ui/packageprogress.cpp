// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/packageprogress.h"

#include "launcher/install/timeleftestimate.h"

#include <cmath>

namespace vessa::launcher {

int progressBarValue(TFileSize done, TFileSize total)
{
    if (total == 0 || done >= total)
        return PROGRESS_BAR_STEPS;
    const float share = static_cast<float>(done) / static_cast<float>(total);
    const int value = static_cast<int>(std::lround(share * static_cast<float>(PROGRESS_BAR_STEPS)));
    return qBound(0, value, PROGRESS_BAR_STEPS);
}

QString progressMegabytesText(TFileSize done, TFileSize total)
{
    return QStringLiteral("%1/%2 MB")
        .arg(static_cast<double>(done) / 1000000.0, 0, 'f', 1)
        .arg(static_cast<double>(total) / 1000000.0, 0, 'f', 1);
}

QString formatDownloadSpeedText(unsigned long long bytesPerSecond)
{
    const double speed = static_cast<double>(bytesPerSecond);
    if (bytesPerSecond > 1073741824ULL)
        return QStringLiteral("%1 GB/s").arg(speed / 1000000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1048576ULL)
        return QStringLiteral("%1 MB/s").arg(speed / 1000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1024ULL)
        return QStringLiteral("%1 KB/s").arg(speed / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(bytesPerSecond);
}

QString downloadToolTipText(std::optional<shared::TMilliseconds> timeLeft, TFileSize reused, TFileSize downloaded)
{
    return QStringLiteral("%1\n%2 MB reused from disk, %3 MB downloaded")
        .arg(formatTimeLeft(timeLeft))
        .arg(static_cast<double>(reused) / 1000000.0, 0, 'f', 1)
        .arg(static_cast<double>(downloaded) / 1000000.0, 0, 'f', 1);
}

} // namespace vessa::launcher
