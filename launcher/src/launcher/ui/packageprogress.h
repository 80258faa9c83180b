// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts and bar positions a package tile shows while an installation runs.

#include "shared/types.h"

#include <QString>

#include <optional>

namespace vessa::launcher {

// Steps of the progress bar during an installation.
constexpr int PROGRESS_BAR_STEPS = 10000;

// done / total on a scale of PROGRESS_BAR_STEPS, computed in single precision and rounded to
// nearest. A total of 0 means there is nothing (left) to do and gives a full bar, never a
// division by zero; done beyond total is capped at a full bar.
int progressBarValue(TFileSize done, TFileSize total);

// "<done>/<total> MB" in decimal megabytes with one decimal, e.g. "250.0/1000.0 MB".
QString progressMegabytesText(TFileSize done, TFileSize total);

// Speed with thresholds at powers of 1024 and divisors at powers of 1000:
// above 1073741824 "x.y GB/s", above 1048576 "x.y MB/s", above 1024 "x.y KB/s", else "n B/s".
QString formatDownloadSpeedText(unsigned long long bytesPerSecond);

// The bar's tool tip while chunks download: the time left, then how much the files on disk
// provided and how much came over the network, in decimal megabytes with one decimal, e.g.
// "3 min left\n120.0 MB reused from disk, 30.5 MB downloaded".
QString downloadToolTipText(std::optional<::shared::TMilliseconds> timeLeft, TFileSize reused, TFileSize downloaded);

// "42 %": the whole per cent of a package's progress (never 100 before the last byte).
QString percentText(TFileSize done, TFileSize total);
// The speed and the time left, side by side: "5.2 MB/s · 3 min left".
QString speedAndTimeLeftText(unsigned long long bytesPerSecond, std::optional<::shared::TMilliseconds> timeLeft);

// What a package needs before it is installed: the bytes to download, the bytes it takes on the
// disk, and the free space of the disk it goes to (nullopt: unknown).
struct TInstallEstimate
{
    TFileSize downloadBytes = 0;
    TFileSize diskBytes = 0;
    std::optional<TFileSize> freeBytes;

    // False only when the free space is known and too small.
    bool fits() const { return !freeBytes || *freeBytes >= diskBytes; }
};
// Sizes in decimal units with one decimal: "840 B", "12.5 KB", "285.0 MB", "40.2 GB".
QString formatSize(TFileSize bytes);
// The size line under the Download button: "285.0 MB · 40.2 GB free", or, when it would not
// fit, "Needs 312.4 MB, 100.0 MB free".
QString installSizeLine(const TInstallEstimate& estimate);
// The Download button's tool tip: what is downloaded, what it takes on the disk, the free space,
// and a warning when it would not fit.
QString downloadButtonToolTip(const TInstallEstimate& estimate);

} // namespace vessa::launcher
